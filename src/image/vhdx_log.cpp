/*
 * Replays a VHDX log in memory over the image file. replay checks where the header puts the log,
 * reads all of it into a CircularLog and tries decodeEntry at every 4096-byte step. It then picks
 * the active sequence: the newest entry whose chain from its tail reaches it with consecutive
 * sequence numbers. Those entries are applied in order into pages_ (whole 4 KiB pages by file
 * offset) and zeroed_ (merged, disjoint ranges). readAt reads the underlying file, clears the
 * zeroed ranges and copies the pages over them, so a page wins where both apply; dataFrom reports
 * extents the same way.
 */
#include "image/vhdx_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// Entry starts, entry lengths, tails, descriptor file offsets and data sectors are all multiples
// of this unit, and replay scans the log for entries in steps of it.
constexpr uint64_t kSector = kVhdxLogSectorBytes;
// Descriptor k lies at 64 + 32 × k bytes into its entry.
constexpr size_t kEntryHeaderBytes = 64;
constexpr size_t kDescriptorBytes = 32;
// Steps of all the walks from a tail to a head together; a real log needs one walk.
constexpr uint64_t kMaxSequenceSteps = 1 << 20;

// A decoded descriptor. A data one (data true) writes one 4 KiB page at fileOffset, whose body
// lies at dataAt in the log; a zero one clears zeroLength bytes from fileOffset.
struct Descriptor {
    bool data = false;
    uint64_t fileOffset = 0;
    uint64_t zeroLength = 0;
    uint64_t dataAt = 0;  // data: where its data sector lies in the log
    // On replay these go back over the page's first 8 and last 4 bytes, where the data sector
    // holds its own signature and sequence halves instead.
    uint8_t leading[8] = {};
    uint8_t trailing[4] = {};
};

struct Entry {
    uint64_t at = 0;  // offset in the log
    uint32_t length = 0;
    // Log offset of the first entry of the sequence this entry closes.
    uint32_t tail = 0;
    uint64_t sequence = 0;
    std::vector<Descriptor> descriptors;
};

