// LVM2 in the standard scan (tests/fixtures/make-lvm.sh: two physical volumes in MBR
// partitions, one volume group with a linear, a striped and a two-segment logical volume) and
// the metadata text's decoding.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"
#include "volumes/logical_volume_device.h"
#include "volumes/lvm_metadata.h"
#include "volumes/volume_test_support.h"

namespace vdrec::volumes {
namespace {

// Opens the image, runs the partition-table scan into records, and copies the sink's messages into
// seen when given, since disk and its sink end with this function. It uses EXPECT_TRUE because
// ASSERT_TRUE can only be used in functions returning void.
std::vector<VolumeEntry> scanDisk(const std::string& path, platform::RecordingSink* seen = nullptr) {
    OpenedDisk disk(path);
    EXPECT_TRUE(disk.opened);
    Partition partition(disk.state, disk.sink);
    std::vector<VolumeEntry> records;
    partition.scanTables(disk.reader, records);
    if (seen != nullptr)
        for (const auto& m : disk.sink.messages()) seen->message(m);
    return records;
}

// Names in record order; rows of physical volumes have empty names.
std::vector<std::string> names(const std::vector<VolumeEntry>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.name);
    return out;
}

TEST(LogicalVolumes, EachIsListedUnderItsPhysicalVolumesPartitionByWhatItHolds) {
    platform::RecordingSink seen;
    // Physical volumes appear at their partition's start, and their logical volumes follow the
    // first of them. The linear volume's first extent is at 2048 + 2048 = 4096; its 4 MiB are 8192
    // sectors, four extents, and the striped volume's first extent lies four extents later, at
    // 12288.
    const auto records = scanDisk(test::fixture("lvm.img"), &seen);
    // Start sectors show where each volume's first extent lies: pe_start 2048 of the physical
    // volume at 2048, extents of 2048 sectors.
    const std::vector<Expected> expected = {{"LVM2", "10   MB", 2048},
                                            {"extX", "4   MB", 4096},
                                            {"FAT16", "4   MB", 12288},
                                            {"extX", "4   MB", 16384},
                                            {"LVM2", "12   MB", 22528}};
    EXPECT_EQ(summary(records), expected);
    EXPECT_EQ(names(records), (std::vector<std::string>{"", "vgdata/linear", "vgdata/striped", "vgdata/twoseg", ""}));
    // Each logical volume gets a device of 4 MiB, 8192 sectors, and the labels of the three
    // logical volumes read 1, 2 and 3 in order.
    for (size_t k = 1; k <= 3; ++k) {
        ASSERT_NE(records[k].device, nullptr);
        EXPECT_EQ(records[k].device->size(), 4u << 20);
        EXPECT_EQ(records[k].sectorCount, 8192u);
        EXPECT_EQ(records[k].label, std::to_string(k));
    }
    // With both physical volumes present, nothing is reported.
    EXPECT_TRUE(seen.messages().empty());
}

TEST(LogicalVolumes, AMissingPhysicalVolumeIsNamedAndTheVolumesThatNeedItAreIncomplete) {
    auto image = test::readFile(test::fixture("lvm.img"));
    // Sector 1 of the second physical volume's partition holds its label; zeroing it makes that
    // volume unknown to the scan.
    std::fill_n(image.begin() + (22528 + 1) * 512, 512, 0);  // the second volume's label
    test::TempDir dir;
    test::writeFile(dir.file("lvm.img"), image);
    platform::RecordingSink seen;
    const auto records = scanDisk(dir.file("lvm.img"), &seen);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1].fileSystem, "extX");  // all on the first physical volume
    // The striped and two-segment volumes also need the second physical volume, so they get no
    // device, and a single message names the missing volume and its group.
    EXPECT_EQ(records[2].fileSystem, "LVM2 incomplete");
    EXPECT_EQ(records[3].fileSystem, "LVM2 incomplete");
    EXPECT_EQ(records[2].device, nullptr);
    EXPECT_EQ(seen.messages(), (std::vector<std::string>{
                                   "Physical volume 4c564d-3270-7630-3100-0000-0000-000000 of volume group vgdata is missing."}));
}

