#include "volumes/disk_export.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "image/image_kind.h"
#include "platform/folders.h"
#include "platform/output_file.h"
#include "platform/text_format.h"

namespace vdrec::volumes {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint64_t kGigabyte = 1024 * kMegabyte;
// Zero runs of this size are left as holes in the output; the bytes read back are the same.
constexpr size_t kHoleGranule = 64 * 1024;

constexpr std::string_view kNoSpace = "Insufficient Disk Space in saving Location";

bool isAllZero(const uint8_t* data, size_t size) {
    static const uint8_t zeros[kHoleGranule] = {};
    return std::memcmp(data, zeros, size) == 0;
}

// Writes the non-zero granules of `data`; returns 0 or the errno of the failed write.
int writeSparse(platform::OutputFile& out, uint64_t offset, const uint8_t* data, size_t size) {
    size_t runStart = 0;
    bool inRun = false;
    for (size_t at = 0; at < size; at += kHoleGranule) {
        const size_t piece = std::min(kHoleGranule, size - at);
        const bool zero = isAllZero(data + at, piece);
        if (!zero && !inRun) {
            runStart = at;
            inRun = true;
        } else if (zero && inRun) {
            if (int error = out.writeAt(offset + runStart, data + runStart, at - runStart)) return error;
            inRun = false;
        }
    }
    if (inRun) return out.writeAt(offset + runStart, data + runStart, size - runStart);
    return 0;
}

// Reads the disk in chunks on reader threads of their own, up to a few chunks ahead of the writer,
// so that reading the image (decompressing, for compressed containers) runs on every core and
// overlaps with writing the copy. Chunk k lands in slot k % slots; the writer takes them in order.
class ReadAhead {
public:
    struct Chunk {
        std::vector<uint8_t> bytes;
        uint32_t size = 0;
        bool ok = false;
        uint64_t index = 0;
        bool ready = false;
    };

