#include <gtest/gtest.h>

#include "image/image_kind.h"
#include "image/image_messages.h"
#include "image/parallels_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/patched_image.h"

namespace vdrec::image {
namespace {

class ParallelsReaderTest : public test::PatchedImage<ParallelsReader> {
protected:
    void SetUp() override { load("pattern.hdd", "disk.hdd"); }
};

TEST_F(ParallelsReaderTest, TablesSmallerThanTheDiskOrLargerThanTheFileAreRefused) {
    for (const uint32_t entries : {63u, 0x40000000u}) {
        load("pattern.hdd", "disk.hdd");
        test::putLe32(image_, 32, entries);
        EXPECT_FALSE(openPatched()) << entries;
        EXPECT_EQ(sink_.messages().back(), kHeaderTooLargeMessage);
    }
}

TEST_F(ParallelsReaderTest, OtherVersionsAreRefusedByNumber) {
    test::putLe32(image_, 16, 3);
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    EXPECT_NE(sink_.messages().back().find("version 3"), std::string::npos);
}

TEST_F(ParallelsReaderTest, OlderSignatureCountsTableEntriesInSectors) {
    // The same disk with the table in sectors: entry k of 1 MiB clusters becomes k * 2048.
    std::copy_n("WithoutFreeSpace", 16, image_.begin());
    for (size_t k = 0; k < 64; ++k) {
        const size_t at = 64 + k * 4;
        const uint32_t entry = image_[at] | image_[at + 1] << 8 | image_[at + 2] << 16 | uint32_t{image_[at + 3]} << 24;
        test::putLe32(image_, at, entry * 2048);
    }
    ASSERT_TRUE(openPatched());
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    std::vector<uint8_t> disk(raw.size());
    ASSERT_TRUE(reader_->readAt(0, disk.data(), disk.size()));
    EXPECT_EQ(disk, raw);
}

TEST_F(ParallelsReaderTest, ClusterPastTheEndOfTheFileFailsTheRead) {
    test::putLe32(image_, 64 + 8 * 4, 4000);  // the cluster of sectors 16384.. (stamped)
    ASSERT_TRUE(openPatched());
    std::vector<uint8_t> cluster(1 << 20, 0xCC);
    EXPECT_FALSE(reader_->readAt(16384ull * 512, cluster.data(), cluster.size()));
}

// DiskDescriptor.xml as Parallels lays it out, over storages from qemu-img and pattern.raw.
std::string descriptor(const std::string& storages) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<Parallels_disk_image Version=\"1.0\">\n"
           "  <Disk_Parameters>\n    <Disk_size>131072</Disk_size>\n    <Heads>16</Heads>\n  </Disk_Parameters>\n"
           "  <StorageData>\n" +
           storages + "  </StorageData>\n</Parallels_disk_image>\n";
}
std::string storage(uint64_t start, uint64_t end, const std::string& type, const std::string& file) {
    return "    <Storage>\n      <Start>" + std::to_string(start) + "</Start>\n      <End>" + std::to_string(end) +
           "</End>\n      <Blocksize>2048</Blocksize>\n      <Image>\n        <GUID>{5fbaabe3-6958-40ff-92a7-"
           "860e329aab41}</GUID>\n        <Type>" +
           type + "</Type>\n        <File>" + file + "</File>\n      </Image>\n    </Storage>\n";
}

TEST(ParallelsDescriptor, ReadsThePlainOrExpandingStorageItNames) {
    for (const auto& [type, fixture] : {std::pair{"Plain", "pattern.raw"}, std::pair{"Compressed", "pattern.hdd"}}) {
        test::TempDir dir;
        test::writeFile(dir.file("disk.hdd.0.hds"), test::readFile(test::fixture(fixture)));
        const std::string text = descriptor(storage(0, 131072, type, "disk.hdd.0.hds"));
        test::writeFile(dir.file("DiskDescriptor.xml"), std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(detectImageKind(dir.file("DiskDescriptor.xml")), ImageKind::Parallels);
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(ImageKind::Parallels, state, sink);
        ASSERT_TRUE(reader->open(dir.file("DiskDescriptor.xml"))) << type;
        const auto raw = test::readFile(test::fixture("pattern.raw"));
        ASSERT_EQ(state.totalSectors * 512, raw.size());
        std::vector<uint8_t> disk(raw.size());
        ASSERT_TRUE(reader->readAt(0, disk.data(), disk.size()));
        EXPECT_EQ(disk, raw) << type;
    }
}

TEST(ParallelsDescriptor, RefusesWhatItCannotReadWhole) {
    struct Case {
        std::string storages;
        const char* says;
    } cases[] = {
        {storage(0, 131072, "Plain", "missing.hds"), "missing.hds\" named by"},
        {storage(0, 65536, "Plain", "disk.hds"), "do not cover the disk"},
        {storage(0, 131072, "Plain", "disk.hds") + storage(0, 131072, "Plain", "disk.hds"), "out of order"},
        {storage(0, 131072, "Encrypted", "disk.hds"), "type \"Encrypted\""},
        {storage(0, 262144, "Plain", "disk.hds"), "shorter than the disk"},
        // A snapshot adds a second image to the storage.
        {[] {
             std::string text = storage(0, 131072, "Plain", "disk.hds");
             const auto image = text.find("      <Image>");
             return text.insert(text.find("    </Storage>"), text.substr(image, text.find("    </Storage>") - image));
         }(),
         "holds snapshots"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir.file("disk.hds"), test::readFile(test::fixture("pattern.raw")));
        const std::string text = descriptor(c.storages);
        test::writeFile(dir.file("DiskDescriptor.xml"), std::vector<uint8_t>(text.begin(), text.end()));
        WizardState state;
        platform::RecordingSink sink;
        ParallelsReader reader(state, sink);
        EXPECT_FALSE(reader.open(dir.file("DiskDescriptor.xml"))) << c.says;
        EXPECT_TRUE(reader.refused());
        ASSERT_FALSE(sink.messages().empty());
        EXPECT_NE(sink.messages().back().find(c.says), std::string::npos) << sink.messages().back();
    }
}

}  // namespace
}  // namespace vdrec::image