// The log is a circular buffer: an entry may run past its end and on from its start.
class CircularLog {
public:
    explicit CircularLog(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const { return bytes_.size(); }
    // Wraps at the log's end: with a 1 MiB log, copy(1 MiB − 4096, 8192) takes 4096 bytes from the
    // end and 4096 from offset 0. The log must not be empty; replay only builds one from a
    // positive multiple of kVhdxMegabyte.
    std::vector<uint8_t> copy(uint64_t at, uint64_t length) const {
        std::vector<uint8_t> out(length);
        for (uint64_t done = 0; done < length;) {
            const uint64_t from = (at + done) % bytes_.size();
            const uint64_t piece = std::min(length - done, bytes_.size() - from);
            std::memcpy(out.data() + done, bytes_.data() + from, piece);
            done += piece;
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Gives nullopt unless the signature, the log GUID, a nonzero sequence, a sector-aligned length no
// longer than the log, a sector-aligned tail inside it, and descriptors that fit the length all
// check out. Only then is the whole entry copied and its checksum checked.
std::optional<Entry> decodeEntry(const CircularLog& log, uint64_t at, const VhdxGuid& logGuid) {
    const auto head = log.copy(at, kEntryHeaderBytes);
    const platform::ByteReader in(platform::asBytes(head.data(), head.size()));
    Entry entry;
    entry.at = at;
    entry.length = in.le32Or0(8);
    entry.tail = in.le32Or0(12);
    entry.sequence = in.le64Or0(16);
    const uint32_t count = in.le32Or0(24);
    VhdxGuid guid{};
    for (size_t k = 0; k < guid.size(); ++k) guid[k] = in.u8Or0(32 + k);
    // These bounds come before the full copy, so a damaged length can never make copy allocate
    // more than the log's size.
    if (!in.matches(0, "loge") || guid != logGuid || entry.sequence == 0 || entry.length == 0 ||
        entry.length % kSector != 0 || entry.length > log.size() || entry.tail % kSector != 0 ||
        entry.tail >= log.size() || kEntryHeaderBytes + uint64_t{count} * kDescriptorBytes > entry.length)
        return std::nullopt;

    const auto bytes = log.copy(at, entry.length);
    const auto span = platform::asBytes(bytes.data(), bytes.size());
    // The checksum is taken over the linear copy, so an entry that wraps is checked as one run of
    // bytes.
    if (!vhdxChecksumMatches(span, 4)) return std::nullopt;
    const platform::ByteReader whole(span);
    // Data sectors start at the first sector boundary after the descriptors: 100 descriptors take
    // 64 + 3200 = 3264 bytes, so data starts at sector 1; 200 take 6464 bytes, so at sector 2.
    uint64_t dataSector = (kEntryHeaderBytes + uint64_t{count} * kDescriptorBytes + kSector - 1) / kSector;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t d = kEntryHeaderBytes + size_t{k} * kDescriptorBytes;
        Descriptor descriptor;
        descriptor.fileOffset = whole.le64Or0(d + 16);
        // Each descriptor repeats the entry's sequence number at +24; one that differs rejects the
        // whole entry.
        if (whole.le64Or0(d + 24) != entry.sequence || descriptor.fileOffset % kSector != 0) return std::nullopt;
        if (whole.matches(d, "zero")) {
            descriptor.zeroLength = whole.le64Or0(d + 8);
            if (descriptor.zeroLength % kSector != 0) return std::nullopt;
        } else if (whole.matches(d, "desc")) {
            // Each data descriptor owns the next data sector, which repeats the entry's sequence number split
            // around its 4084 bytes of data.
            const size_t s = dataSector * kSector;
            // The high half sits after the signature and the low half in the sector's last 4
            // bytes: sequence 0x100000002 needs 1 at s+4 and 2 at s+4092. A data sector past the
            // entry's length rejects the entry.
            if (s + kSector > bytes.size() || !whole.matches(s, "data") ||
                ((uint64_t{whole.le32Or0(s + 4)} << 32) | whole.le32Or0(s + kSector - 4)) != entry.sequence)
                return std::nullopt;
            descriptor.data = true;
            // Turned back into a log offset, wrapping, so replay can copy the body without holding
            // the entry's bytes.
            descriptor.dataAt = (at + s) % log.size();
            std::memcpy(descriptor.leading, bytes.data() + d + 8, 8);
            std::memcpy(descriptor.trailing, bytes.data() + d + 4, 4);
            ++dataSector;
        } else {
            // Any other descriptor signature rejects the entry.
            return std::nullopt;
        }
        entry.descriptors.push_back(descriptor);
    }
    return entry;
}

}  // namespace

std::variant<std::unique_ptr<VhdxReplayedFile>, std::string> VhdxReplayedFile::replay(
    std::unique_ptr<platform::ByteSource> file, const VhdxHeader& header) {
    const uint64_t fileLength = file->length();
    if (header.logVersion != 0)
        return platform::format("its log has version %u", static_cast<unsigned>(header.logVersion));
    // logOffset ≤ fileLength is tested before fileLength − logOffset, so the subtraction cannot
    // wrap.
    if (header.logLength == 0 || header.logLength % kVhdxMegabyte != 0 || header.logOffset % kVhdxMegabyte != 0 ||
        header.logOffset < kVhdxMegabyte || header.logOffset > fileLength ||
        header.logLength > fileLength - header.logOffset)
        return std::string("its log lies outside the file");

    std::vector<uint8_t> bytes(header.logLength);
    if (platform::readFully(*file, header.logOffset, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        return std::string("its log cannot be read");
    const CircularLog log(std::move(bytes));

    // Keyed by log offset, so the walk below finds the entry that starts where the last one ended.
    std::map<uint64_t, Entry> entries;
    // Every sector boundary is tried as an entry start; an entry that wraps past the end is found
    // at its start.
    for (uint64_t at = 0; at < log.size(); at += kSector)
        if (auto entry = decodeEntry(log, at, header.logGuid)) entries.emplace(at, std::move(*entry));

    // The active sequence runs from its head's tail to the head, each entry following the one before with the
    // next sequence number; its head is the newest entry that closes such a run.
    std::vector<const Entry*> heads;
    for (const auto& [at, entry] : entries) heads.push_back(&entry);
    // Newest first, so the first head whose run completes is the newest complete sequence.
    std::sort(heads.begin(), heads.end(), [](const Entry* a, const Entry* b) { return a->sequence > b->sequence; });
    std::vector<const Entry*> active;
    uint64_t steps = 0;
    for (const Entry* head : heads) {
        std::vector<const Entry*> run;
        auto found = entries.find(head->tail);
        // steps is shared by all heads, capping the total work at 2^20; the run-size bound ends a
        // walk that loops.
        while (found != entries.end() && steps++ < kMaxSequenceSteps && run.size() <= entries.size()) {
            const Entry& entry = found->second;
            // A gap ends the walk: with a tail numbered 5, then 6, then 8, the walk stops before
            // 8, so a head numbered 8 is not reached.
            if (!run.empty() && entry.sequence != run.back()->sequence + 1) break;
            run.push_back(&entry);
            if (&entry == head) break;
            found = entries.find((entry.at + entry.length) % log.size());
        }
        // A run counts only if it reached this head; otherwise the next older head is tried.
        if (!run.empty() && run.back() == head) {
            active = std::move(run);
            break;
        }
    }
    if (active.empty()) return std::string("its log holds no complete sequence of entries to replay");

    std::unique_ptr<VhdxReplayedFile> replayed(new VhdxReplayedFile(std::move(file)));
    // The log writes metadata and BAT pages, which lie inside the file: what it may say past the file's end
    // cannot be read anyway, and the file's length keeps bounding every table.
    replayed->length_ = fileLength;
    // Entries apply in sequence order, so a later write replaces an earlier one at the same place.
    for (const Entry* entry : active) {
        for (const Descriptor& descriptor : entry->descriptors) {
            if (descriptor.data) {
                // The page's body comes from the log; its first 8 and last 4 bytes come from the
                // descriptor.
                std::vector<uint8_t> page = log.copy(descriptor.dataAt, kSector);
                std::memcpy(page.data(), descriptor.leading, 8);
                std::memcpy(page.data() + kSector - 4, descriptor.trailing, 4);
                replayed->pages_[descriptor.fileOffset] = std::move(page);
                continue;
            }
            // A zero range that is empty or would wrap past 2^64 is ignored.
            if (descriptor.zeroLength == 0 || descriptor.fileOffset > UINT64_MAX - descriptor.zeroLength) continue;
            uint64_t start = descriptor.fileOffset, end = descriptor.fileOffset + descriptor.zeroLength;
            // Later zeroes clear earlier pages; later pages win over earlier zeroes when read.
            replayed->pages_.erase(replayed->pages_.lower_bound(start), replayed->pages_.lower_bound(end));
            // A range starting at or before start that reaches it absorbs this one: with [0, 8192)
            // held, zeroing [8192, 12288) leaves one range [0, 12288).
            auto next = replayed->zeroed_.upper_bound(start);
            if (next != replayed->zeroed_.begin() && std::prev(next)->second >= start) {
                --next;
                start = next->first;
                end = std::max(end, next->second);
                next = replayed->zeroed_.erase(next);
            }
            // Ranges that start inside the new one or touch its end are absorbed too.
            while (next != replayed->zeroed_.end() && next->first <= end) {
                end = std::max(end, next->second);
                next = replayed->zeroed_.erase(next);
            }
            replayed->zeroed_.emplace(start, end);
        }
        ++replayed->entries_;
    }
    return replayed;
}

// Reads the file up to length_, pads a short read or bytes past the file's current length with
// zeros, then clears the zeroed ranges and copies the pages on top. Returns −1 only when the
// underlying read fails.
int64_t VhdxReplayedFile::readAt(uint64_t offset, void* buffer, size_t size) {
    if (offset >= length_) return 0;
    const uint64_t count = std::min<uint64_t>(size, length_ - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t fileLength = file_->length();
    const uint64_t fromFile = offset < fileLength ? std::min(count, fileLength - offset) : 0;
    if (fromFile != 0) {
        const int64_t got = platform::readFully(*file_, offset, out, fromFile);
        if (got < 0) return -1;
        std::memset(out + got, 0, fromFile - static_cast<uint64_t>(got));
    }
    std::memset(out + fromFile, 0, count - fromFile);

    const uint64_t end = offset + count;
    // Starts at the range beginning at or before offset, since it may reach into the request.
    auto zero = zeroed_.upper_bound(offset);
    if (zero != zeroed_.begin()) --zero;
    for (; zero != zeroed_.end() && zero->first < end; ++zero) {
        const uint64_t from = std::max(zero->first, offset), to = std::min(zero->second, end);
        if (from < to) std::memset(out + (from - offset), 0, to - from);
    }
    // A page is 4096 bytes, so one starting up to 4095 bytes before offset still overlaps: offset
    // 10000 starts the search at 5905 and finds a page at 8192.
    for (auto page = pages_.lower_bound(offset >= kSector ? offset - kSector + 1 : 0);
         page != pages_.end() && page->first < end; ++page) {
        const uint64_t from = std::max(page->first, offset), to = std::min(page->first + kSector, end);
        if (from < to) std::memcpy(out + (from - offset), page->second.data() + (from - page->first), to - from);
    }
    return static_cast<int64_t>(count);
}

std::optional<platform::FileData> VhdxReplayedFile::dataFrom(uint64_t offset) const {
    auto data = file_->dataFrom(offset);
    if (!data || offset >= length_) return std::nullopt;
    // A page the log writes over a hole of the file is data of its own.
    const auto page = pages_.lower_bound(offset >= kSector ? offset - kSector + 1 : 0);
    // Only a page starting before the file's next extent replaces it: with offset 0, file data at
    // 1 MiB and a page at 4096, the result is [4096, 8192).
    if (page != pages_.end() && page->first < data->first && page->first < length_) {
        const uint64_t first = std::max(page->first, offset);
        data = platform::FileData{first, std::min(page->first + kSector, length_) - first};
    }
    return data;
}

}  // namespace vdrec::image