    ReadAhead(const image::BlockDevice& reader, uint64_t totalBytes)
        : reader_(reader),
          totalBytes_(totalBytes),
          chunkCount_((totalBytes + kExportChunkBytes - 1) / kExportChunkBytes) {
        const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
        slots_.resize(std::min<uint64_t>(2 * threads, std::max<uint64_t>(chunkCount_, 1)));
        for (auto& slot : slots_) slot.bytes.resize(static_cast<size_t>(std::min(kExportChunkBytes, totalBytes)));
        for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { readChunks(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk in disk order, once it has been read; valid until release().
    const Chunk& next() {
        std::unique_lock lock(mutex_);
        Chunk& slot = slots_[consumed_ % slots_.size()];
        changed_.wait(lock, [&] { return slot.ready && slot.index == consumed_; });
        return slot;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            slots_[consumed_ % slots_.size()].ready = false;
            ++consumed_;
        }
        changed_.notify_all();
    }

private:
    void readChunks() {
        for (;;) {
            uint64_t index = 0;
            {
                std::unique_lock lock(mutex_);
                if (stopping_ || failed_ || claimed_ >= chunkCount_) return;
                index = claimed_++;
                // The slot is free once the writer took the chunk that used it before.
                changed_.wait(lock, [&] { return stopping_ || index < consumed_ + slots_.size(); });
                if (stopping_) return;
            }
            Chunk& chunk = slots_[index % slots_.size()];
            const uint64_t offset = index * kExportChunkBytes;
            const auto size = static_cast<uint32_t>(std::min(kExportChunkBytes, totalBytes_ - offset));
            const bool ok = reader_.readAt(offset, chunk.bytes.data(), size);
            {
                std::lock_guard lock(mutex_);
                chunk.size = size;
                chunk.ok = ok;
                chunk.index = index;
                chunk.ready = true;
                if (!ok) failed_ = true;  // the writer stops at this chunk
            }
            changed_.notify_all();
        }
    }

    const image::BlockDevice& reader_;
    const uint64_t totalBytes_;
    const uint64_t chunkCount_;
    std::vector<Chunk> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t claimed_ = 0;
    uint64_t consumed_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::string exportOutputPath(const std::string& imagePath, const std::string& folder) {
    const std::string base = platform::withTrailingSeparator(folder);
    // The image's file name however the path was written (a bare "disk.vhd" from the command
    // line too); the fallback only when the path names no file.
    const auto slash = imagePath.rfind(platform::kPathSeparator);
    const std::string fileName = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    const std::string name = fileName.empty() ? std::string("Recovered_diskimg.img") : fileName + ".img";
    std::string candidate = base + name;
    for (unsigned long n = 1; platform::pathExists(candidate); ++n) candidate = base + std::to_string(n) + name;
    return candidate;
}

DiskExport::Outcome DiskExport::run(const std::string& outputPath) {
    state_.reader = image::makeReader(state_.imageKind, state_, sink_);
    if (!state_.reader) {
        sink_.message("Information lost, please click Back button and parse again");
        return Outcome::Failed;
    }
    if (onBusy) onBusy(true);
    const Outcome outcome = copy(outputPath);
    state_.reader.reset();
    state_.totalSectors = 0;
    if (onBusy) onBusy(false);
    return outcome;
}

DiskExport::Outcome DiskExport::copy(const std::string& outputPath) {
    bytesDone_ = 0;
    image::ImageReader& reader = *state_.reader;
    if (!reader.open(state_.imagePath)) return Outcome::Failed;

    const uint64_t sectors = state_.totalSectors != 0 ? state_.totalSectors
                                                       : static_cast<uint64_t>(reader.fileLength) / image::kSectorSize;
    if (sectors > INT64_MAX / image::kSectorSize) {
        sink_.message(kNoSpace);
        return Outcome::Failed;
    }
    const uint64_t totalBytes = sectors * image::kSectorSize;

    // A probe file, removed at once, shows that the target takes a new file; the free space is
    // compared with the whole size so that a full target is found before anything is written.
    // Asking the file system for the free space instead of reserving the size in the probe
    // keeps a memory-backed target from zeroing and freeing the whole size once for nothing.
    {
        int error = 0;
        auto probe = platform::OutputFile::create(outputPath, platform::OutputFile::Mode::CreateNew, error);
        if (!probe) {
            sink_.message("File cannot be Created");
            return Outcome::Failed;
        }
        platform::removeFile(outputPath);
        const int64_t free = platform::freeSpaceAt(folderOf(outputPath));
        const bool roomOnTarget = free < 0 || static_cast<uint64_t>(free) >= totalBytes;
        if (!roomOnTarget || totalBytes > platform::fileSizeLimit()) {
            sink_.message(kNoSpace);
            return Outcome::Failed;
        }
    }

    int error = 0;
    auto out = platform::OutputFile::create(outputPath, platform::OutputFile::Mode::CreateNew, error);
    if (!out) {
        sink_.message("Disk Image file cannot be created");
        return Outcome::Failed;
    }

    sink_.progressRange(0, static_cast<int64_t>(sectors));
    sink_.progressPosition(0);
    const auto totalMegabytes = static_cast<long long>(totalBytes / kMegabyte);
    const long double totalGigabytes = static_cast<long double>(totalBytes) / kGigabyte;

    Outcome outcome = Outcome::Saved;
    std::optional<ReadAhead> chunks;
    if (totalBytes > 0) chunks.emplace(reader, totalBytes);
    for (uint64_t offset = 0; offset < totalBytes; offset += kExportChunkBytes) {
        const ReadAhead::Chunk& read = chunks->next();
        if (!read.ok) {
            sink_.status(platform::format("Exit with error number %d", reader.lastError()));
            outcome = Outcome::Failed;
            break;
        }
        const uint32_t chunk = read.size;
        const int writeError = writeSparse(*out, offset, read.bytes.data(), chunk);
        chunks->release();
        if (writeError) {
            sink_.message(writeError == ENOSPC ? std::string(kNoSpace)
                                               : platform::format("Error %d while writing in File", writeError));
            outcome = Outcome::Failed;
            break;
        }
        bytesDone_ = offset + chunk;
        if (stopRequested) {
            stopRequested = false;
            outcome = Outcome::Stopped;
            break;
        }
        if (bytesDone_ % kExportProgressStep == 0)
            sink_.progressPosition(static_cast<int64_t>(bytesDone_ / image::kSectorSize));
        sink_.status(platform::format("%lld MB of %lld MB or %Lf GB of %Lf GB Saved",
                                      static_cast<long long>(bytesDone_ / kMegabyte), totalMegabytes,
                                      static_cast<long double>(bytesDone_) / kGigabyte, totalGigabytes));
    }
    // A read still in flight after an early end is waited for before the reader goes away.
    chunks.reset();

    // Holes at the end still count: the image is exactly as long as what was copied.
    if (int lengthError = out->setLength(bytesDone_); lengthError != 0 && outcome != Outcome::Failed) {
        sink_.message(platform::format("Error %d while writing in File", lengthError));
        outcome = Outcome::Failed;
    }
    if (int closeError = out->close(); closeError != 0 && outcome != Outcome::Failed) {
        sink_.message(closeError == ENOSPC ? std::string(kNoSpace)
                                           : platform::format("Error %d while writing in File", closeError));
        outcome = Outcome::Failed;
    }
    // A failed copy keeps its error on the status line instead of claiming the image was saved.
    if (outcome != Outcome::Failed) sink_.status("Image Saved,Choose any one of the mode and click next.");
    return outcome;
}

}  // namespace vdrec::volumes