TEST(LogicalVolumes, AWholeDiskThatIsAPhysicalVolumeListsItsVolumes) {
    // The first physical volume alone, as a disk of its own: no table, the label in sector 1.
    const auto image = test::readFile(test::fixture("lvm.img"));
    test::TempDir dir;
    // Bytes from sector 2048 to 22528 are the first physical volume's 20480 sectors (10 MiB), so
    // every start moves down by 2048: 4096 becomes 2048, 12288 becomes 10240 and 16384 becomes
    // 14336. The two volumes that also use the second physical volume become incomplete, and one
    // missing-volume message results.
    test::writeFile(dir.file("pv.img"), std::vector<uint8_t>(image.begin() + 2048 * 512, image.begin() + 22528 * 512));
    platform::RecordingSink seen;
    const auto records = scanDisk(dir.file("pv.img"), &seen);
    const std::vector<Expected> expected = {{"LVM2", "10   MB", 0},
                                            {"extX", "4   MB", 2048},
                                            {"LVM2 incomplete", "4   MB", 10240},
                                            {"LVM2 incomplete", "4   MB", 14336}};
    EXPECT_EQ(summary(records), expected);
    EXPECT_EQ(seen.messages().size(), 1u);
}

TEST(LogicalVolumes, UnreadableMetadataIsReportedNotListedAsAnEmptyGroup) {
    auto image = test::readFile(test::fixture("lvm.img"));
    // Both metadata areas' headers (at byte 4096 of each physical volume) damaged.
    image[2048 * 512 + 4096 + 8] ^= 0xFF;
    image[22528 * 512 + 4096 + 8] ^= 0xFF;
    test::TempDir dir;
    test::writeFile(dir.file("lvm.img"), image);
    platform::RecordingSink seen;
    const auto records = scanDisk(dir.file("lvm.img"), &seen);
    const std::vector<Expected> expected = {{"LVM2", "10   MB", 2048}, {"LVM2", "12   MB", 22528}};
    EXPECT_EQ(summary(records), expected);
    EXPECT_EQ(seen.messages(),
              (std::vector<std::string>{
                  "The LVM2 metadata of physical volume 4c564d-3270-7630-3000-0000-0000-000000 cannot be read.",
                  "The LVM2 metadata of physical volume 4c564d-3270-7630-3100-0000-0000-000000 cannot be read."}));
}

TEST(LogicalVolumes, ADamagedLabelCrcIsNoPhysicalVolume) {
    auto image = test::readFile(test::fixture("lvm.img"));
    // Sector 1 of the first physical volume holds the label; once its CRC fails, the partition's
    // content is reported as Unknown.
    image[(2048 + 1) * 512 + 100] ^= 0x01;  // inside the CRC's span of the first label
    test::TempDir dir;
    test::writeFile(dir.file("lvm.img"), image);
    const auto records = scanDisk(dir.file("lvm.img"));
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].fileSystem, "Unknown");
}

// A volume group's text as lvcreate writes it, with `segments` as the one logical volume's body.
std::string groupText(const std::string& segments) {
    // extent_size 8 and pe_start 16 are in sectors, and pv0 holds 100 extents. The trailing
    // comment and the top-level contents and version keys are passed over by the parser, as the
    // tests below that expect a group show.
    return "vg {\nid = \"x\"\nseqno = 4\nextent_size = 8\n"
           "physical_volumes {\npv0 {\nid = \"aaaaaa-bbbb-cccc-dddd-eeee-ffff-gggggg\"\npe_start = 16\npe_count = 100\n}\n}\n"
           "logical_volumes {\nlv {\nstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\n" +
           segments + "}\n}\n}\n# comment\ncontents = \"Text Format Volume Group\"\nversion = 1\n";
}

