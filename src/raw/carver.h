#pragma once
// The carving engine: finds files in an area of the disk by their signatures, with no help from
// a file system. Every 512-byte sector is tested; a found file's length comes from its format's
// own structure where the format is known, else from the signature's end signature, size field
// or approximate size.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/block_device.h"
#include "platform/ui_sink.h"
#include "raw/signature.h"
#include "raw/signature_record.h"

namespace vdrec::raw {

inline constexpr std::string_view kRawRecoveryRoot = "RAW RECOVERY ";
inline constexpr std::string_view kCarverNotInitialized = "not properly initialized";
inline constexpr std::string_view kCarveDone = "done..";
inline constexpr std::string_view kJpegExtension = "jpg";

// One category folder of the results: its name and the finds booked to it.
struct Category {
    std::string name;
    uint64_t count = 0;
};
// "%s (%lld)": the category's folder text.
std::string categoryText(const Category& category);
// "%lld ." of the position followed by the extension, e.g. "1048576 .jpg".
std::string foundFileName(uint64_t position, std::string_view extension);

struct FoundFile {
    uint64_t start = 0;  // bytes from the start of the area
    uint64_t length = 0;
    size_t signature = 0;  // the signature's id
    size_t category = 0;   // index into categories()
    std::string name;
    // The extension: the signature's, or the kind the file's structure shows (a DOCX found as a ZIP).
    std::string extension;
    // The length comes from the file's own structure, which read whole; false when the signature's
    // rules sized it (end signature, size field, next start or approximate size).
    bool validated = false;
    // A JPEG joined from two pieces that decoded whole only together (a file the file system had
    // split): `firstLength` bytes from `start`, then the rest of `length` from `secondStart`.
    bool reassembled = false;
    uint64_t firstLength = 0;
    uint64_t secondStart = 0;
    // A JPEG a list-only run took by its structure alone: without restart markers, another file's
    // coded data between the pieces of a split one walks like its own, and only decoding tells.
    // Carver::settled decodes it before it is saved.
    bool decodeDeferred = false;
};

// How a find's length is known, in a word: "reassembled", "structure-only" (a JPEG not decoded yet),
// "validated" or "rule-sized".
std::string_view findState(const FoundFile& file);

// A piece of the area to read, in bytes from the area's start.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};
// Ranges sorted, merged where they touch or overlap, cut to `areaBytes` and to whole sectors
// (a partial sector at either end is left out: finds start on sector boundaries).
std::vector<ByteRange> normalizeRanges(std::vector<ByteRange> ranges, uint64_t areaBytes);

// The cluster size free space given as `ranges` shows: the largest power of two up to 64 KiB that
// divides every range's length and distance from the first, when there are enough ranges to tell;
// the sector size otherwise.
uint32_t clusterBytesOfRanges(const std::vector<ByteRange>& ranges);

// The pieces of the area a find's bytes come from, in order.
std::vector<ByteRange> findPieces(const FoundFile& file);

// A found file written out, or why it was not.
struct SavedFind {
    std::string output;  // the path written
    uint64_t bytes = 0;
    int error = 0;            // errno of a failed create or write; 0 when the copy is whole
    bool readFailed = false;  // part of the area could not be read (zeros stand in for it)
};

class Carver {
public:
    explicit Carver(const image::BlockDevice& disk);
    Carver(const Carver&) = delete;
    Carver& operator=(const Carver&) = delete;

    // Appends signatures; their ids continue after those added before. Each new category gets
    // a folder, in the order the signatures first name it. Not while running.
    void addSignatures(std::span<const SignatureRecord> records);
    const std::vector<Signature>& signatures() const { return signatures_; }
    // The category folders; counts change while a run goes on (read them from onFound).
    const std::vector<Category>& categories() const { return categories_; }
    size_t categoryOf(size_t signatureId) const { return signatureCategory_.at(signatureId); }

