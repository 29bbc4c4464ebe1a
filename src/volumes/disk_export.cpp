#include "volumes/disk_export.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image/data_ranges.h"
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
// The probe file is made this long to see whether the target keeps holes.
constexpr uint64_t kHoleProbeBytes = 64 * 1024;

constexpr std::string_view kNoSpace = "Insufficient Disk Space in saving Location";

bool isAllZero(const uint8_t* data, size_t size) {
    static const uint8_t zeros[kHoleGranule] = {};
    return std::memcmp(data, zeros, size) == 0;
}

// What the export has to read: the chunks of the disk that hold any data, and how many bytes of
// data they hold. Bytes past what the reader serves count as data, so that their read fails
// rather than leaving zeros.
struct ExportPlan {
    std::vector<uint64_t> chunks;  // chunk numbers, in disk order
    uint64_t dataBytes = 0;
};

// The data of the chunk at `offset` of `size` bytes, the bytes past `readable` included.
std::vector<image::ByteRange> chunkData(const image::BlockDevice& reader, uint64_t offset, uint64_t size,
                                        uint64_t readable) {
    std::vector<image::ByteRange> ranges = offset < readable
                                               ? reader.dataRanges(offset, std::min(size, readable - offset))
                                               : std::vector<image::ByteRange>{};
    const uint64_t tail = std::max(offset, readable);
    if (tail < offset + size) image::appendRange(ranges, {tail, offset + size - tail});
    return ranges;
}

ExportPlan planExport(const image::BlockDevice& reader, uint64_t totalBytes) {
    ExportPlan plan;
    const uint64_t readable = std::min(totalBytes, reader.size());
    const auto addChunks = [&](uint64_t first, uint64_t end) {
        uint64_t chunk = first / kExportChunkBytes;
        if (!plan.chunks.empty() && plan.chunks.back() >= chunk) chunk = plan.chunks.back() + 1;
        for (; chunk * kExportChunkBytes < end; ++chunk) plan.chunks.push_back(chunk);
        plan.dataBytes += end - first;
    };
    image::DataRangeWalk walk(reader, 0, readable);
    for (uint64_t at = 0;;) {
        const auto range = walk.from(at);
        if (!range) break;
        addChunks(range->first, range->end());
        at = range->end();
    }
    if (readable < totalBytes) addChunks(readable, totalBytes);
    return plan;
}

// Copies the disk's data chunks on threads of their own, each reading a chunk (decompressing, for
// compressed containers), finding its zero granules and writing the rest at its place, so that
// the copy runs on every core and no chunk waits to be handed to a writer. A few chunks ahead of
// the one the export reports at most; the export takes their outcomes in disk order, and what was
// written past a chunk that failed or a stop is cut off by the output's final length.
class ChunkCopier {
public:
    struct Outcome {
        uint32_t size = 0;
        uint64_t dataBytes = 0;
        bool readOk = false;
        int writeError = 0;
        bool done = false;
    };

    ChunkCopier(const image::BlockDevice& reader, platform::OutputFile& out, bool holes, uint64_t totalBytes,
                const std::vector<uint64_t>& chunks)
        : reader_(reader),
          out_(out),
          holes_(holes),
          totalBytes_(totalBytes),
          readable_(std::min(totalBytes, reader.size())),
          chunks_(chunks),
          outcomes_(chunks.size()) {
        // Two per core: writes to one file take its lock in turn, and while one thread writes the
        // others read, so every core keeps copying; more only wait on the lock.
        const size_t threads = std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 4, 16);
        ahead_ = 8 * threads;
        for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { copyChunks(); });
    }
    ~ChunkCopier() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    ChunkCopier(const ChunkCopier&) = delete;
    ChunkCopier& operator=(const ChunkCopier&) = delete;

    // The outcome of the k-th chunk of the plan, once it was copied; k counts up from 0.
    Outcome next(size_t k) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outcomes_[k].done; });
        reported_ = k + 1;
        const Outcome outcome = outcomes_[k];
        lock.unlock();
        changed_.notify_all();
        return outcome;
    }

