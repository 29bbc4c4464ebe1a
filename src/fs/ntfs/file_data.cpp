// Saving one file, reading small files into memory, and the list texts of an entry.

#include <algorithm>
#include <cstring>

#include "fs/file_copier.h"
#include "fs/ntfs/ntfs_volume.h"
#include "platform/file_times.h"
#include "platform/text_format.h"

namespace vdrec::fs::ntfs {

namespace {

// Each set flag appends a dash and one letter, in the table's order: flags 0x21 give "-R-A".
void appendAttributeLetters(std::string& text, uint32_t flags) {
    static constexpr struct {
        uint32_t bit;
        const char* letters;
    } kLetters[] = {{0x0001, "-R"}, {0x0002, "-H"}, {0x0200, "-S"}, {0x0020, "-A"}, {0x0800, "-C"}, {0x4000, "-E"}};
    for (const auto& letter : kLetters)
        if (flags & letter.bit) text.append(letter.letters, 2);
}

// 0 is the FILETIME of a time never set (formatters leave the MFT's own record so), and the
// count is signed: neither names a time, and neither is shown or saved as one (1601, which
// Linux file systems clamp to 1901).
bool validFileTime(uint64_t fileTime) { return fileTime != 0 && fileTime <= INT64_MAX; }

void appendTime(std::string& text, uint64_t fileTime) {
    // A time that is not valid is shown as its raw number.
    if (validFileTime(fileTime)) platform::appendListTimeText(text, platform::fromFileTime(fileTime), fileTime);
    else text += std::to_string(fileTime);
}

void appendTimes(ListTexts& texts, uint64_t created, uint64_t accessed, uint64_t modified) {
    appendTime(texts.created, created);
    appendTime(texts.accessed, accessed);
    appendTime(texts.modified, modified);
}

// Saved files get only times the volume really recorded.
std::optional<platform::UnixTime> savedTime(uint64_t fileTime) {
    if (!validFileTime(fileTime)) return std::nullopt;
    return platform::fromFileTime(fileTime);
}

}  // namespace

// Named streams are always read from the record. The unnamed stream uses the size cached during
// parsing when there is one, else reads the record. A missing stream has size 0.
uint64_t NtfsVolume::dataSize(int64_t index) {
    if (const std::string_view stream = streamName(index); !stream.empty()) {
        const DataStream data = readDataStream(recordIndex(index), nullptr, stream);
        return data.present ? data.outputLength(geometry().clusterBytes) : 0;
    }
    index = recordIndex(index);
    if (index >= 0 && static_cast<uint64_t>(index) < entries_.size() && entries_[index].sizeCached)
        return entries_[index].dataSize;
    const DataStream stream = readDataStream(index);
    return stream.present ? stream.outputLength(geometry().clusterBytes) : 0;
}

std::string NtfsVolume::sizeText(int64_t index) { return formatSize(dataSize(index)); }

TimesAndAttributes NtfsVolume::timesAndAttributes(int64_t index) {
    ListTexts texts;
    fillTimesAndAttributes(index, texts);
    return {std::move(texts.created), std::move(texts.accessed), std::move(texts.modified), std::move(texts.attributes)};
}

// All four texts are cleared first, so an entry with no record offset, or out of range, shows
// blanks.
void NtfsVolume::fillTimesAndAttributes(int64_t index, ListTexts& texts) {
    texts.created.clear();
    texts.accessed.clear();
    texts.modified.clear();
    texts.attributes.clear();
    index = recordIndex(index);
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return;
    if (entries_[index].recordOffset == kNoRecordOffset) return;
    if (entries_[index].timesCached) {
        const NtfsEntry& entry = entries_[index];
        if (entry.cachedHasTimes) appendTimes(texts, entry.creationTime, entry.accessTime, entry.modificationTime);
        // Only the low 16 bits of the attributes have letters.
        if (entry.cachedHasAttributes) appendAttributeLetters(texts.attributes, entry.fileAttributes & 0xFFFF);
        return;
    }
    auto record = std::make_unique<MftRecord>();
    readRecord(entries_[index].recordOffset, *record);
    // Each later $STANDARD_INFORMATION or $FILE_NAME clears and replaces the earlier text, so the
    // last one in the record is shown.
    for (const AttributeHeader& attribute : *record) {
        if (const auto info = decodeStandardInformation(*record, attribute)) {
            texts.created.clear();
            texts.accessed.clear();
            texts.modified.clear();
            appendTimes(texts, info->creationTime, info->accessTime, info->modificationTime);
        }
        if (const auto fileName = decodeFileName(*record, attribute)) {
            texts.attributes.clear();
            appendAttributeLetters(texts.attributes, fileName->fileAttributes & 0xFFFF);
        }
    }
}

// Out-of-range or nameless entries and a detached volume give the default result without a
// message.
CopyResult NtfsVolume::saveFile(int64_t index, const std::string& destinationPath) {
    CopyResult result;
    if (!volume_.attached() || index < 0 || static_cast<uint64_t>(index) >= entries_.size() || !entries_[index].hasName)
        return result;
    const int64_t record = recordIndex(index);
    const std::string_view named = streamName(index);
    // Runs kept while parsing spare reading the record again; they were taken from a FILE record.
    std::optional<DataStream> kept = named.empty() ? keptDataStream(record) : std::nullopt;
    // A kept stream came from a FILE record, so only a fresh read needs its header checked.
    bool recordIsFile = kept.has_value();
    const DataStream stream = kept ? std::move(*kept) : readDataStream(record, &recordIsFile, named);
    if (!recordIsFile) {
        sink_.message("Not a valid entry...");
        return result;
    }
    if (entries_[index].isFolder()) {
        sink_.message(platform::format("This is  %s directory .Please specify file names ", std::string(name(index)).c_str()));
        return result;
    }
    // A record without a data attribute gives an empty file.
    FileMap map = stream.present ? mapDataStream(volume_, geometry(), stream) : FileMap{};
    // Linux offers no way to set the creation time.
    if (const auto times = recordedTimes(record)) {
        map.accessed = savedTime(times->first);
        map.modified = savedTime(times->second);
    }
    return copyFile(volume_, map, destinationPath, sink_);
}

// The cached times are used when present; otherwise the record's first $STANDARD_INFORMATION gives
// them. The pair is (access, modification).
std::optional<std::pair<uint64_t, uint64_t>> NtfsVolume::recordedTimes(int64_t record) {
    const NtfsEntry& entry = entries_[record];
    if (entry.timesCached) {
        if (!entry.cachedHasTimes) return std::nullopt;
        return std::pair{entry.accessTime, entry.modificationTime};
    }
    auto decoded = std::make_unique<MftRecord>();
    readRecord(entry.recordOffset, *decoded);
    for (const AttributeHeader& attribute : *decoded)
        if (const auto info = decodeStandardInformation(*decoded, attribute))
            return std::pair{info->accessTime, info->modificationTime};
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> NtfsVolume::readData(int64_t index, size_t maxBytes) {
    if (!volume_.attached()) return std::nullopt;
    bool recordIsFile = false;
    const DataStream stream = readDataStream(recordIndex(index), &recordIsFile, streamName(index));
    // Folders and records that are not FILE records give nullopt.
    if (!recordIsFile || entries_[index].isFolder()) return std::nullopt;
    if (!stream.present) return std::vector<uint8_t>{};
    // A stream longer than `maxBytes` gives nullopt rather than a truncated read.
    if (stream.outputLength(geometry().clusterBytes) > maxBytes) return std::nullopt;
    return readFileData(volume_, mapDataStream(volume_, geometry(), stream), maxBytes);
}

}  // namespace vdrec::fs::ntfs
