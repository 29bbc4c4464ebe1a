// Carver::run: the scan of the area, sector by sector, and the three ways a find is sized.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "image/data_ranges.h"
#include "raw/area_reader.h"
#include "raw/carver.h"
#include "raw/chunk_stream.h"
#include "raw/file_length.h"
#include "raw/jpeg_decode.h"
#include "raw/jpeg_fragments.h"
#include "raw/start_index.h"

namespace vdrec::raw {

namespace {

// A start pattern's wildcard byte ("*").
constexpr uint8_t kAnyByte = 0x2A;
// Past this many pieces of data the area is read whole: the list would cost more than the holes.
constexpr size_t kMostDataRanges = size_t{1} << 20;

// The parts of `ranges` (sorted, apart) that the area's device holds data in.
std::vector<ByteRange> keepData(const image::DeviceSlice& area, std::vector<ByteRange> ranges) {
    std::vector<ByteRange> kept;
    size_t pieces = 0;
    if (ranges.empty()) return ranges;
    // One walk for every range: asking the device afresh for each of thousands of free runs would
    // make an image file seek for the next hole from each of them, through the rest of the file.
    image::DataRangeWalk data(area, ranges.front().offset, ranges.back().offset + ranges.back().length);
    for (const ByteRange& range : ranges) {
        for (uint64_t at = range.offset; const auto piece = data.from(at);) {
            const uint64_t first = std::max(at, piece->first);
            const uint64_t end = std::min(piece->end(), range.offset + range.length);
            if (end <= first) break;
            if (++pieces > kMostDataRanges) return ranges;
            kept.push_back({first, end - first});
            at = end;
        }
    }
    // Finds start on sector boundaries: a piece is widened to whole sectors (never past its range,
    // whose ends are sector boundaries), never narrowed.
    std::vector<ByteRange> sectors;
    for (const ByteRange& piece : kept) {
        const uint64_t first = piece.offset / kCarveSectorSize * kCarveSectorSize;
        const uint64_t end = (piece.offset + piece.length + kCarveSectorSize - 1) / kCarveSectorSize * kCarveSectorSize;
        if (!sectors.empty() && first <= sectors.back().offset + sectors.back().length)
            sectors.back().length =
                std::max(sectors.back().offset + sectors.back().length, end) - sectors.back().offset;
        else
            sectors.push_back({first, end - first});
    }
    return sectors;
}

constexpr uint64_t kMegabyte = 1u << 20;
constexpr uint64_t kProgressUnits = 1000;
constexpr uint8_t kWildcard = 0x2A;
// The end-signature search reads this much at a time.
constexpr size_t kSearchBlock = 256 * 1024;
constexpr uint64_t kPrefetchAhead = 64 * kCarveSectorSize;
constexpr size_t kDecodeAheadThreads = 2;

uint64_t alignUp(uint64_t offset) { return (offset + kCarveSectorSize - 1) / kCarveSectorSize * kCarveSectorSize; }

// `base` + `add`, or `cap` when that passes it.
uint64_t cappedAdd(uint64_t base, uint64_t add, uint64_t cap) {
    return add >= cap - std::min(base, cap) ? cap : base + add;
}

// The first position in `bytes` where the whole pattern lies; 0x2A in the pattern matches any byte.
std::optional<size_t> findPattern(const uint8_t* bytes, size_t size, const std::vector<uint8_t>& pattern) {
    const size_t length = pattern.size();
    if (length == 0 || size < length) return std::nullopt;
    const size_t last = size - length;
    const bool anchored = pattern[0] != kWildcard;
    for (size_t at = 0; at <= last; ++at) {
        if (anchored) {
            const void* hit = std::memchr(bytes + at, pattern[0], last - at + 1);
            if (!hit) return std::nullopt;
            at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
        }
        size_t k = 1;
        while (k < length && (pattern[k] == kWildcard || pattern[k] == bytes[at + k])) ++k;
        if (k == length) return at;
    }
    return std::nullopt;
}

// Decodes JPEGs ahead of the scan on threads of their own. A JPEG without restart markers is decoded
// before it is taken as whole, and decoding costs many times what the scan does; decoded here, the
// scan finds most answers ready. The answer kept is the decode from the start to the area's end,
// which depends on the bytes alone, so it is the one the scan would get itself. The starts come from
// the chunk stream's readers, which search each chunk as they read it, up to kReach ahead of the scan.
class JpegDecodeAhead {
public:
    JpegDecodeAhead(const image::BlockDevice& area, uint64_t areaBytes, std::vector<const Signature*> jpegs,
                    size_t workers)
        : area_(area), areaBytes_(areaBytes), jpegs_(std::move(jpegs)) {
        for (size_t k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    }
    ~JpegDecodeAhead() {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        decoded_.notify_all();
        startsFound_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    JpegDecodeAhead(const JpegDecodeAhead&) = delete;
    JpegDecodeAhead& operator=(const JpegDecodeAhead&) = delete;

    // The decode of the JPEG at `position`, waited for while it runs; nullopt when the scan is to
    // decode it itself. The threads start nothing at or behind a position asked for.
    std::optional<JpegDecode> take(uint64_t position) {
        std::unique_lock lock(lock_);
        scanAt_ = std::max(scanAt_, position);
        for (;;) {
            const auto it = decodes_.find(position);
            if (it == decodes_.end()) return std::nullopt;
            if (it->second) {
                const JpegDecode decoded = *it->second;
                decodes_.erase(it);
                return decoded;
            }
            decoded_.wait(lock);
        }
    }

    // The scan has reached `position`: answers behind it will not be asked for.
    void passed(uint64_t position) {
        std::lock_guard lock(lock_);
        scanAt_ = std::max(scanAt_, position);
        for (auto it = decodes_.begin(); it != decodes_.end() && it->first < scanAt_;)
            it = it->second ? decodes_.erase(it) : std::next(it);
    }

    // How far ahead of the scan the image is read and searched for JPEG starts: far enough for the
    // decoding to stay ahead, near enough that the reads still find the image in the page cache.
    static constexpr uint64_t kReach = 64ull << 20;

    // Searches a chunk the scan will have, just read, for JPEG starts (on the reading thread, while
    // its bytes are in cache); the last one read ends the search.
    void search(const ChunkStream::Chunk& chunk) {
        std::vector<uint64_t> starts;
        for (size_t k = 0; k + kCarveSectorSize <= chunk.size; k += kCarveSectorSize) {
            const uint8_t* sector = chunk.data + k;
            // One cache line of each sector is read: fetched ahead, the search rarely waits on memory.
            if (k + kPrefetchAhead < chunk.size) __builtin_prefetch(sector + kPrefetchAhead);
            if (std::any_of(jpegs_.begin(), jpegs_.end(),
                            [&](const Signature* jpeg) { return StartIndex::startsWith(*jpeg, sector); }))
                starts.push_back(chunk.offset + k);
        }
        if (starts.empty() && !chunk.last) return;
        {
            std::lock_guard lock(lock_);
            // Two readers finish their chunks in either order: the starts are kept in area order.
            const auto at = std::upper_bound(found_.begin(), found_.end(), chunk.offset);
            found_.insert(at, starts.begin(), starts.end());
            if (chunk.last) searched_ = true;
        }
        startsFound_.notify_all();
    }

private:
    // Each thread takes the next JPEG start in area order and decodes it, so that the decoding of
    // one large picture does not hold up the ones behind it.
    void work() {
        AreaReader reader(area_, areaBytes_);
        while (const std::optional<uint64_t> position = nextStart())
            if (!decode(reader, *position)) return;
    }

    // The next JPEG start ahead of the scan, once found; nullopt at the end.
    std::optional<uint64_t> nextStart() {
        std::unique_lock lock(lock_);
        startsFound_.wait(lock, [&] { return stop_ || !found_.empty() || searched_; });
        if (stop_ || found_.empty()) return std::nullopt;
        const uint64_t position = found_.front();
        found_.pop_front();
        return position;
    }

    // Decodes the JPEG at `position` unless the scan is there first; false when told to stop.
    bool decode(AreaReader& reader, uint64_t position) {
        {
            std::lock_guard lock(lock_);
            if (stop_) return false;
            if (position <= scanAt_) return true;
            // The first JPEG past where the scan stands is left to the scan, which would otherwise
            // only wait for it: they decode side by side.
            if (leftAt_ != scanAt_) {
                leftAt_ = scanAt_;
                return true;
            }
            decodes_[position] = std::nullopt;
        }
        const uint64_t left = areaBytes_ - position;
        const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset >= left) return 0;
            return reader.read(position + offset, into, static_cast<size_t>(std::min<uint64_t>(size, left - offset)));
        };
        const CandidateView view = [&](uint64_t offset) -> std::span<const uint8_t> {
            if (offset >= left) return {};
            return reader.view(position + offset);
        };
        // A JPEG without restart markers, or progressive, is always decoded by the scan.
        const std::optional<JpegHeaders> headers = readJpegHeaders(read, left);
        std::optional<JpegDecode> decoded;
        if (headers && (!headers->sequential || headers->restartInterval == 0)) decoded = decodeJpeg(read, left, view);
        {
            std::lock_guard lock(lock_);
            if (decoded)
                decodes_[position] = *decoded;
            else
                decodes_.erase(position);
        }
        decoded_.notify_all();
        return true;
    }

