/*
 * Checks classifyBootSector and hfsPlusHeaderSize against sectors cut from fixture images, against
 * one good FAT16 sector with single fields patched, and against exFAT and HFS+ headers built from
 * zeros. Each case compares the reported kind and, where given, the volume size in bytes.
 * NtfsCheck::WithOemName is used throughout except where the two NTFS modes are compared.
 */
#include "volumes/boot_sector.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/test_support.h"

namespace vdrec::volumes {
namespace {

// Reads the whole fixture on every call and copies the 512 bytes at sector × 512, so sector 12288
// starts at byte 6291456.
std::array<uint8_t, 512> sectorAt(const std::string& image, uint64_t sector) {
    const auto bytes = test::readFile(test::fixture(image));
    std::array<uint8_t, 512> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, out.begin());
    return out;
}

TEST(BootSector, RecognisesRealVolumesWhateverTheirOemName) {
    struct Case {
        const char* image;
        uint64_t sector;
        BootKind kind;
        uint64_t sizeBytes;
    } cases[] = {
        {"gpt.img", 2048, BootKind::Fat32, 69632ull * 512},    // OEM "mkfs.fat"
        {"mbr-ext.img", 12288, BootKind::Fat16, 8192ull * 512}, // OEM "mkfs.fat"
        {"mbr-ext.img", 2048, BootKind::Ntfs, 8191ull * 512},
        {"mbr-ext.img", 22528, BootKind::None, 0},              // ext4 has no boot sector test
        {"mbr-ext.img", 0, BootKind::None, 0},
    };
    for (const auto& c : cases) {
        const auto sector = sectorAt(c.image, c.sector);
        const auto find = classifyBootSector(sector, NtfsCheck::WithOemName);
        EXPECT_EQ(find.kind, c.kind) << c.image << " @" << c.sector;
        EXPECT_EQ(find.sizeBytes, c.sizeBytes) << c.image << " @" << c.sector;
    }
}

TEST(BootSector, FatNeedsAPlausibleParameterBlock) {
    using Patch = std::function<void(std::array<uint8_t, 512>&)>;
    struct Case {
        const char* what;
        Patch patch;
        BootKind kind;
    } cases[] = {
        {"OEM name MSWIN4.1", [](auto& s) { std::copy_n("MSWIN4.1", 8, s.begin() + 3); }, BootKind::Fat16},
        {"no 0x55AA", [](auto& s) { s[510] = 0; }, BootKind::None},
        {"bytes per sector 1000", [](auto& s) { s[11] = 0xE8; s[12] = 0x03; }, BootKind::None},
        {"bytes per sector 8192", [](auto& s) { s[11] = 0; s[12] = 0x20; }, BootKind::None},
        {"sectors per cluster 3", [](auto& s) { s[13] = 3; }, BootKind::None},
        {"no reserved sectors", [](auto& s) { s[14] = 0; s[15] = 0; }, BootKind::None},
        {"no FATs", [](auto& s) { s[16] = 0; }, BootKind::None},
        // The cluster count decides the FAT's width: about 1,000 clusters make it FAT12.
        {"too few clusters for FAT16", [](auto& s) { s[13] = 8; }, BootKind::Fat12},
        {"no sectors at all", [](auto& s) { s[19] = s[20] = s[32] = s[33] = s[34] = s[35] = 0; }, BootKind::FatUnknown},
        {"wrong jump", [](auto& s) { s[1] = 0x10; }, BootKind::None},
    };
    // A good FAT16 boot sector; each case patches its own copy so only one field differs. The
    // offsets are the standard FAT parameter block: bytes per sector at 11–12 little-endian
    // (0x03E8 is 1000, 0x2000 is 8192), sectors per cluster at 13, reserved sectors at 14–15, FAT
    // count at 16, and the 16- and 32-bit sector totals at 19–20 and 32–35.
    const auto original = sectorAt("mbr-ext.img", 12288);
    for (const auto& c : cases) {
        auto sector = original;
        c.patch(sector);
        EXPECT_EQ(classifyBootSector(sector, NtfsCheck::WithOemName).kind, c.kind) << c.what;
    }
}

TEST(BootSector, Fat32NeedsItsOwnClusterRange) {
    auto sector = sectorAt("gpt.img", 2048);
    sector[13] = 4;  // 4-sector clusters leave far fewer than 65525 clusters
    // FatUnknown rather than None: the parameter block still passes, but its cluster count fits no
    // width that the FAT32 layout allows.
    EXPECT_EQ(classifyBootSector(sector, NtfsCheck::WithOemName).kind, BootKind::FatUnknown);
}

TEST(BootSector, NtfsOemNameMattersOnlyToTheAdvancedScan) {
    auto sector = sectorAt("mbr-ext.img", 2048);
    // Overwrites half of the 8-byte OEM name field that starts at byte 3.
    std::copy_n("XXXX", 4, sector.begin() + 3);
    EXPECT_EQ(classifyBootSector(sector, NtfsCheck::JumpOnly).kind, BootKind::Ntfs);
    EXPECT_EQ(classifyBootSector(sector, NtfsCheck::WithOemName).kind, BootKind::None);
    sector = sectorAt("mbr-ext.img", 2048);
    sector[12] = 0x10;  // 4096-byte sectors
    // JumpOnly still rejects the 4096-byte sector size, so only the OEM name check depends on the
    // mode.
    EXPECT_EQ(classifyBootSector(sector, NtfsCheck::JumpOnly).kind, BootKind::None);
}

TEST(BootSector, ExfatAndHfsPlusSignatures) {
    std::array<uint8_t, 512> exfat{};
    exfat[0] = 0xEB;
    exfat[1] = 0x76;
    std::copy_n("EXFAT   ", 8, exfat.begin() + 3);
    exfat[72] = 0x00;
    // The sector count is read little-endian from byte 72: 0x8000 is 32768 sectors, 16 MiB at 512
    // bytes each.
    exfat[73] = 0x80;  // 32768 sectors
    const auto find = classifyBootSector(exfat, NtfsCheck::WithOemName);
    EXPECT_EQ(find.kind, BootKind::Exfat);
    EXPECT_EQ(find.sizeBytes, 32768ull * 512);

    std::array<uint8_t, 512> hfs{};
    hfs[0] = 'H';
    hfs[1] = '+';
    hfs[42] = 0x10;  // block size 4096 (big-endian at 40)
    hfs[47] = 0x80;  // 128 blocks (big-endian at 44)
    // 4096 × 128 = 524288 bytes.
    EXPECT_EQ(hfsPlusHeaderSize(hfs), 4096ull * 128);
    hfs[2] = 1;
    // A nonzero byte 2 makes the header invalid, and the result then tests false.
    EXPECT_FALSE(hfsPlusHeaderSize(hfs));
}

}  // namespace
}  // namespace vdrec::volumes
