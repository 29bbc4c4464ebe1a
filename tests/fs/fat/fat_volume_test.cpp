// The FAT16 and FAT32 parser on volumes made by mkfs.fat and filled by mtools (see
// tests/fixtures/make-fat.sh): what is listed, what is saved, and the advanced rebuild.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>

#include "fs/fat/fat_adapter.h"
#include "fs/fat/fat_volume.h"
#include "image/data_ranges.h"
#include "image/image_kind.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/counting_device.h"
#include "support/test_support.h"

namespace vdrec::fs::fat {
namespace {

// Equality skips `entry`, so two scans of the same volume compare equal though their entry refs
// differ.
struct Listed {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string modified, attributes;
    EntryRef entry = kNoEntry;
    bool operator==(const Listed& other) const {
        return folder == other.folder && deleted == other.deleted && size == other.size && modified == other.modified &&
               attributes == other.attributes;
    }
};

// A volume opened from image bytes and scanned in the standard or the advanced mode.
struct ScannedVolume {
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader{state, sink};
    FatVolume parser;
    FatAdapter adapter{parser};

    // formattedDrive is set before attachVolume, and the size text is the image's whole MiB,
    // rounded down.
    ScannedVolume(FatType type, std::vector<uint8_t> bytes, bool formatted = false) : parser(type, sink) {
        const std::string sizeText = std::to_string(bytes.size() >> 20);
        EXPECT_TRUE(reader.openSource("volume.img", std::make_unique<platform::MemorySource>(std::move(bytes))));
        parser.formattedDrive = formatted;
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(reader, 0), vdrec::test::listedBytes(sizeText));
    }
    // The volume as another device presents it, a container image for one.
    ScannedVolume(FatType type, const image::BlockDevice& device) : parser(type, sink) {
        // The size passed is rounded down to whole MiB: a 5.5 MiB device gives 5 MiB of bytes.
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(device, 0), device.size() >> 20 << 20);
    }
    // A failed boot-sector check stops here, so no later stage runs on a volume it rejects.
    bool standard() {
        if (!parser.checkBootSector()) return false;
        parser.loadFat();
        parser.loadRootDirectory();
        parser.walkRootDirectory();
        parser.linkChildren();
        return true;
    }
    void advanced(size_t anchor, int sectorsPerCluster) {
        // Its result is ignored: the images without boot sectors fail it, yet the advanced rebuild
        // must still run.
        parser.checkBootSector();
        parser.findFatAnchors(3);
        // ASSERT inside a void helper returns only from this helper; the calling test goes on.
        ASSERT_TRUE(parser.prepareAdvanced(anchor, sectorsPerCluster));
        parser.scanForCandidates();
        parser.buildFromCandidates();
        parser.linkChildren();
    }
    std::map<std::string, Listed> listing() {
        std::map<std::string, Listed> out;
        std::vector<std::pair<EntryRef, std::string>> pending;
        for (EntryRef entry : adapter.rootLevel()) pending.push_back({entry, ""});
        // The 100000-row cap keeps a cyclic tree from a bad rebuild from looping forever, since
        // each pass round a cycle makes a longer new path.
        while (!pending.empty() && out.size() < 100000) {
            auto [entry, prefix] = pending.back();
            pending.pop_back();
            const std::string path = prefix + adapter.name(entry);
            const ListTexts texts = adapter.listTexts(entry);
            out[path] = {adapter.isFolder(entry), adapter.isDeleted(entry, false),
                         adapter.dataSize(entry), texts.modified,
                         texts.attributes,        entry};
            for (EntryRef child = adapter.firstChild(entry); child != kNoEntry; child = adapter.nextSibling(child))
                pending.push_back({child, path + "/"});
        }
        return out;
    }
};

std::vector<uint8_t> image(const std::string& name) { return test::readFile(test::fixture(name)); }

// "TAG line 00001\n" ... as the fixture script writes its text files.
std::string numberedLines(const std::string& tag, int first, int last) {
    std::string text;
    char line[16];
    for (int k = first; k <= last; ++k) {
        std::snprintf(line, sizeof line, " line %05d\n", k);
        text += tag + line;
    }
    return text;
}