    const image::BlockDevice& area_;
    const uint64_t areaBytes_;
    const std::vector<const Signature*> jpegs_;
    std::mutex lock_;
    std::condition_variable decoded_;                        // a decode the scan may wait for is done
    std::condition_variable startsFound_;                    // the search found more, or searched all
    std::map<uint64_t, std::optional<JpegDecode>> decodes_;  // nullopt while it runs
    uint64_t scanAt_ = 0;
    uint64_t leftAt_ = UINT64_MAX;  // where the scan stood when a JPEG was last left to it
    bool stop_ = false;
    // What the search found ahead, and whether it has searched every range.
    std::deque<uint64_t> found_;
    bool searched_ = false;
    std::vector<std::thread> threads_;
};

// Whether a JPEG's walk to `length` is taken without decoding: a sequential one whose restart markers
// show its coded data whole. Without them another file's coded data, or zeros, inside read like its
// own, in every scan of a progressive JPEG as in the one of a sequential one.
bool walkSuffices(const CandidateRead& read, uint64_t length, const JpegHeaders& headers,
                  const CandidateView& view = {}) {
    return headers.sequential && headers.restartInterval > 0 && jpegLooksWhole(read, length, headers, view);
}

// A JPEG as its decode shows it: its length and whether that is validated, or its two pieces when
// it joins from them; nullopt when it is no find (not read whole, and no walk measured it).
struct DecodedJpeg {
    uint64_t length = 0;
    bool validated = false;
    std::optional<JpegPieces> pieces;
};
std::optional<DecodedJpeg> sizeByDecode(const CandidateRead& read, uint64_t left, uint32_t clusterBytes,
                                        const JpegDecode& decoded, std::optional<uint64_t> measuredLength) {
    switch (decoded.outcome) {
        case JpegDecode::Outcome::Clean: return DecodedJpeg{measuredLength.value_or(decoded.end), true, std::nullopt};
        case JpegDecode::Outcome::Corrupt:
            if (auto pieces = reassembleJpeg(read, left, clusterBytes, decoded))
                return DecodedJpeg{pieces->firstLength + pieces->secondLength, true, pieces};
            if (measuredLength) return DecodedJpeg{*measuredLength, false, std::nullopt};
            return std::nullopt;
        case JpegDecode::Outcome::Unsupported:
        case JpegDecode::Outcome::NotJpeg:
            // Not decoded here (too large, a precision libjpeg does not take): its markers read
            // whole, but zeros or other coded data inside would too, so it is not called validated.
            if (measuredLength) return DecodedJpeg{*measuredLength, false, std::nullopt};
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// A find's length and whether it is known (measured, ended by its end signature, given by its
// size field) or only a guess (up to the next start of its kind, or the approximate size).
struct Sizing {
    uint64_t length = 0;
    bool exact = false;
    bool validated = false;  // measured by the file's own structure
    bool decodeDeferred = false;
};

class CarveScan {
public:
    CarveScan(Carver& carver, AreaReader& area) : carver_(carver), area_(area), index_(carver.signatures_) {}

    void prefetch(const uint8_t* sector) const { index_.prefetch(sector); }

    // JPEGs decoded ahead of the scan, when a thread does that.
    void decodeAheadWith(JpegDecodeAhead* ahead) { decodeAhead_ = ahead; }

    // Tests the sector at `position` (bytes of a whole sector); returns where the scan goes on.
    uint64_t testSector(uint64_t position, const uint8_t* sector) {
        index_.matches(sector, candidates_);
        if (candidates_.empty()) return position + kCarveSectorSize;
        const uint64_t left = area_.areaBytes() - position;
        // A known format is sized by its own structure; the first candidate whose bytes form a
        // valid file of its kind wins.
        const uint64_t areaBytes = area_.areaBytes();
        const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset >= areaBytes) return 0;
            return area_.read(offset, into, static_cast<size_t>(std::min<uint64_t>(size, areaBytes - offset)));
        };
        const CandidateView view = [&](uint64_t offset) { return area_.view(offset); };
        for (size_t id : candidates_) {
            const Signature& signature = carver_.signatures_[id];
            if (signature.extension == kJpegExtension) {
                // The JPEG path reads from the find's start.
                const CandidateRead fromStart = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
                    if (offset >= left) return 0;
                    return area_.read(position + offset, into,
                                      static_cast<size_t>(std::min<uint64_t>(size, left - offset)));
                };
                const CandidateView viewFromStart = [&](uint64_t offset) { return area_.view(position + offset); };
                auto measured = measureFile(signature.extension, fromStart, left, viewFromStart);
                if (measured && (measured->length == 0 || measured->length > left)) measured.reset();
                if (const auto next = bookJpeg(position, fromStart, viewFromStart, left, measured, signature))
                    return *next;
                continue;
            }
            const auto measured = measureFileAt(signature.extension, read, areaBytes, position, view, &searchMemo_);
            if (!measured || measured->length == 0) continue;
            if (measured->startsBefore > 0) return bookBefore(position, *measured, signature);
            if (measured->length <= left) {
                const uint64_t next = book(position, {measured->length, true, true}, signature, measured->extension);
                // A disk image is scanned inside too: the files it holds are stored as they are.
                return measured->holdsFiles
                           ? std::max(cappedAdd(position, signature.skipBytes, UINT64_MAX), position + kCarveSectorSize)
                           : next;
            }
        }
        // A kind whose structure is known and did not read whole is no file of that kind: a start
        // pattern met in other data, or a file too damaged to be cut out exactly. Only the
        // signatures of other kinds are sized by their rules.
        const auto ruled = std::find_if(candidates_.begin(), candidates_.end(), [&](size_t id) {
            return !hasFileLengthMeasure(carver_.signatures_[id].extension);
        });
        if (ruled == candidates_.end()) return position + kCarveSectorSize;
        const Signature& signature = carver_.signatures_[*ruled];
        std::optional<Sizing> sizing;
        if (!signature.end.empty())
            sizing = sizeByEnd(signature, position);
        else if (signature.sizeField)
            sizing = sizeBySizeField(signature, position, sector);
        else if (signature.approximateSize > 0)
            sizing = Sizing{std::min(signature.approximateSize, left), false};
        if (!sizing || sizing->length == 0) return position + signature.skipBytes;
        return book(position, *sizing, signature, signature.extension);
    }