private:
    void copyChunks() {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min(kExportChunkBytes, totalBytes_)));
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || failed_ || claimed_ < reported_ + ahead_; });
                if (stopping_ || failed_ || claimed_ >= chunks_.size()) return;
                index = claimed_++;
            }
            const uint64_t offset = chunks_[index] * kExportChunkBytes;
            const auto size = static_cast<uint32_t>(std::min(kExportChunkBytes, totalBytes_ - offset));
            Outcome outcome = copy(offset, size, bytes.data());
            {
                std::lock_guard lock(mutex_);
                outcome.done = true;
                outcomes_[index] = outcome;
                if (!outcome.readOk || outcome.writeError != 0) failed_ = true;  // the export stops at this chunk
            }
            changed_.notify_all();
        }
    }

    Outcome copy(uint64_t offset, uint32_t size, uint8_t* bytes) const {
        Outcome outcome;
        outcome.size = size;
        outcome.readOk = true;
        uint64_t filled = 0;
        const std::vector<image::ByteRange> ranges = chunkData(reader_, offset, size, readable_);
        // Only the gaps between the data are cleared: the data is read over the rest.
        for (const image::ByteRange& range : ranges) {
            const uint64_t at = range.first - offset;
            std::memset(bytes + filled, 0, at - filled);
            outcome.dataBytes += range.length;
            outcome.readOk = outcome.readOk && reader_.readAt(range.first, bytes + at, range.length);
            filled = at + range.length;
        }
        std::memset(bytes + filled, 0, size - filled);
        if (!outcome.readOk) return outcome;
        if (!holes_) {
            std::lock_guard lock(writeLock_);
            outcome.writeError = out_.writeAt(offset, bytes, size);
            return outcome;
        }
        // Zero granules of the data are left as holes too, as qemu-img does.
        std::vector<image::ByteRange> writes;
        uint64_t nextGranule = 0;
        for (const image::ByteRange& range : ranges) {
            const uint64_t first = std::max(nextGranule, (range.first - offset) / kHoleGranule * kHoleGranule);
            for (uint64_t at = first; at < range.end() - offset; at += kHoleGranule) {
                const uint64_t piece = std::min<uint64_t>(kHoleGranule, size - at);
                if (!isAllZero(bytes + at, piece)) image::appendRange(writes, {at, piece});
                nextGranule = at + kHoleGranule;
            }
        }
        // Writes to one file take its lock in turn anyway; waiting here sleeps instead of spinning
        // on the file system's lock.
        std::lock_guard lock(writeLock_);
        for (size_t w = 0; w < writes.size() && outcome.writeError == 0; ++w)
            outcome.writeError = out_.writeAt(offset + writes[w].first, bytes + writes[w].first, writes[w].length);
        return outcome;
    }

    const image::BlockDevice& reader_;
    platform::OutputFile& out_;
    const bool holes_;
    const uint64_t totalBytes_;
    const uint64_t readable_;
    const std::vector<uint64_t>& chunks_;
    std::vector<Outcome> outcomes_;
    std::vector<std::thread> threads_;
    size_t ahead_ = 0;
    std::mutex mutex_;
    mutable std::mutex writeLock_;
    std::condition_variable changed_;
    size_t claimed_ = 0;
    size_t reported_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::optional<ExportTarget> probeExportTarget(const std::string& outputPath) {
    int error = 0;
    auto probe = platform::OutputFile::create(outputPath, platform::OutputFile::Mode::CreateNew, error);
    if (!probe) return std::nullopt;
    ExportTarget target;
    if (probe->setLength(kHoleProbeBytes) == 0) {
        const int64_t allocated = probe->allocatedBytes();
        target.keepsHoles = allocated >= 0 && static_cast<uint64_t>(allocated) < kHoleProbeBytes;
    }
    probe.reset();
    platform::removeFile(outputPath);
    target.freeBytes = platform::freeSpaceAt(folderOf(outputPath));
    return target;
}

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

    const uint64_t sectors =
        state_.totalSectors != 0 ? state_.totalSectors : static_cast<uint64_t>(reader.fileLength) / image::kSectorSize;
    if (sectors > INT64_MAX / image::kSectorSize) {
        sink_.message(kNoSpace);
        return Outcome::Failed;
    }
    uint64_t totalBytes = sectors * image::kSectorSize;
    // An image that ends inside its last sector is written as long as it is, not padded.
    if (const uint64_t imageBytes = reader.size();
        imageBytes < totalBytes && totalBytes - imageBytes < image::kSectorSize)
        totalBytes = imageBytes;

    // Only the data is written to a target that keeps holes: the space check counts that, and a
    // full target is still found before anything is written. A probe file, removed at once, shows
    // that the target takes a new file and whether it keeps holes. Asking the file system for the
    // free space instead of reserving the size keeps a memory-backed target from zeroing and
    // freeing the whole size once for nothing.
    const ExportPlan plan = planExport(reader, totalBytes);
    const auto target = probeTarget ? probeTarget(outputPath) : probeExportTarget(outputPath);
    if (!target) {
        sink_.message("File cannot be Created");
        return Outcome::Failed;
    }
    const bool holes = target->keepsHoles;
    const uint64_t needed = holes ? plan.dataBytes : totalBytes;
    const bool roomOnTarget = target->freeBytes < 0 || static_cast<uint64_t>(target->freeBytes) >= needed;
    if (!roomOnTarget || totalBytes > platform::fileSizeLimit()) {
        sink_.message(kNoSpace);
        return Outcome::Failed;
    }

    int error = 0;
    auto out = platform::OutputFile::create(outputPath, platform::OutputFile::Mode::CreateNew, error);
    if (!out) {
        sink_.message("Disk Image file cannot be created");
        return Outcome::Failed;
    }

    // Progress counts the data read, the work the export really does.
    const uint64_t dataSectors = (plan.dataBytes + image::kSectorSize - 1) / image::kSectorSize;
    sink_.progressRange(0, static_cast<int64_t>(dataSectors));
    sink_.progressPosition(0);
    const auto totalMegabytes = static_cast<long long>(totalBytes / kMegabyte);
    const long double totalGigabytes = static_cast<long double>(totalBytes) / kGigabyte;

    Outcome outcome = Outcome::Saved;
    std::optional<ChunkCopier> copier;
    if (!plan.chunks.empty()) copier.emplace(reader, *out, holes, totalBytes, plan.chunks);
    std::vector<uint8_t> zeros(holes ? 0 : static_cast<size_t>(std::min(kExportChunkBytes, totalBytes)));
    uint64_t dataDone = 0;
    // Chunks without data are holes, or zeros written on a target that keeps no holes.
    const auto fillTo = [&](uint64_t end) {
        for (; !holes && bytesDone_ < end; bytesDone_ += std::min(kExportChunkBytes, end - bytesDone_))
            if (int writeError = out->writeAt(bytesDone_, zeros.data(), std::min(kExportChunkBytes, end - bytesDone_)))
                return writeError;
        bytesDone_ = end;
        return 0;
    };
    for (size_t k = 0; k < plan.chunks.size(); ++k) {
        const uint64_t offset = plan.chunks[k] * kExportChunkBytes;
        int writeError = fillTo(offset);
        const ChunkCopier::Outcome copied = writeError == 0 ? copier->next(k) : ChunkCopier::Outcome{};
        if (writeError == 0 && !copied.readOk) {
            sink_.status(platform::format("Exit with error number %d", reader.lastError()));
            outcome = Outcome::Failed;
            break;
        }
        if (writeError == 0) writeError = copied.writeError;
        if (writeError) {
            sink_.message(writeError == ENOSPC ? std::string(kNoSpace)
                                               : platform::format("Error %d while writing in File", writeError));
            outcome = Outcome::Failed;
            break;
        }
        const uint64_t stepsBefore = dataDone / kExportProgressStep;
        dataDone += copied.dataBytes;
        bytesDone_ = offset + copied.size;
        if (stopRequested) {
            stopRequested = false;
            outcome = Outcome::Stopped;
            break;
        }
        if (dataDone / kExportProgressStep > stepsBefore)
            sink_.progressPosition(static_cast<int64_t>(dataDone / image::kSectorSize));
        sink_.status(platform::format("%lld MB of %lld MB or %Lf GB of %Lf GB Saved",
                                      static_cast<long long>(bytesDone_ / kMegabyte), totalMegabytes,
                                      static_cast<long double>(bytesDone_) / kGigabyte, totalGigabytes));
    }
    // The holes after the last data, or their zeros.
    if (outcome == Outcome::Saved) {
        if (int writeError = fillTo(totalBytes)) {
            sink_.message(writeError == ENOSPC ? std::string(kNoSpace)
                                               : platform::format("Error %d while writing in File", writeError));
            outcome = Outcome::Failed;
        }
    }
    // A copy still in flight after an early end is waited for before the reader goes away, and
    // before the final length cuts off what was written past the end.
    copier.reset();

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