std::string fileText(const std::string& path) {
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs each TEST_P on both FAT types; fixtureName gives names such as "fat16.img" or
// "fat32-noboot.img".
class FatVolumeTest : public ::testing::TestWithParam<FatType> {
protected:
    std::string fixtureName(const std::string& variant = "") const {
        return std::string(GetParam() == FatType::Fat16 ? "fat16" : "fat32") + variant + ".img";
    }
};

INSTANTIATE_TEST_SUITE_P(Fat16AndFat32, FatVolumeTest, ::testing::Values(FatType::Fat16, FatType::Fat32),
                         [](const auto& info) { return info.param == FatType::Fat16 ? "Fat16" : "Fat32"; });

TEST_P(FatVolumeTest, ListsFoldersLongerThan21ClustersWhole) {
    ScannedVolume volume(GetParam(), image(fixtureName()));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    size_t logs = 0, archive = 0;
    for (const auto& [path, entry] : listed) {
        // rfind with position 0 tests whether the path starts with the prefix.
        if (path.rfind("Logs/log-", 0) == 0 && !entry.deleted) ++logs;
        if (path.rfind("Docs/Archive/Archived item ", 0) == 0 && !entry.deleted) ++archive;
    }
    EXPECT_EQ(logs, 400u);
    EXPECT_EQ(archive, 150u);
    ASSERT_TRUE(listed.count("Logs/log-0400.txt"));
    EXPECT_EQ(listed.at("Logs/log-0400.txt").size, 21u);  // "log entry 400 of 400\n"
}

TEST_P(FatVolumeTest, ShowsRootFilesAndFoldersWhateverTheirAttributes) {
    ScannedVolume volume(GetParam(), image(fixtureName()));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    // Attribute text puts a dash and letter for each set flag, in R, H, S, A order; a file with
    // none of them shows "".
    const struct {
        const char* path;
        bool folder;
        const char* attributes;
    } cases[] = {{"HIDDEN.TXT", false, "-H-A"},
                 {"READONLY.TXT", false, "-R-A"},
                 {"SYSTEM.SYS", false, "-S-A"},
                 {"NOARCH.TXT", false, ""},
                 {"RONOARCH.TXT", false, "-R"},
                 {"ALLATTR.TXT", false, "-R-H-S-A"},
                 {"Hidden Folder", true, "-H"},
                 {"RO-DIR", true, "-R"},
                 {"SYSDIR", true, "-S"},
                 {"RHDIR", true, "-R-H"},
                 {"System Volume Information", true, "-H-S"},
                 {"Hidden Folder/inside.txt", false, "-A"},
                 {"Docs/Private/secret.txt", false, "-R-H-A"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(listed.count(c.path)) << c.path;
        EXPECT_EQ(listed.at(c.path).folder, c.folder) << c.path;
        EXPECT_EQ(listed.at(c.path).attributes, c.attributes) << c.path;
    }
}

TEST_P(FatVolumeTest, ListsLongNamesUpTo255CharactersAndDeletedEntries) {
    ScannedVolume volume(GetParam(), image(fixtureName()));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    size_t longNames = 0;
    for (const auto& [path, entry] : listed)
        if (path.rfind("name-of-exactly-", 0) == 0) {
            // The prefix "name-of-exactly-" is 16 characters, so the next three digits give the
            // name's whole length, prefix included.
            const size_t length = std::stoul(path.substr(16, 3));
            EXPECT_EQ(path.size(), length) << path;
            ++longNames;
        }
    EXPECT_EQ(longNames, 3u);  // 130, 131 and 255 characters
    for (const char* deleted : {"Deleted Long Name File.txt", "Old Stuff", "Old Stuff/Older/\xEF\xBF\xA5LD2.TXT"}) {
        ASSERT_TRUE(listed.count(deleted)) << deleted;
        EXPECT_TRUE(listed.at(deleted).deleted) << deleted;
    }
    EXPECT_FALSE(listed.at("README.TXT").deleted);
    // Modified text is month/day/year, two spaces, then 12-hour time with AM or PM.
    EXPECT_EQ(listed.at("readme.md").modified, "02/01/2023  12:00 PM");  // noon
    EXPECT_EQ(listed.at("Mixed Case Name.txt").modified, "02/02/2023  01:14 PM");
}

TEST_P(FatVolumeTest, AVolumeNamedMsdosListsLikeOneNamedByMkfsFat) {
    ScannedVolume made(GetParam(), image(fixtureName()));
    ScannedVolume windows(GetParam(), image(fixtureName("-msdos")));
    ASSERT_TRUE(made.standard());
    ASSERT_TRUE(windows.standard());
    // The maps compare through Listed's equality, which ignores the entry refs of two separate
    // scans.
    EXPECT_EQ(made.listing(), windows.listing());
}

TEST_P(FatVolumeTest, SavesLiveAndDeletedFilesWithTheirBytesAndModificationTime) {
    ScannedVolume volume(GetParam(), image(fixtureName()));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    test::TempDir out;
    const struct {
        const char* path;
        std::string content;
        int64_t modified;  // seconds since 1970, UTC
    } cases[] = {
        {"README.TXT", numberedLines("README", 1, 20), 1673771400},
        {"multi-cluster.txt", numberedLines("multi-cluster", 1, 1000), 1675573504},
        {"Docs/Reports/index.txt", "Reports index: q1.txt, Q2.TXT\n", 1719856800},
        {"empty.txt", "", 1675382400},
        // Deleted: the chain is gone, the clusters after the first still hold the data.
        {"Deleted Long Name File.txt", numberedLines("Deleted Long Name File", 1, 300), 1696154402},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(listed.count(c.path)) << c.path;
        const std::string destination = out.file(std::to_string(listed.at(c.path).entry));
        const CopyResult result = volume.adapter.saveFile(listed.at(c.path).entry, destination);
        EXPECT_EQ(result.status, CopyStatus::Ok) << c.path;
        EXPECT_EQ(fileText(destination), c.content) << c.path;
        // st_mtime is compared as seconds, so the save must set the file's modification time, not
        // just write its bytes.
        struct stat info {};
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, c.modified) << c.path;
    }
}

TEST_P(FatVolumeTest, AdvancedModeOnAVolumeWithoutBootSectorsListsTheStandardTree) {
    ScannedVolume intact(GetParam(), image(fixtureName()));
    ASSERT_TRUE(intact.standard());
    ScannedVolume damaged(GetParam(), image(fixtureName("-noboot")));
    // The image without boot sectors must fail the standard check, or the advanced path would not
    // be what is tested.
    EXPECT_FALSE(damaged.parser.checkBootSector());
    damaged.advanced(0, 1);
    EXPECT_EQ(damaged.listing(), intact.listing());
    // At least two anchors are needed for the rebuild from index 1 below.
    ASSERT_GE(damaged.parser.anchors().size(), 2u);
    // The second anchor is the second FAT copy: it rebuilds the same tree.
    ScannedVolume fromCopy(GetParam(), image(fixtureName("-noboot")));
    fromCopy.advanced(1, 1);
    EXPECT_EQ(fromCopy.listing(), intact.listing());
}

// The volume without boot sectors as a qcow2 image that leaves its clusters of zeros unallocated:
// the FAT-copy search, the search for the data area and the scan of it read only the data, and
// find what the scans of every byte find.
TEST_P(FatVolumeTest, AdvancedModeOnAThinContainerReadsOnlyTheDataAndFindsTheSame) {
    ScannedVolume dense(GetParam(), image(fixtureName("-noboot")));
    dense.advanced(0, 1);

    image::WizardState state;
    platform::RecordingSink sink;
    auto container = image::makeReader(image::ImageKind::Qcow2, state, sink);
    const std::string name = fixtureName("-noboot");
    ASSERT_TRUE(container->open(test::fixture(name.substr(0, name.size() - 4) + ".qcow2")));
    // Counts the bytes the qcow2 container holds as data; asserting under a quarter of its size
    // keeps the read bound below meaningful.
    const uint64_t data = image::dataBytes(*container, 0, UINT64_MAX);
    ASSERT_LT(data, container->size() / 4);
    // Wraps the container and counts every byte read through it, which the last check uses.
    const test::CountingDevice counting(*container);
    ScannedVolume thin(GetParam(), counting);
    thin.advanced(0, 1);

    // Anchors must match one by one in count and offset, not just give the same listing.
    ASSERT_EQ(thin.parser.anchors().size(), dense.parser.anchors().size());
    for (size_t k = 0; k < dense.parser.anchors().size(); ++k)
        EXPECT_EQ(thin.parser.anchors()[k].offset, dense.parser.anchors()[k].offset);
    EXPECT_EQ(thin.listing(), dense.listing());
    // The searches and the scan read the data once each; the walks read the few folders again.
    EXPECT_LT(counting.bytesRead, 4 * data);
}

// Formatted mode reads each folder's first cluster only.
TEST_P(FatVolumeTest, FormattedDriveReadsEveryFolderOneClusterLong) {
    ScannedVolume volume(GetParam(), image(fixtureName()), true);
    ASSERT_TRUE(volume.standard());
    // 512-byte clusters hold 16 slots; a folder's first two are "." and "..". FAT16's root is
    // a fixed area, FAT32's a cluster chain like any folder.
    std::map<std::string, size_t> children;
    for (const auto& [path, entry] : volume.listing()) {
        const auto slash = path.rfind('/');
        ++children[slash == std::string::npos ? "" : path.substr(0, slash)];
    }
    for (const auto& [folder, count] : children) {
        if (!folder.empty()) {
            // 16 slots less "." and ".." leaves at most 14 children per folder.
            EXPECT_LE(count, 14u) << folder;
        }
    }
    if (GetParam() == FatType::Fat32) {
        EXPECT_LE(children[""], 16u);
    } else {
        // The FAT16 root is a fixed area, so more than 16 entries still show, while Logs stops at
        // the 14 of its first cluster.
        EXPECT_GT(children[""], 16u);
        EXPECT_EQ(children["Logs"], 14u);
    }
}

TEST_P(FatVolumeTest, AFileWhoseFirstClusterLiesOutsideTheVolumeIsNotWritten) {
    std::vector<uint8_t> bytes = image(fixtureName());
    ScannedVolume probe(GetParam(), bytes);
    ASSERT_TRUE(probe.standard());
    // slotOffset is the byte offset of README.TXT's 32-byte directory slot in the image.
    const FatEntry& readme = probe.parser.entry(static_cast<size_t>(probe.listing().at("README.TXT").entry));
    for (uint32_t cluster : {0u, 1u, 0x0FFFFFF0u}) {
        std::vector<uint8_t> patched = bytes;
        // Per the FAT layout, bytes 20-21 hold the first cluster's high 16 bits and 26-27 the low
        // 16, little-endian: 0x0FFFFFF0 writes 0xFF, 0x0F, 0xF0, 0xFF.
        patched[readme.slotOffset + 20] = (cluster >> 16) & 0xFF;
        patched[readme.slotOffset + 21] = cluster >> 24;
        patched[readme.slotOffset + 26] = cluster & 0xFF;
        patched[readme.slotOffset + 27] = (cluster >> 8) & 0xFF;
        // Each patched copy is scanned anew, so one bad cluster value cannot change the next case.
        ScannedVolume volume(GetParam(), patched);
        ASSERT_TRUE(volume.standard());
        test::TempDir out;
        const CopyResult result = volume.adapter.saveFile(volume.listing().at("README.TXT").entry, out.file("r"));
        EXPECT_EQ(result.status, CopyStatus::Failed) << cluster;
        struct stat info {};
        // A failed save must leave no file behind, not an empty or partial one.
        EXPECT_NE(::stat(out.file("r").c_str(), &info), 0) << cluster;
    }
}

// Each parser reads a fixture of the other type, and the boot-sector check must reject it.
TEST(FatVolume, RefusesABootSectorOfTheOtherFatType) {
    ScannedVolume fat16AsFat32(FatType::Fat32, image("fat16.img"));
    EXPECT_FALSE(fat16AsFat32.standard());
    ScannedVolume fat32AsFat16(FatType::Fat16, image("fat32.img"));
    EXPECT_FALSE(fat32AsFat16.standard());
}

// fat16-around.img, fat32-around.img (tests/fixtures/make-deleted-around.sh): AROUND.TXT was
// written into the clusters of two deleted files on either side of LIVE.TXT, then deleted;
// OLD.TXT was deleted and NEW.TXT took its clusters.
TEST_P(FatVolumeTest, DeletedFilesAreReadFromTheFreeClustersAroundLiveOnesAndNeverFromAnotherFile) {
    ScannedVolume volume(GetParam(), image(fixtureName("-around")));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    const std::string around = "\xEF\xBF\xA5ROUND.TXT", old = "\xEF\xBF\xA5LD.TXT";
    ASSERT_TRUE(listed.count(around) && listed.count(old) && listed.count("LIVE.TXT"));
    test::TempDir out;

    const EntryRef aroundEntry = listed.at(around).entry;
    // FreeClusters means the data was gathered from free clusters, skipping those a live file
    // holds.
    EXPECT_EQ(volume.adapter.notes(aroundEntry).recovery, DataRecovery::FreeClusters);
    const std::string aroundSaved = out.file("around");
    EXPECT_EQ(volume.adapter.saveFile(aroundEntry, aroundSaved).status, CopyStatus::Ok);
    EXPECT_EQ(test::sha256(aroundSaved), "834a0de89da47bcb61493070dd0ba181cefe32a5f3773b85304e1965544a2e63");

    // Its first cluster is NEW.TXT's now: nothing is written, and the listing says why.
    const EntryRef oldEntry = listed.at(old).entry;
    // An overwritten first cluster gives no recovery method, so saving writes nothing.
    EXPECT_TRUE(volume.adapter.notes(oldEntry).overwritten);
    EXPECT_EQ(volume.adapter.notes(oldEntry).recovery, DataRecovery::None);
    const std::string oldSaved = out.file("old");
    EXPECT_EQ(volume.adapter.saveFile(oldEntry, oldSaved).status, CopyStatus::NoData);
    struct stat info {};
    EXPECT_NE(::stat(oldSaved.c_str(), &info), 0);
    // readData agrees with saveFile: no bytes at all, even with a 1 MiB limit.
    EXPECT_FALSE(volume.adapter.readData(oldEntry, 1 << 20).has_value());

    // A live file's chain is no guess.
    const EntryNotes live = volume.adapter.notes(listed.at("LIVE.TXT").entry);
    EXPECT_EQ(live.recovery, DataRecovery::None);
    EXPECT_FALSE(live.overwritten);
    const std::string liveSaved = out.file("live");
    EXPECT_EQ(volume.adapter.saveFile(listed.at("LIVE.TXT").entry, liveSaved).status, CopyStatus::Ok);
    EXPECT_EQ(test::sha256(liveSaved), "667a8d7dea8a40ab6a47ce9471990b5a9b0a0abb8331726770e48b00793e9061");
}

TEST_P(FatVolumeTest, DeletedFilesOnAFormattedDriveAreReadAsConsecutiveClusters) {
    ScannedVolume volume(GetParam(), image(fixtureName("-around")), true);
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    const EntryRef around = listed.at("\xEF\xBF\xA5ROUND.TXT").entry;
    // On a formatted drive the same deleted file is read as consecutive clusters from its first.
    EXPECT_EQ(volume.adapter.notes(around).recovery, DataRecovery::Contiguous);
    // The clusters after its first run through LIVE.TXT's: not the file, and not called so.
    const auto data = volume.adapter.readData(around, 1 << 20);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 3996u);
}

}  // namespace
}  // namespace vdrec::fs::fat