    // A JPEG is checked as well as measured: another file's coded data between the pieces of a
    // split one walks like its own. One that does not decode whole may be a JPEG the file system
    // split in two; if no second piece joins it, one the measurer read to an EOI is still listed,
    // but not as validated. Returns where the scan goes on, or nullopt when nothing was booked.
    std::optional<uint64_t> bookJpeg(uint64_t position, const CandidateRead& read, const CandidateView& view,
                                     uint64_t left, const std::optional<MeasuredFile>& measured,
                                     const Signature& signature) {
        // Decoding costs far more than the walk: a measured file whose coded data looks whole is
        // taken as it is.
        if (measured) {
            const std::optional<JpegHeaders> headers = readJpegHeaders(read, measured->length);
            if (headers && walkSuffices(read, measured->length, *headers, view))
                return book(position, {measured->length, true, true}, signature, signature.extension);
            // A list is made in the time of the scan: the decode waits until the find is saved. Not
            // for a sequential one with a sector of zeros or text inside, likely split: decoded now,
            // it is booked to its first piece, and the scan looks between the pieces as a saving run
            // does. A progressive one is not joined, and its sparser scans often look plain.
            if (carver_.listOnly_ && headers && headers->restartInterval == 0 &&
                (!headers->sequential || !jpegHasPlainSector(read, measured->length, *headers, view)))
                return book(position, {measured->length, true, true, true}, signature, signature.extension);
        }
        const std::optional<JpegDecode> ready = decodeAhead_ ? decodeAhead_->take(position) : std::nullopt;
        const auto sized =
            sizeByDecode(read, left, carver_.clusterBytes_, ready ? *ready : decodeJpeg(read, left, view),
                         measured ? std::optional<uint64_t>(measured->length) : std::nullopt);
        if (!sized) return std::nullopt;
        if (sized->pieces) {
            const ByteRange second{position + sized->pieces->secondOffset, sized->pieces->secondLength};
            return book(position, {sized->pieces->firstLength, true, true}, signature, signature.extension, &second);
        }
        return book(position, {sized->length, true, sized->validated}, signature, signature.extension);
    }

