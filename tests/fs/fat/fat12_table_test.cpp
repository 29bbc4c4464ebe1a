// FAT12 chains: 12-bit entries packed two to three bytes, their end and bad marks.

#include <gtest/gtest.h>

#include <vector>

#include "fs/fat/fat_table.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"

namespace vdrec::fs::fat {
namespace {

// A FAT12 table of `entries` as a FAT12 volume lays them out: an even cluster in the low 12 bits
// of the 16-bit word at cluster * 3 / 2, an odd one in the high 12.
struct Fat12OnDisk {
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader{state, sink};
    FatTable table;
    explicit Fat12OnDisk(const std::vector<uint32_t>& entries, uint64_t lastCluster = 4000) {
        std::vector<uint8_t> bytes((entries.size() * 3 / 2 + 512) / 512 * 512 + 512, 0);
        for (size_t k = 0; k < entries.size(); ++k) {
            const size_t at = k * 3 / 2;
            if (k % 2 == 0) {
                bytes[at] = static_cast<uint8_t>(entries[k]);
                bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & 0xF0) | ((entries[k] >> 8) & 0x0F));
            } else {
                bytes[at] = static_cast<uint8_t>((bytes[at] & 0x0F) | ((entries[k] << 4) & 0xF0));
                bytes[at + 1] = static_cast<uint8_t>(entries[k] >> 4);
            }
        }
        const uint64_t tableBytes = (entries.size() * 3 + 1) / 2;
        EXPECT_TRUE(reader.openSource("fat.img", std::make_unique<platform::MemorySource>(bytes)));
        table.attach(image::DeviceSlice::toEnd(reader, 0), FatType::Fat12, 0, tableBytes, lastCluster);
    }
};

std::vector<uint64_t> chain(const FatTable& table, uint64_t first) {
    std::vector<uint64_t> clusters;
    for (std::optional<uint64_t> c = first; c && clusters.size() < 64; c = table.next(*c)) clusters.push_back(*c);
    return clusters;
}

TEST(Fat12Table, EntriesAtEvenAndOddClustersUnpackFromTheirByteTriples) {
    // 2 -> 3 -> 5 -> 4 -> 7 -> end: every step crosses between the low and high halves.
    const Fat12OnDisk disk({0xFF0, 0xFFF, 3, 5, 7, 4, 0, 0xFFF});
    EXPECT_EQ(chain(disk.table, 2), (std::vector<uint64_t>{2, 3, 5, 4, 7}));
    EXPECT_EQ(disk.table.entry(0), 0xFF0u);
    EXPECT_EQ(disk.table.entry(5), 4u);
    EXPECT_TRUE(disk.table.isFree(6));
}

TEST(Fat12Table, EveryEndMarkBadMarkAndOutOfVolumeValueEndsAChain) {
    for (uint32_t end : {0xFF7u, 0xFF8u, 0xFFAu, 0xFFFu, 0x000u, 0x001u, 0x030u}) {
        const Fat12OnDisk disk({0xFF0, 0xFFF, 3, 4, end}, 40);
        EXPECT_EQ(chain(disk.table, 2), (std::vector<uint64_t>{2, 3, 4})) << std::hex << end;
    }
}

TEST(Fat12Table, NoClusterPastTheTableIsNamed) {
    // Five entries take 8 bytes (7.5 rounded up): cluster 5 has no entry, whatever the volume says.
    const Fat12OnDisk disk({0xFF0, 0xFFF, 3, 4, 5});
    EXPECT_EQ(disk.table.lastCluster(), 4u);
    EXPECT_EQ(chain(disk.table, 2), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_FALSE(disk.table.entry(6).has_value());
}

}  // namespace
}  // namespace vdrec::fs::fat
