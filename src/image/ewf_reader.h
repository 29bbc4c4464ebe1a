#pragma once
// EWF (EnCase's E01 and the other kinds libewf reads): compressed chunks with checksums, spread over segment
// files (.E01, .E02, ... .EAA, ...). libewf finds the segments and reads the media; a libewf handle must not
// be used by two threads at once, so each read borrows a handle of its own from a small pool.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/image_reader.h"

namespace vdrec::image {

class EwfReader final : public ImageReader {
public:
    EwfReader(WizardState& state, platform::UiSink& sink);
    ~EwfReader() override;

    // libewf opens the segment files by name; `source` only confirms that the first one exists.
    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    uint64_t size() const override { return mediaSize_; }
    ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    bool seek(int64_t offset, uint32_t method = FromStart) override;
    void describe(HeaderFacts& facts) const override;

private:
    struct Handle;
    std::unique_ptr<Handle> openHandle(std::string& error) const;
    std::unique_ptr<Handle> borrow() const;
    void giveBack(std::unique_ptr<Handle> handle) const;
    // Reads `count` media bytes at `offset`; false when any chunk was not read as stored.
    bool readChunks(Handle& handle, uint8_t* out, size_t count, uint64_t offset) const;

    std::vector<std::string> segments_;
    uint64_t mediaSize_ = 0;
    std::string md5_, sha1_;

    mutable std::mutex poolLock_;
    mutable std::vector<std::unique_ptr<Handle>> idle_;
    mutable std::condition_variable handleReturned_;
    mutable size_t handles_ = 0;  // handles opened, idle or lent
    mutable size_t handleLimit_ = 0;
};

}  // namespace vdrec::image