    // The area to carve: `bytes` from sector `startSector` of the disk; runs and saves read only it.
    void setArea(int64_t startSector, uint64_t bytes);
    uint64_t areaBytes() const { return areaBytes_; }
    // Only these pieces of the area are read and searched for starts (free clusters, the ranges a
    // thin disk holds data in); a find's bytes are still read where they lie. Empty: the whole area.
    // Set after setArea.
    void setRanges(std::vector<ByteRange> ranges);
    const std::vector<ByteRange>& ranges() const { return ranges_; }
    // Only finds of these extensions (lower case; a signature's own or one its kind is told apart
    // as) are listed; others are still passed over whole. Empty: every find.
    void setTypes(std::vector<std::string> extensions);
    // The file system's cluster size, where known: a split JPEG's second piece is looked for at
    // cluster boundaries from its start. The sector size by default.
    void setClusterBytes(uint32_t bytes);
    // A run that only lists: a JPEG whose structure reads whole is not decoded, as decoding costs
    // many times the scan; its find is marked decodeDeferred. Not while running.
    void setListOnly(bool listOnly) { listOnly_ = listOnly; }
    uint32_t clusterBytes() const { return clusterBytes_; }
    // Whether a signature of this extension can give a find of the types set.
    bool signatureWanted(std::string_view extension) const;
    // Whether a find of this extension is listed under the types set.
    bool typeWanted(std::string_view extension) const;

    // Called on the running thread for each find, after its category count went up.
    std::function<void(const FoundFile& file, const Category& category)> onFound;

    // Scans the whole area (or until stopped); progress goes through the sink: range 0 to 1000,
    // then 0 to the number of 1 MiB chunks, and the position as chunks are done. Ends with
    // "done..". False, after "not properly initialized", when there is nothing to carve with.
    bool run(platform::UiSink& sink);

    // From any thread.
    void stop();
    void pause();
    void resume();
    bool paused() const;
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }

    // Finds in the order they were made; complete once run() has returned.
    const std::vector<FoundFile>& foundFiles() const { return found_; }

    // Reads bytes of the area (a find's, for comparing); false when they cannot all be read.
    bool readArea(uint64_t offset, uint8_t* into, size_t size) const;
    // Reads bytes of a find, as they are saved (a reassembled find's pieces joined).
    bool readFound(const FoundFile& file, uint64_t offset, uint8_t* into, size_t size) const;

    // The find as saving takes it: a decodeDeferred JPEG decoded, and then validated, joined from two
    // pieces, or (when it decodes neither way) not validated; any other find as it is.
    FoundFile settled(const FoundFile& file) const;

    // Copies a find's bytes into a new file in `folder`, named by the find's name made safe and
    // unique there. Never writes outside `folder`. A decodeDeferred find is settled first.
    SavedFind save(const FoundFile& file, const std::string& folder);

private:
    friend class CarveScan;

    // Blocks while paused; false once a stop was requested.
    bool waitWhilePaused();
    // `second`: the second piece of a reassembled find, whose first piece is `length` bytes from
    // `start`.
    void registerFind(uint64_t start, uint64_t length, const Signature& signature, std::string_view extension,
                      bool validated, const ByteRange* second = nullptr, bool decodeDeferred = false);

    const image::BlockDevice& disk_;
    // The area as its own device: offsets of finds are the area's.
    image::DeviceSlice area() const;
    std::vector<Signature> signatures_;
    std::vector<Category> categories_;
    std::vector<size_t> signatureCategory_;
    std::vector<FoundFile> found_;
    int64_t areaStartSector_ = 0;
    uint64_t areaBytes_ = 0;
    std::vector<ByteRange> ranges_;
    bool rangesGiven_ = false;
    std::vector<std::string> types_;
    uint32_t clusterBytes_ = kCarveSectorSize;
    bool listOnly_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    mutable std::mutex pauseMutex_;
    std::condition_variable pauseChanged_;
};

}  // namespace vdrec::raw