    // Books the guessed find still held once the scan has passed its end.
    void settle(uint64_t position) {
        if (pending_ && position >= pending_->position + pending_->length) finish();
    }
    // Books the guessed find still held, at the length it has.
    void finish() {
        if (!pending_) return;
        carver_.registerFind(pending_->position, pending_->length, *pending_->signature, pending_->signature->extension,
                             false);
        pending_.reset();
    }

private:
    struct Pending {
        uint64_t position;
        uint64_t length;
        const Signature* signature;
    };

    // A file found by a signature inside it (a disk image's footer or volume descriptor): it started
    // in sectors already passed, whose own finds stay (they are the files the image holds), and the
    // scan goes on after the signature.
    uint64_t bookBefore(uint64_t position, const MeasuredFile& measured, const Signature& signature) {
        if (pending_) {
            pending_->length = std::min(pending_->length, position - pending_->position);
            finish();
        }
        const uint64_t start = position - measured.startsBefore;
        carver_.registerFind(start, measured.length, signature, measured.extension, true);
        if (measured.holdsFiles) return position + kCarveSectorSize;
        return std::max(alignUp(start + measured.length), position + kCarveSectorSize);
    }

    // `second`: the second piece of a reassembled find, sized exactly; the scan goes on after its
    // first piece, as the data between the pieces may hold other files.
    uint64_t book(uint64_t position, Sizing sizing, const Signature& signature, std::string_view extension,
                  const ByteRange* second = nullptr) {
        // A guessed length ends where the next find starts.
        if (pending_) {
            pending_->length = std::min(pending_->length, position - pending_->position);
            finish();
        }
        const uint64_t skipped = cappedAdd(position, signature.skipBytes, UINT64_MAX);
        if (!sizing.exact) {
            pending_ = Pending{position, sizing.length, &signature};
            return skipped;
        }
        carver_.registerFind(position, sizing.length, signature, extension, sizing.validated, second,
                             sizing.decodeDeferred);
        // A file whose end is known is passed over whole, so what it embeds (thumbnails, the
        // members of an archive) is not listed again.
        return std::max(alignUp(position + sizing.length), skipped);
    }