TEST(LvmMetadata, SegmentTypesOtherThanStripedAreRefusedByName) {
    const struct {
        const char* type;
        const char* refusal;
    } cases[] = {{"thin-pool", "thin-pool"}, {"thin", "thin"}, {"raid1", "raid1"}, {"mirror", "mirror"},
                 {"striped", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // In each case, one segment of 2 extents on pv0 from extent 0 differs only in its type.
        const auto group = parseVolumeGroup(groupText(std::string("segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"") +
                                                      c.type + "\"\nstripe_count = 1\nstripes = [\n\"pv0\", 0\n]\n}\n"));
        ASSERT_TRUE(group.has_value());
        // The UUID is kept with its dashes removed.
        EXPECT_EQ(group->physicalVolumes[0].uuid, "aaaaaabbbbccccddddeeeeffffgggggg");
        ASSERT_EQ(group->logicalVolumes.size(), 1u);
        // One empty DeviceSlice stands for pv0. A striped segment gets as far as the missing
        // device and comes back incomplete, naming pv0's UUID. Every other type is refused by its
        // own name, although the device is missing there too.
        const auto build = buildLogicalVolume(*group, group->logicalVolumes[0], {image::DeviceSlice()});
        if (*c.refusal == 0) {
            EXPECT_EQ(build.refusal, "incomplete");  // no device was given for pv0
            EXPECT_EQ(build.missingVolumes, std::vector<std::string>{"aaaaaabbbbccccddddeeeeffffgggggg"});
        } else {
            EXPECT_EQ(build.refusal, c.refusal);
        }
    }
}

TEST(LvmMetadata, MalformedOrImplausibleTextIsRefused) {
    // Twenty unclosed opening braces follow a key. The other cases are empty text, an unclosed
    // group or string, a nested list as a value, a group with no extent size, and a stripe list
    // whose volume name has no extent number.
    const std::string nested(20, '{');
    const std::string cases[] = {
        "",
        "vg {",
        "vg { id = \"open }",
        "vg { physical_volumes { } extent_size = [ [ 1 ] ] }",
        "vg { physical_volumes { } }",  // no extent size
        "a " + nested,
        groupText("segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripes = [ \"pv0\" ]\n}\n"),
    };
    for (const auto& text : cases) EXPECT_FALSE(parseVolumeGroup(text).has_value()) << text;
}

TEST(LvmMetadata, StripesAndSegmentsThatDoNotAddUpAreDamaged) {
    const std::string cases[] = {
        // A gap: the volume's first segment does not start at extent 0.
        "segment1 {\nstart_extent = 1\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\nstripes = [ \"pv0\", 0 ]\n}\n",
        // Past the physical volume's 100 extents.
        "segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\nstripes = [ \"pv0\", 99 ]\n}\n",
        // An unknown physical volume.
        "segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\nstripes = [ \"pv7\", 0 ]\n}\n",
        // Three extents over two stripes, and a stripe size of 0.
        "segment1 {\nstart_extent = 0\nextent_count = 3\ntype = \"striped\"\nstripe_size = 2\nstripes = [ \"pv0\", 0, \"pv0\", 50 ]\n}\n",
        "segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_size = 0\nstripes = [ \"pv0\", 0, \"pv0\", 50 ]\n}\n",
    };
    for (const auto& segment : cases) {
        const auto group = parseVolumeGroup(groupText(segment));
        ASSERT_TRUE(group.has_value()) << segment;
        // Each text parses, so the refusal comes from building: the result is damaged, with no
        // device.
        const auto build = buildLogicalVolume(*group, group->logicalVolumes[0], {image::DeviceSlice()});
        EXPECT_EQ(build.refusal, "damaged") << segment;
        EXPECT_EQ(build.device, nullptr);
    }
}

}  // namespace
}  // namespace vdrec::volumes
