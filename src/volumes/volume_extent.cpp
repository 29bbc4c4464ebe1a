/*
 * Works out where a volume lies on the disk and trims any volume that reaches past the disk's last
 * sector. handGivenSizeText is built on handGivenSectorCount, dividing the count by 2048 sectors
 * per MiB. fitToDisk treats volumes in two ways. A logical volume is bounded by its own device's
 * size. Any other volume is checked against totalSectors, and both its sectorCount and the number
 * in its sizeText are cut to fit.
 */
#include "volumes/volume_extent.h"

#include <algorithm>

#include "platform/text_format.h"
#include "volumes/volume_filter.h"

namespace vdrec::volumes {

namespace {

// 2048 sectors of 512 bytes make 1 MiB (1,048,576 bytes).
constexpr uint64_t kSectorsPerMegabyte = 2048;
constexpr uint64_t kSectorBytes = 512;

// The sign is checked before the cast, so a negative start is not turned into a huge unsigned
// value.
bool startsOnDisk(int64_t start, uint64_t totalSectors) {
    return start >= 0 && static_cast<uint64_t>(start) < totalSectors;
}

}  // namespace

// With totalSectors 1000 and start 100, an end of 0 or 5000 becomes the last sector, 999, giving
// 900 sectors. A start that is not below that last sector gives 0.
uint64_t handGivenSectorCount(int64_t start, int64_t end, uint64_t totalSectors) {
    // An empty disk has no last sector, and without this check totalSectors - 1 would wrap around.
    if (totalSectors == 0) return 0;
    const uint64_t lastSector = totalSectors - 1;
    const uint64_t last = end <= 0 || static_cast<uint64_t>(end) > lastSector ? lastSector : static_cast<uint64_t>(end);
    if (start < 0 || static_cast<uint64_t>(start) >= last) return 0;
    return last - static_cast<uint64_t>(start) + 1;
}

// The division truncates: 900 sectors give "0", and 4096 sectors give "2".
std::string handGivenSizeText(int64_t start, int64_t end, uint64_t totalSectors) {
    return platform::format("%llu", static_cast<unsigned long long>(handGivenSectorCount(start, end, totalSectors) /
                                                                    kSectorsPerMegabyte));
}

uint64_t volumeBytes(const VolumeEntry& volume) {
    // A count above UINT64_MAX / 512 returns UINT64_MAX instead of wrapping around.
    return volume.sectorCount > UINT64_MAX / kSectorBytes ? UINT64_MAX : volume.sectorCount * kSectorBytes;
}

bool fitToDisk(VolumeEntry& volume, uint64_t totalSectors) {
    // A logical volume lies on its own device, which ends where the volume does.
    if (volume.device) {
        // The device's byte size is floored to whole sectors. This branch leaves sizeText and
        // startSector untouched.
        volume.sectorCount = std::min(volume.sectorCount, volume.device->size() / kSectorBytes);
        return true;
    }
    // This returns before anything is written, so a rejected volume keeps its values.
    if (!startsOnDisk(volume.startSector, totalSectors)) return false;
    const uint64_t sectorsLeft = totalSectors - static_cast<uint64_t>(volume.startSector);
    if (volume.sectorCount > sectorsLeft) volume.sectorCount = sectorsLeft;
    // The available space is floored to whole MiB: a total of 10000 sectors with a start of 2048
    // leaves 7952 / 2048 = 3.
    const uint64_t available = (totalSectors - static_cast<uint64_t>(volume.startSector)) / kSectorsPerMegabyte;
    const int64_t megabytes = leadingMegabytes(volume.sizeText);
    // A size text with no positive leading number, or one that already fits, is left exactly as it
    // is.
    if (megabytes <= 0 || static_cast<uint64_t>(megabytes) <= available) return true;
    // Replace only the number, so "%lld   MB" stays "%lld   MB".
    const size_t digits = volume.sizeText.find_first_of("0123456789");
    const size_t after = volume.sizeText.find_first_not_of("0123456789", digits);
    // When the digits run to the end of the text, npos replaces through the end. With 3 MiB left,
    // "9000 MB" becomes "3 MB".
    volume.sizeText.replace(digits, after == std::string::npos ? std::string::npos : after - digits,
                            platform::format("%llu", static_cast<unsigned long long>(available)));
    return true;
}

}  // namespace vdrec::volumes