    // The end signature searched at every byte after the start, up to the approximate size (the
    // area's end when none is given), and never past the next sector where the same kind starts
    // again. The file ends with the last byte of its end signature.
    std::optional<Sizing> sizeByEnd(const Signature& signature, uint64_t position) {
        const uint64_t areaBytes = area_.areaBytes();
        const uint64_t windowEnd =
            signature.approximateSize > 0 ? cappedAdd(position, signature.approximateSize, areaBytes) : areaBytes;
        const size_t endLength = signature.end.size();
        uint64_t at = position + signature.startOffset + signature.start.size();
        search_.resize(kSearchBlock + kCarveSectorSize);
        while (at < windowEnd) {
            const uint64_t blockEnd = std::min<uint64_t>(windowEnd, at + kSearchBlock);
            // Read a little further, so an end signature and a sector that straddle blockEnd are
            // whole in the buffer.
            const size_t got = area_.read(at, search_.data(), static_cast<size_t>(blockEnd - at) + kCarveSectorSize);
            // The next sector where this kind starts again closes the window; an end signature
            // begins inside the block and ends before that sector and the window's end.
            uint64_t limit = windowEnd;
            bool nextStart = false;
            const uint64_t lastQ = std::min<uint64_t>(windowEnd, blockEnd + endLength);
            for (uint64_t q = alignUp(std::max(at, position + 1)); q < lastQ; q += kCarveSectorSize) {
                if (q + kCarveSectorSize > at + got) break;
                if (StartIndex::startsWith(signature, search_.data() + (q - at))) {
                    limit = q;
                    nextStart = true;
                    break;
                }
            }
            const uint64_t spanEnd = std::min({at + got, blockEnd + endLength - 1, limit});
            if (auto found = findPattern(search_.data(), static_cast<size_t>(spanEnd - at), signature.end))
                return Sizing{at + *found + endLength - position, true};
            if (nextStart) return Sizing{limit - position, false};
            if (got == 0) break;
            at = blockEnd;
        }
        if (signature.approximateSize == 0) return std::nullopt;
        return Sizing{std::min(signature.approximateSize, areaBytes - position), false};
    }

