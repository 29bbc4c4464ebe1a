#pragma once
// The one way the system reads a disk: N bytes at an absolute byte offset, from any thread, with
// no cursor. Image files, container readers and volume slices are all block devices, so a parser
// reads its volume the same way whatever lies beneath it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_mapping.h"

namespace vdrec::image {

inline constexpr uint32_t kSectorSize = 512;
// The sectors that hold `bytes`: an image that ends inside a sector still has that sector, its
// missing bytes read as zeros.
inline constexpr uint64_t sectorsHolding(uint64_t bytes) { return bytes / kSectorSize + (bytes % kSectorSize != 0); }

// What a read achieved. Bytes past `bytes` were set to zero; `error` says why they did not arrive.
struct ReadResult {
    enum class Error { None, PastEnd, Failed };

    size_t bytes = 0;
    Error error = Error::None;
    int platformError = 0;  // errno of a failed read, when the platform gave one

    bool complete() const { return error == Error::None; }
};

// `length` bytes from `first`.
struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;

    uint64_t end() const { return first + length; }
    bool operator==(const ByteRange&) const = default;
};

// Bytes of a device where they lie in memory as the device serves them: `bytes` is `source`'s own
// bytes from `sourceOffset` on.
struct InMemory {
    const uint8_t* bytes = nullptr;
    const platform::MappedBytes* source = nullptr;
    uint64_t sourceOffset = 0;

    // Whether `count` of the bytes are best read here: they are in memory now, so touching them waits
    // for no disk, and no page of the source has failed yet. After one, reads go the usual way, which
    // reports what fails, and the pages that stand as zeros stay few.
    bool readyFor(uint64_t count) const { return source->faults() == 0 && source->resident(sourceOffset, count); }
};

class BlockDevice {
public:
    BlockDevice();
    virtual ~BlockDevice() = default;
    BlockDevice(const BlockDevice&);
    BlockDevice& operator=(const BlockDevice&);

    // The bytes this device can serve from offset 0.
    virtual uint64_t size() const = 0;
    // Reads `count` bytes at `offset` into `buffer`. Bytes the device holds as unallocated read as
    // zeros and count as read; a read reaching past the end or failing is never silently complete.
    // Safe from several threads at once.
    virtual ReadResult read(uint64_t offset, void* buffer, size_t count) const = 0;

    // The parts of the `length` bytes at `offset` that hold data: in order, apart, inside the
    // device. The bytes between them read as zeros because nothing is allocated there (a block
    // not in a container's table, a hole of a sparse file), so scans and copies may pass over
    // them; reading them still gives zeros. Bytes that fail to read count as data, so that the
    // reader that reads them reports it. A device that cannot tell answers the whole range.
    virtual std::vector<ByteRange> dataRanges(uint64_t offset, uint64_t length) const;

    // read() for callers that only ask whether every byte arrived.
    bool readAt(uint64_t offset, void* buffer, size_t count) const { return read(offset, buffer, count).complete(); }

    // readAt for small reads that tend to come as neighbours (records, inodes of one folder, the
    // data of small files made together): each thread keeps, per kind, the last aligned piece of
    // kNearbyPieceBytes it read and serves such reads from it. The same bytes and result as readAt.
    enum class Nearby { Records, FileData };
    static constexpr uint32_t kNearbyPieceBytes = 64 * 1024;
    virtual bool readNearby(uint64_t offset, void* buffer, size_t count, Nearby kind = Nearby::Records) const;

    // The `count` bytes at `offset` in memory, to be read there without a copy, where the device is
    // one with its source's bytes (a plain image file); nullopt where it cannot offer them. Touching
    // them may wait for the disk unless source->resident() says otherwise; a page that cannot be read
    // reads as zeros and shows in source->faults().
    virtual std::optional<InMemory> inMemory(uint64_t offset, uint64_t count) const;

private:
    // Tells devices apart for the per-thread pieces, even one made where another was freed.
    uint64_t serial_;
};

// A window onto another device: `length` bytes from `firstByte`. What a file-system parser gets for
// its volume: offsets are the volume's own, and nothing past the window is read.
class DeviceSlice final : public BlockDevice {
public:
    // An empty slice: every read fails.
    DeviceSlice() = default;
    DeviceSlice(const BlockDevice& device, uint64_t firstByte, uint64_t length);
    // From `firstByte` to the device's end (nothing when it starts past the end).
    static DeviceSlice toEnd(const BlockDevice& device, uint64_t firstByte);

    uint64_t size() const override { return length_; }
    ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    std::vector<ByteRange> dataRanges(uint64_t offset, uint64_t length) const override;
    bool readNearby(uint64_t offset, void* buffer, size_t count, Nearby kind = Nearby::Records) const override;
    std::optional<InMemory> inMemory(uint64_t offset, uint64_t count) const override;

    const BlockDevice* device() const { return device_; }
    uint64_t firstByte() const { return firstByte_; }
    bool attached() const { return device_ != nullptr; }

private:
    const BlockDevice* device_ = nullptr;
    uint64_t firstByte_ = 0;
    uint64_t length_ = 0;
};

}  // namespace vdrec::image
