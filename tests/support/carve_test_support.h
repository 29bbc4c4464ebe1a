/*
 * Builds in-memory disks for the carving tests and wraps a RawReader and a Carver that read them.
 * signature fills a SignatureRecord from byte vectors, put writes bytes into a disk buffer at an
 * offset, and Find holds the name and length of one found file in a form tests can compare and
 * print. CarvedDisk opens either an in-memory disk or an image file through its RawReader. Its
 * carve adds records, sets the area, runs the Carver and returns the finds in the order the Carver
 * lists them.
 */
#pragma once
// In-memory disks for the carving tests and a carver reading them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/image_file.h"
#include "platform/recording_sink.h"
#include "raw/carver.h"

namespace vdrec::raw::test {

inline SignatureRecord signature(const std::string& extension, std::vector<uint8_t> start,
                                 std::vector<uint8_t> end = {}, const std::string& category = "Found") {
    SignatureRecord record;
    record.extension = extension;
    record.extensionLength = static_cast<uint8_t>(extension.size());
    // startSignature and endSignature must already have room for start and end, since std::copy
    // writes without checking; the lengths below are stored as uint8_t.
    std::copy(start.begin(), start.end(), record.startSignature.begin());
    std::copy(end.begin(), end.end(), record.endSignature.begin());
    record.startLength = static_cast<uint8_t>(start.size());
    record.endLength = static_cast<uint8_t>(end.size());
    record.category = category;
    return record;
}

inline void put(std::vector<uint8_t>& disk, uint64_t at, const std::vector<uint8_t>& bytes) {
    // disk must hold at least at + bytes.size() bytes, since memcpy does not check bounds.
    std::memcpy(disk.data() + at, bytes.data(), bytes.size());
}

struct Find {
    std::string name;
    uint64_t length;
    // The defaulted comparison and the printer below let test expectations compare whole lists of
    // finds and show them on failure.
    bool operator==(const Find&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Find& find) {
    return out << '{' << find.name << ", " << find.length << '}';
}

class CarvedDisk {
public:
    // Opening reports to openSink_, so its messages stay apart from those a carve run posts to
    // sink_.
    explicit CarvedDisk(std::vector<uint8_t> disk) : reader_(state_, openSink_) {
        reader_.openSource("disk.img", std::make_unique<platform::MemorySource>(std::move(disk)));
    }

    // The disk an image file holds, read as the program reads one.
    explicit CarvedDisk(const std::string& imagePath) : reader_(state_, openSink_) {
        reader_.openSource(imagePath, platform::ImageFile::open(imagePath));
    }

    Carver& carver() { return carver_; }
    image::RawReader& reader() { return reader_; }
    platform::RecordingSink& sink() { return sink_; }

    std::vector<Find> carve(const std::vector<SignatureRecord>& records, int64_t startSector, uint64_t bytes) {
        carver_.addSignatures(records);
        carver_.setArea(startSector, bytes);
        carver_.run(sink_);
        std::vector<Find> finds;
        // Only the name and length of each found file are kept.
        for (const FoundFile& file : carver_.foundFiles()) finds.push_back({file.name, file.length});
        return finds;
    }

private:
    image::WizardState state_;
    platform::RecordingSink openSink_, sink_;
    image::RawReader reader_;
    // carver_ is declared after reader_, so reader_ exists when carver_ is built from it; in the
    // same way reader_ follows state_ and openSink_.
    Carver carver_{reader_};
};

}  // namespace vdrec::raw::test