    // The size field's value (plus the header when the size leaves it out) is the file's length.
    // A value of 0, or one above the approximate size when that is given, is no file.
    std::optional<Sizing> sizeBySizeField(const Signature& signature, uint64_t position, const uint8_t* sector) {
        const SizeField field = *signature.sizeField;
        uint64_t value = 0;
        for (uint32_t k = field.width; k-- > 0;) value = (value << 8) | sector[field.offset + k];
        if (value == 0) return std::nullopt;
        uint64_t length = value;
        if (!signature.sizeIncludesHeader) length = cappedAdd(value, signature.headerSize, UINT64_MAX);
        if (signature.approximateSize > 0 && length > signature.approximateSize) return std::nullopt;
        return Sizing{std::min(length, area_.areaBytes() - position), true};
    }

    Carver& carver_;
    AreaReader& area_;
    StartIndex index_;
    std::vector<size_t> candidates_;
    std::vector<uint8_t> search_;
    SearchMemo searchMemo_;  // end markers searched for, shared by every find of the scan
    JpegDecodeAhead* decodeAhead_ = nullptr;
    std::optional<Pending> pending_;
};

FoundFile Carver::settled(const FoundFile& found) const {
    if (!found.decodeDeferred) return found;
    FoundFile file = found;
    file.decodeDeferred = false;
    // As the scan reads it: from the find's start to the area's last whole sector.
    const uint64_t areaBytes = areaBytes_ / kCarveSectorSize * kCarveSectorSize;
    if (file.start >= areaBytes) {
        file.validated = false;
        return file;
    }
    const uint64_t left = areaBytes - file.start;
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= left) return 0;
        size = static_cast<size_t>(std::min<uint64_t>(size, left - offset));
        return readArea(file.start + offset, into, size) ? size : 0;
    };
    const uint64_t measured = std::min(file.length, left);
    const std::optional<JpegHeaders> headers = readJpegHeaders(read, measured);
    if (headers && walkSuffices(read, measured, *headers)) return file;
    // Measured by its walk, a find always sizes.
    const auto sized = sizeByDecode(read, left, clusterBytes_, decodeJpeg(read, left), measured);
    if (!sized) return file;
    file.validated = sized->validated;
    file.length = sized->length;
    if (sized->pieces) {
        file.reassembled = true;
        file.firstLength = sized->pieces->firstLength;
        file.secondStart = file.start + sized->pieces->secondOffset;
    }
    return file;
}

