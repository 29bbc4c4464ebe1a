#pragma once
// Where each MFT record lies on the volume. The MFT is a file like any other: record n is bytes
// n x 1024 of its data, placed through its run list. With clusters smaller than a record
// (512-byte clusters) a run may end inside a record, whose rest then starts the next run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fs/ntfs/mft_record.h"
#include "fs/ntfs/run_list.h"
#include "image/block_device.h"

namespace vdrec::fs::ntfs {

// One stretch of a record's bytes on the volume.
struct RecordPiece {
    uint64_t offset = 0;  // volume byte offset
    uint32_t length = 0;
};

// A record's pieces in order: one when the record lies inside one run.
struct RecordPlace {
    std::array<RecordPiece, 4> pieces{};
    size_t count = 0;

    uint64_t offset() const { return pieces[0].offset; }
    bool split() const { return count > 1; }
};

class MftLayout {
public:
    MftLayout() = default;
    // Runs that are sparse, damaged or reach past `volumeBytes` place no record.
    MftLayout(const std::vector<DataRun>& runs, uint64_t clusterBytes, uint64_t volumeBytes);

    bool empty() const { return extents_.empty(); }
    // Whole records the runs hold.
    uint64_t recordCount() const { return totalBytes_ / kMftRecordSize; }
    // nullopt when any byte of the record is not placed on the volume.
    std::optional<RecordPlace> place(uint64_t number) const;
    // The record that starts at volume `offset` and continues in another run, if there is one.
    std::optional<RecordPlace> splitRecordAt(uint64_t offset) const;
    // Reads the record starting at volume `offset` into `out`: gathered from its runs when split,
    // else the 1024 bytes from there. False when a byte did not arrive.
    bool read(const image::BlockDevice& volume, uint64_t offset, std::byte* out) const;

private:
    struct Extent {
        uint64_t mftByte = 0;       // first byte of the extent within the MFT
        uint64_t volumeOffset = 0;  // where it lies on the volume
        uint64_t length = 0;        // bytes
        bool placed = false;        // false: sparse, damaged or outside the volume
    };
    std::optional<RecordPlace> placeAt(uint64_t mftByte) const;

    std::vector<Extent> extents_;       // in MFT order
    std::vector<size_t> byVolume_;      // placed extents by volume offset
    uint64_t totalBytes_ = 0;
};

}  // namespace vdrec::fs::ntfs
