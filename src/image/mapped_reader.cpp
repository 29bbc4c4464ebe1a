#include "image/mapped_reader.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "image/data_ranges.h"

namespace vdrec::image {

namespace {

// Decoded units kept per reader: enough for a file system's scattered metadata reads to find their
// units again, small enough for any number of open readers.
constexpr uint64_t kDecodedCacheBytes = 16ull << 20;
constexpr uint64_t kMinDecodedUnits = 16;
constexpr uint64_t kMaxDecodedUnits = 4096;
// Below a few units per thread a thread costs more than it saves.
constexpr uint64_t kUnitsPerThread = 4;

uint64_t unitKey(uint32_t source, uint64_t fileOffset) { return fileOffset ^ (uint64_t{source} << 56); }

}  // namespace

MappedReader::~MappedReader() { stopDecodingAhead(); }

void MappedReader::setEncodedUnitBytes(uint64_t bytes) {
    stopDecodingAhead();
    encodedUnitBytes_ = bytes;
    // A reader opened again must not serve the last file's units.
    std::lock_guard lock(decodedLock_);
    const uint64_t units = bytes == 0 ? 0 : std::clamp(kDecodedCacheBytes / bytes, kMinDecodedUnits, kMaxDecodedUnits);
    decoded_.assign(units, {});
    decodedSlots_.clear();
    decodedNext_ = 0;
}

std::shared_ptr<const DecodedBytes> MappedReader::decodedUnit(const Run& run) const {
    const uint64_t key = unitKey(run.source, run.fileOffset);
    std::shared_ptr<DecodedBytes> reused;
    {
        std::unique_lock lock(decodedLock_);
        for (;;) {
            if (const auto slot = decodedSlots_.find(key); slot != decodedSlots_.end()) {
                const DecodedUnit& unit = decoded_[slot->second];
                if (unit.fileOffset == run.fileOffset && unit.source == run.source) return unit.bytes;
            }
            if (!decoding_.contains(key)) break;
            decodedReady_.wait(lock);
        }
        decoding_.insert(key);
        // The unit the ring replaces next lends its buffer when no reader holds it: a fresh one per
        // unit costs the kernel a page fault every 4 KiB, a third of a compressed listing's time.
        if (!decoded_.empty()) {
            DecodedUnit& oldest = decoded_[decodedNext_];
            if (oldest.bytes && oldest.bytes.use_count() == 1) {
                decodedSlots_.erase(unitKey(oldest.source, oldest.fileOffset));
                reused = std::const_pointer_cast<DecodedBytes>(std::move(oldest.bytes));
                oldest = {};
            }
        }
    }
    auto bytes = reused ? std::move(reused) : std::make_shared<DecodedBytes>();
    const bool decoded = decodeUnit(run, *bytes);
    std::lock_guard lock(decodedLock_);
    decoding_.erase(key);
    decodedReady_.notify_all();
    if (!decoded) return nullptr;
    if (decoded_.empty() || decodedSlots_.contains(key)) return bytes;
    DecodedUnit& slot = decoded_[decodedNext_];
    if (slot.bytes) decodedSlots_.erase(unitKey(slot.source, slot.fileOffset));
    slot = {run.source, run.fileOffset, bytes};
    decodedSlots_[key] = decodedNext_;
    decodedNext_ = (decodedNext_ + 1) % decoded_.size();
    return bytes;
}

void MappedReader::startDecodingAhead(uint64_t offset, uint64_t count) const {
    const uint64_t diskEnd = diskBytes();
    if (offset >= diskEnd) return;
    // Well inside the cache, so what is decoded ahead is still there when it is asked for.
    count = std::min({count, diskEnd - offset, kDecodedCacheBytes / 4});
    std::lock_guard lock(aheadLock_);
    // One range at a time: a caller that reads faster than units decode gains nothing from more.
    if (aheadRunning_) return;
    if (ahead_.joinable()) ahead_.join();
    aheadStop_ = false;
    aheadRunning_ = true;
    ahead_ = std::thread([this, offset, count] {
        decodeAhead(offset, count);
        aheadRunning_ = false;
    });
}

void MappedReader::decodeAhead(uint64_t offset, uint64_t count) const {
    for (uint64_t at = offset; at < offset + count && !aheadStop_;) {
        Run run;
        {
            std::lock_guard lock(locateLock_);
            run = locate(at);
        }
        if (run.length == 0 || run.kind == Run::Kind::Outside) return;
        if (run.kind == Run::Kind::Encoded) decodedUnit(run);
        at += std::min(run.length, offset + count - at);
    }
}

bool MappedReader::holdsEncodedRuns(uint64_t offset, uint64_t count) const {
    // Stored runs gain nothing from threads of their own (a thread per read costs more than the
    // copy), so only ranges with units to decode are split.
    constexpr int kMostRuns = 1024;
    const uint64_t end = offset + std::min(count, UINT64_MAX - offset);
    uint64_t at = offset;
    for (int runs = 0; at < end; ++runs) {
        if (runs == kMostRuns) return true;
        Run run;
        {
            std::lock_guard lock(locateLock_);
            run = locate(at);
        }
        if (run.kind == Run::Kind::Encoded) return true;
        if (run.length == 0 || run.kind == Run::Kind::Outside) return false;
        at += std::min(run.length, end - at);
    }
    return false;
}

void MappedReader::stopDecodingAhead() const {
    std::lock_guard lock(aheadLock_);
    aheadStop_ = true;
    if (ahead_.joinable()) ahead_.join();
}

ReadResult MappedReader::read(uint64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    if (!source_) {
        std::memset(out, 0, count);
        return {0, ReadResult::Error::Failed, 0};
    }
    const uint64_t unitBytes = encodedUnitBytes_;
    // Asked once: the count is read from a file on every call, and reads come by the thousand.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (unitBytes == 0 || cores == 1 || count < 2 * kUnitsPerThread * unitBytes || !holdsEncodedRuns(offset, count))
        return readRuns(offset, out, count);

    // Slices of whole units, one per thread; the caller's thread reads the first.
    const uint64_t units = count / unitBytes;
    const uint64_t slices = std::min<uint64_t>(cores, units / kUnitsPerThread);
    const uint64_t sliceBytes = (units + slices - 1) / slices * unitBytes;
    std::vector<ReadResult> results(slices);
    std::vector<std::thread> threads;
    for (uint64_t k = 1; k < slices; ++k) {
        const uint64_t start = k * sliceBytes;
        if (start >= count) break;
        // The last slice takes the part of a unit that ends the read.
        const uint64_t length = k + 1 == slices ? count - start : std::min<uint64_t>(sliceBytes, count - start);
        threads.emplace_back([this, &results, out, offset, start, length, k] {
            results[k] = readRuns(offset + start, out + start, length);
        });
    }
    results[0] = readRuns(offset, out, std::min<uint64_t>(sliceBytes, count));
    for (auto& thread : threads) thread.join();
    // The first slice that fell short tells how far the read got.
    for (uint64_t k = 0; k < slices; ++k)
        if (!results[k].complete())
            return {k * sliceBytes + results[k].bytes, results[k].error, results[k].platformError};
    startDecodingAhead(offset + count, count);
    return {count, ReadResult::Error::None, 0};
}

ReadResult MappedReader::readRuns(uint64_t offset, uint8_t* out, uint64_t count) const {
    ReadResult result{count, ReadResult::Error::None, 0};
    uint64_t done = 0;
    while (done < count) {
        const uint64_t remaining = count - done;
        Run run;
        {
            std::lock_guard lock(locateLock_);
            if (offset <= UINT64_MAX - done) run = locate(offset + done);
        }
        const uint64_t length =
            (run.kind == Run::Kind::Outside || run.length == 0) ? remaining : std::min(run.length, remaining);
        if (run.kind == Run::Kind::Parent && parent_ && parent_->reader) {
            const ImageReader& parent = *parent_->reader;
            const uint64_t at = offset + done;
            const uint64_t inside = at < parent.size() ? std::min(length, parent.size() - at) : 0;
            std::memset(out + done + inside, 0, length - inside);
            if (inside != 0) {
                const ReadResult got = parent.read(at, out + done, inside);
                if (!got.complete() && result.complete())
                    result = {done + got.bytes, ReadResult::Error::Failed, got.platformError};
            }
        } else if (run.kind == Run::Kind::Encoded) {
            const auto unit = decodedUnit(run);
            if (unit && run.unitOffset <= unit->size() && length <= unit->size() - run.unitOffset) {
                std::memcpy(out + done, unit->data() + run.unitOffset, length);
            } else {
                std::memset(out + done, 0, length);
                if (result.complete()) result = {done, ReadResult::Error::Failed, 0};
            }
        } else if (run.kind == Run::Kind::Stored) {
            platform::ByteSource* file = runSource(run.source);
            if (!file && result.complete()) result = {done, ReadResult::Error::Failed, 0};
            const int64_t got = file ? platform::readFully(*file, run.fileOffset, out + done, length) : -1;
            // A block that points past the end of the container lost its data: it reads as zeros.
            const uint64_t arrived = got > 0 ? static_cast<uint64_t>(got) : 0;
            std::memset(out + done + arrived, 0, length - arrived);
        } else {
            std::memset(out + done, 0, length);
            if (run.kind == Run::Kind::Outside && result.complete()) result = {done, ReadResult::Error::PastEnd, 0};
        }
        done += length;
    }
    return result;
}

std::vector<ByteRange> MappedReader::dataRanges(uint64_t offset, uint64_t length) const {
    std::vector<ByteRange> ranges;
    const uint64_t diskEnd = diskBytes();
    if (!source_ || offset >= diskEnd || length == 0) return ranges;
    const uint64_t end = offset + std::min(length, diskEnd - offset);
    for (uint64_t at = offset; at < end;) {
        Run run;
        {
            std::lock_guard lock(locateLock_);
            run = locate(at);
        }
        // A run that cannot be placed is read, and its read reports why.
        if (run.kind == Run::Kind::Outside || run.length == 0) {
            appendRange(ranges, {at, end - at});
            break;
        }
        const uint64_t length = std::min(run.length, end - at);
        if (run.kind == Run::Kind::Parent) {
            const ImageReader* parent = parent_ ? parent_->reader.get() : nullptr;
            // Past the parent's end the child reads zeros.
            if (parent != nullptr && at < parent->size())
                for (const ByteRange& range : parent->dataRanges(at, std::min(length, parent->size() - at)))
                    appendRange(ranges, range);
        } else if (run.kind == Run::Kind::Stored) {
            // A stored run over a hole of its file reads as zeros there: hosts leave the unwritten
            // parts of a newly allocated block as holes.
            const platform::ByteSource* file = runSource(run.source);
            if (file != nullptr)
                appendSourceData(*file, run.fileOffset, length, at, ranges);
            else
                appendRange(ranges, {at, length});
        } else if (run.kind != Run::Kind::Zero) {
            appendRange(ranges, {at, length});
        }
        at += length;
    }
    return ranges;
}

bool MappedReader::decodeUnit(const Run&, DecodedBytes&) const { return false; }

platform::ByteSource* MappedReader::runSource(uint32_t source) const { return source == 0 ? source_.get() : nullptr; }

bool MappedReader::seek(int64_t offset, uint32_t method) {
    if (!source_) return false;
    int64_t target = 0;
    // A disk size from a damaged header can be near 2^64: a move that overflows is refused.
    const uint64_t end = diskBytes();
    const int64_t base = method == FromStart         ? 0
                         : method == FromCurrent     ? position_.load()
                         : end > uint64_t{INT64_MAX} ? INT64_MAX
                                                     : static_cast<int64_t>(end);
    if (method > FromEnd || __builtin_add_overflow(base, offset, &target)) return false;
    position_ = target;
    if (target < 0) {
        mapped = false;
        return false;
    }
    Run run;
    {
        std::lock_guard lock(locateLock_);
        run = locate(static_cast<uint64_t>(target));
    }
    if (run.kind == Run::Kind::Outside) return false;
    mapped = run.kind == Run::Kind::Stored;
    return true;
}

}  // namespace vdrec::image