bool Carver::run(platform::UiSink& sink) {
    stop_.store(false);
    if (signatures_.empty()) {
        sink.message(kCarverNotInitialized);
        return false;
    }
    found_.clear();
    for (Category& category : categories_) category.count = 0;
    const image::DeviceSlice area = this->area();
    const uint64_t areaBytes = areaBytes_ / kCarveSectorSize * kCarveSectorSize;
    std::vector<ByteRange> ranges =
        rangesGiven_ ? normalizeRanges(ranges_, areaBytes) : normalizeRanges({{0, areaBytes}}, areaBytes);
    // What a thin disk does not hold reads as zeros, where no start can lie unless a signature's
    // start matches zeros: only the data is read, and progress counts only it.
    const bool startsMatchZeros = std::any_of(signatures_.begin(), signatures_.end(), [](const Signature& signature) {
        return std::all_of(signature.start.begin(), signature.start.end(),
                           [](uint8_t byte) { return byte == 0 || byte == kAnyByte; });
    });
    if (!startsMatchZeros) ranges = keepData(area, std::move(ranges));
    uint64_t rangeBytes = 0;
    for (const ByteRange& range : ranges) rangeBytes += range.length;
    const auto megabytes = static_cast<int64_t>((rangeBytes + kMegabyte - 1) / kMegabyte);
    sink.progressRange(0, kProgressUnits);
    sink.progressRange(0, megabytes);
    // Progress counts the bytes of the ranges passed, which only grow.
    size_t progressRange = 0;
    uint64_t progressBefore = 0;
    const auto scannedBytes = [&](uint64_t position) {
        while (progressRange < ranges.size() && position >= ranges[progressRange].offset + ranges[progressRange].length)
            progressBefore += ranges[progressRange++].length;
        if (progressRange == ranges.size()) return progressBefore;
        const ByteRange& range = ranges[progressRange];
        return progressBefore + (position > range.offset ? position - range.offset : 0);
    };

    AreaReader areaReader(area, areaBytes);
    CarveScan scan(*this, areaReader);
    // JPEGs are decoded ahead of the scan on the other cores, where there are any; two threads share
    // the decoding so that the scan is rarely left waiting on one.
    std::vector<const Signature*> jpegs;
    for (const Signature& signature : signatures_)
        if (signature.extension == kJpegExtension) jpegs.push_back(&signature);
    std::optional<JpegDecodeAhead> decodeAhead;
    if (!listOnly_ && !jpegs.empty() && !ranges.empty() && std::thread::hardware_concurrency() > 1) {
        decodeAhead.emplace(area, areaBytes, std::move(jpegs), kDecodeAheadThreads);
        scan.decodeAheadWith(&*decodeAhead);
    }
    if (!ranges.empty()) {
        // With JPEGs decoded ahead, the image is read far ahead of the scan and searched for their
        // starts as it is read: one read serves both, and the decoding has work well ahead.
        std::function<void(const ChunkStream::Chunk&)> searchForJpegs;
        if (decodeAhead) searchForJpegs = [&](const ChunkStream::Chunk& chunk) { decodeAhead->search(chunk); };
        ChunkStream chunks(area, ranges, decodeAhead ? JpegDecodeAhead::kReach : 0, std::move(searchForJpegs));
        areaReader.setReadAhead(&chunks);
        uint64_t position = 0;
        bool more = true;
        while (more && waitWhilePaused()) {
            const ChunkStream::Chunk& chunk = chunks.next();
            more = !chunk.last;
            const uint64_t chunkEnd = chunk.offset + chunk.size;
            areaReader.setChunk(chunk.data, chunk.offset, chunk.size);
            position = std::max(position, chunk.offset);
            while (position < chunkEnd) {
                if (stop_.load(std::memory_order_relaxed)) break;
                if (paused_.load(std::memory_order_relaxed) && !waitWhilePaused()) break;
                // The sectors' first bytes are a stride apart: fetched ahead, the test rarely waits on memory.
                if (position + kPrefetchAhead < chunkEnd)
                    scan.prefetch(chunk.data + (position + kPrefetchAhead - chunk.offset));
                position = scan.testSector(position, chunk.data + (position - chunk.offset));
                scan.settle(position);
            }
            areaReader.setChunk(nullptr, 0, 0);
            chunks.release(position);
            if (decodeAhead) decodeAhead->passed(position);
            if (stop_.load(std::memory_order_relaxed)) break;
            sink.progressPosition(static_cast<int64_t>(scannedBytes(position) / kMegabyte));
            if (position >= areaBytes) break;
        }
        areaReader.setReadAhead(nullptr);
    }
    scan.finish();
    sink.progressPosition(megabytes);
    sink.message(kCarveDone);
    return true;
}

}  // namespace vdrec::raw
