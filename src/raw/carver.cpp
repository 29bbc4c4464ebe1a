/*
 * Carves files out of a byte area of a block device. Signatures are registered and grouped into
 * categories by name, and the area plus optional byte ranges decide which sectors count. Each
 * match that passes the type filter is recorded through registerFind, which counts it in its
 * category and reports it to onFound. A find is one piece of the area or, when reassembled, two
 * pieces; findPieces gives them, and readFound and save read through them as one run of bytes.
 * stop, pause and resume change flags under pauseMutex_ that waitWhilePaused blocks on.
 */
#include "raw/carver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "raw/file_length.h"

#include "platform/output_file.h"
#include "platform/text_format.h"
#include "results/output_names.h"

namespace vdrec::raw {

namespace {

// Upper bound on the save buffer, so a large find is copied in blocks of at most 1 MiB.
constexpr uint32_t kSaveBlock = 1u << 20;

}  // namespace

std::string categoryText(const Category& category) {
    return platform::format("%s (%lld)", category.name.c_str(), static_cast<long long>(category.count));
}

std::string foundFileName(uint64_t position, std::string_view extension) {
    return platform::format("%lld .", static_cast<long long>(position)) + std::string(extension);
}

Carver::Carver(const image::BlockDevice& disk) : disk_(disk) {}

image::DeviceSlice Carver::area() const {
    // A negative start, or one whose byte offset would overflow 64 bits, yields an empty slice
    // rather than a wrapped offset.
    if (areaStartSector_ < 0 || static_cast<uint64_t>(areaStartSector_) > UINT64_MAX / kCarveSectorSize) return {};
    return image::DeviceSlice(disk_, static_cast<uint64_t>(areaStartSector_) * kCarveSectorSize, areaBytes_);
}

void Carver::addSignatures(std::span<const SignatureRecord> records) {
    for (const SignatureRecord& record : records) {
        // The id passed is the signature's index, which registerFind later uses to look up
        // signatureCategory_, so that vector and signatures_ stay parallel.
        Signature signature = signatureFromRecord(record, signatures_.size());
        // One folder per category name, wherever the signatures naming it stand.
        auto category = std::find_if(categories_.begin(), categories_.end(),
                                     [&](const Category& c) { return c.name == signature.category; });
        if (category == categories_.end()) {
            // A new category starts at a count of zero; registerFind increments it per find.
            categories_.push_back(Category{signature.category, 0});
            category = categories_.end() - 1;
        }
        signatureCategory_.push_back(static_cast<size_t>(category - categories_.begin()));
        signatures_.push_back(std::move(signature));
    }
}

void Carver::setArea(int64_t startSector, uint64_t bytes) {
    // A negative start sector is clamped to the first sector.
    areaStartSector_ = std::max<int64_t>(startSector, 0);
    areaBytes_ = bytes;
    // Ranges are bounded by the area, so a new area size re-clips them; setRanges may therefore
    // come before or after setArea.
    if (rangesGiven_) ranges_ = normalizeRanges(std::move(ranges_), areaBytes_);
}

void Carver::setRanges(std::vector<ByteRange> ranges) {
    rangesGiven_ = true;
    ranges_ = normalizeRanges(std::move(ranges), areaBytes_);
}

std::vector<ByteRange> normalizeRanges(std::vector<ByteRange> ranges, uint64_t areaBytes) {
    std::vector<ByteRange> out;
    // Area size rounded down to whole sectors; a trailing partial sector is never searched.
    const uint64_t areaEnd = areaBytes / kCarveSectorSize * kCarveSectorSize;
    for (ByteRange& range : ranges) {
        const uint64_t first =
            (std::min(range.offset, areaEnd) + kCarveSectorSize - 1) / kCarveSectorSize * kCarveSectorSize;
        const uint64_t end =
            range.length > areaEnd - std::min(range.offset, areaEnd) ? areaEnd : range.offset + range.length;
        // The end is rounded down. With 512-byte sectors, offset 100 and length 1000 end at 1100,
        // which becomes 1024, giving the range {512, 512}.
        const uint64_t last = end / kCarveSectorSize * kCarveSectorSize;
        // Ranges that hold no whole sector are dropped, so empty input gives an empty result.
        if (last > first) out.push_back({first, last - first});
    }
    std::sort(out.begin(), out.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    std::vector<ByteRange> merged;
    for (const ByteRange& range : out) {
        // Overlapping and touching ranges merge. For example, {0, 1024} and {1024, 512} become {0,
        // 1536}.
        if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length) {
            ByteRange& last = merged.back();
            last.length = std::max(last.offset + last.length, range.offset + range.length) - last.offset;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

void Carver::setTypes(std::vector<std::string> extensions) {
    // An empty list after filtering means every type is wanted.
    types_.clear();
    for (std::string& extension : extensions) {
        // Stored lower-case so that typeWanted matches without regard to case.
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!extension.empty()) types_.push_back(std::move(extension));
    }
}

bool Carver::typeWanted(std::string_view extension) const {
    if (types_.empty()) return true;
    std::string lower(extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(types_.begin(), types_.end(), lower) != types_.end();
}

bool Carver::signatureWanted(std::string_view extension) const {
    // A signature is wanted if any of the extensions refinedExtensions gives for it is wanted.
    for (std::string_view kind : refinedExtensions(extension))
        if (typeWanted(kind)) return true;
    return false;
}

void Carver::setClusterBytes(uint32_t bytes) {
    // Clusters are whole sectors; anything else is not a cluster size.
    clusterBytes_ = bytes >= kCarveSectorSize && bytes % kCarveSectorSize == 0 ? bytes : kCarveSectorSize;
}

uint32_t clusterBytesOfRanges(const std::vector<ByteRange>& ranges) {
    constexpr size_t kFewestRanges = 16;
    constexpr uint64_t kLargestCluster = 64 * 1024;
    // With fewer than 16 ranges the guess is too weak, so one sector is used.
    if (ranges.size() < kFewestRanges) return kCarveSectorSize;
    uint64_t common = 0;
    // Offsets are taken relative to the first range, so the area's own alignment does not count.
    for (const ByteRange& range : ranges) common |= (range.offset - ranges.front().offset) | range.length;
    // The lowest bit set in any of them is the largest power of two dividing all.
    const uint64_t cluster = common & (~common + 1);
    // A common of zero gives a cluster of zero, which falls back to the sector size. For example,
    // relative offsets 0, 8192 and 24576 with lengths 4096 give 4096.
    return cluster >= kCarveSectorSize && cluster <= kLargestCluster ? static_cast<uint32_t>(cluster)
                                                                     : kCarveSectorSize;
}

std::string_view findState(const FoundFile& file) {
    // Checked in this order, so a reassembled find reports as such even when it was also
    // validated.
    if (file.reassembled) return "reassembled";
    if (file.decodeDeferred) return "structure-only";
    return file.validated ? "validated" : "rule-sized";
}

std::vector<ByteRange> findPieces(const FoundFile& file) {
    if (!file.reassembled) return {{file.start, file.length}};
    // The first length is clamped to the total, so the second piece's length cannot underflow.
    const uint64_t first = std::min(file.firstLength, file.length);
    return {{file.start, first}, {file.secondStart, file.length - first}};
}

void Carver::registerFind(uint64_t start, uint64_t length, const Signature& signature, std::string_view extension,
                          bool validated, const ByteRange* second, bool decodeDeferred) {
    // Finds of unwanted types are dropped before they are counted or named.
    if (!typeWanted(extension)) return;
    FoundFile file;
    file.start = start;
    file.length = length;
    file.signature = signature.id;
    file.category = signatureCategory_[signature.id];
    file.extension = std::string(extension);
    file.validated = validated;
    file.decodeDeferred = decodeDeferred;
    if (second) {
        file.reassembled = true;
        // For a reassembled find, length becomes the sum of both pieces, and firstLength keeps the
        // size of the first.
        file.firstLength = length;
        file.secondStart = second->offset;
        file.length = length + second->length;
    }
    file.name = foundFileName(start, extension);
    Category& category = categories_[file.category];
    ++category.count;
    found_.push_back(std::move(file));
    // The references passed to onFound point into found_ and categories_, so they stay valid only
    // until those vectors grow.
    if (onFound) onFound(found_.back(), category);
}

void Carver::stop() {
    {
        std::lock_guard lock(pauseMutex_);
        // The flag is set under the mutex, so a waiter cannot check it and then miss this
        // notification.
        stop_.store(true);
    }
    pauseChanged_.notify_all();
}

void Carver::pause() {
    // No notify is needed, because waiters only block while paused and pausing releases none of
    // them.
    std::lock_guard lock(pauseMutex_);
    paused_.store(true);
}

void Carver::resume() {
    {
        std::lock_guard lock(pauseMutex_);
        paused_.store(false);
    }
    pauseChanged_.notify_all();
}

bool Carver::paused() const { return paused_.load(); }

bool Carver::waitWhilePaused() {
    std::unique_lock lock(pauseMutex_);
    // Blocks while paused; a stop releases the wait even when still paused.
    pauseChanged_.wait(lock, [&] { return !paused_.load() || stop_.load(); });
    // False tells the caller to stop work rather than continue.
    return !stop_.load();
}

bool Carver::readArea(uint64_t offset, uint8_t* into, size_t size) const {
    // Written so that offset + size cannot overflow; a read reaching past the area fails.
    if (offset > areaBytes_ || size > areaBytes_ - offset) return false;
    return area().readAt(offset, into, static_cast<uint32_t>(size));
}

bool Carver::readFound(const FoundFile& file, uint64_t offset, uint8_t* into, size_t size) const {
    for (const ByteRange& piece : findPieces(file)) {
        if (size == 0) break;
        // Offset is in the find's own bytes. With pieces {1000, 300} and {5000, 200}, offset 250
        // and size 100 read 50 bytes at 1250 and 50 at 5000.
        if (offset >= piece.length) {
            offset -= piece.length;
            continue;
        }
        const auto part = static_cast<size_t>(std::min<uint64_t>(size, piece.length - offset));
        if (!readArea(piece.offset + offset, into, part)) return false;
        into += part;
        size -= part;
        offset = 0;
    }
    // False if the request runs past the end of the find.
    return size == 0;
}

namespace {

// Writes the `size` bytes at `at` straight from where the image lies in memory, sparing a copy;
// false, with nothing counted, when they are not there or did not arrive whole, for the block to
// be read and written again the usual way. A page that could not be read reads as zeros in
// memory, so none may have failed before the write or during it; one the kernel cannot read
// while writing fails the write (EFAULT) instead.
bool writeInMemory(const image::DeviceSlice& area, uint64_t at, uint32_t size, platform::OutputFile& out,
                   SavedFind& saved) {
    const std::optional<image::InMemory> inMemory = area.inMemory(at, size);
    if (!inMemory || inMemory->source->faults() != 0) return false;
    const int error = out.writeAt(saved.bytes, inMemory->bytes, size);
    if (error == EFAULT || (error == 0 && inMemory->source->faults() != 0)) return false;
    // Other write errors are kept, and true is returned so the caller stops rather than retries.
    saved.error = error;
    if (error == 0) saved.bytes += size;
    return true;
}

}  // namespace

SavedFind Carver::save(const FoundFile& found, const std::string& folder) {
    // Works on what settled returns for the find, not the find as given.
    const FoundFile file = settled(found);
    SavedFind saved;
    saved.output = results::uniqueOutputPath(folder, results::safeOutputName(file.name));
    auto out = platform::OutputFile::create(saved.output, platform::OutputFile::Mode::CreateNew, saved.error);
    // If creation fails, the error set by create is returned, with no bytes written.
    if (!out) return saved;
    const image::DeviceSlice area = this->area();
    // Not zeroed: every block is read (or zeroed, when it cannot be) before it is written, and zeroing
    // a buffer for each find cost as much as a second copy of its bytes.
    const auto bufferSize = static_cast<size_t>(std::min<uint64_t>(kSaveBlock, std::max<uint64_t>(file.length, 1)));
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    for (const ByteRange& piece : findPieces(file)) {
        // Never past the area, whatever length the find was given.
        const uint64_t end =
            piece.offset >= areaBytes_ ? piece.offset : std::min(areaBytes_, piece.offset + piece.length);
        // Bytes are written back to back at saved.bytes, so both pieces form one file. A write
        // error also skips every later piece.
        for (uint64_t at = piece.offset; at < end && saved.error == 0;) {
            const auto size = static_cast<uint32_t>(std::min<uint64_t>(bufferSize, end - at));
            if (writeInMemory(area, at, size, *out, saved)) {
                at += size;
                continue;
            }
            if (!area.readAt(at, buffer.get(), size)) {
                // Zeros stand in for what cannot be read, never the previous block's bytes.
                std::fill_n(buffer.get(), size, uint8_t{0});
                saved.readFailed = true;
            }
            saved.error = out->writeAt(saved.bytes, buffer.get(), size);
            if (saved.error == 0) saved.bytes += size;
            at += size;
        }
    }
    const int closeError = out->close();
    // A close error is reported only when no earlier error was recorded.
    if (saved.error == 0) saved.error = closeError;
    return saved;
}

}  // namespace vdrec::raw
