#include "fs/ntfs/mft_layout.h"

#include <gtest/gtest.h>

namespace vdrec::fs::ntfs {
namespace {

// Runs of 512-byte clusters; the volume holds 4,096 of them.
constexpr uint64_t kCluster = 512;
constexpr uint64_t kVolume = 4096 * kCluster;

TEST(MftLayout, PlacesEachRecordByNumberAcrossItsRuns) {
    // 3 clusters at 100, 4 at 200, a sparse cluster, 2 at 4095 (one past the volume's end).
    const MftLayout layout({{100, 3, false}, {200, 4, false}, {0, 1, true}, {4095, 2, false}}, kCluster, kVolume);
    EXPECT_EQ(layout.recordCount(), 5u);  // 10 clusters
    const struct {
        uint64_t number;
        std::vector<RecordPiece> pieces;  // empty: not placed
    } cases[] = {
        {0, {{100 * kCluster, 1024}}},
        {1, {{102 * kCluster, 512}, {200 * kCluster, 512}}},  // split by the first run's end
        {2, {{201 * kCluster, 1024}}},
        {3, {}},  // half in the sparse cluster
        {4, {}},  // the last run reaches past the volume
        {5, {}},  // past the MFT
    };
    for (const auto& c : cases) {
        const auto place = layout.place(c.number);
        ASSERT_EQ(place.has_value(), !c.pieces.empty()) << c.number;
        if (!place) continue;
        ASSERT_EQ(place->count, c.pieces.size()) << c.number;
        for (size_t k = 0; k < place->count; ++k) {
            EXPECT_EQ(place->pieces[k].offset, c.pieces[k].offset) << c.number;
            EXPECT_EQ(place->pieces[k].length, c.pieces[k].length) << c.number;
        }
    }
    // Only the start of a split record is one; a whole record or a record's middle is not.
    EXPECT_TRUE(layout.splitRecordAt(102 * kCluster).has_value());
    EXPECT_FALSE(layout.splitRecordAt(100 * kCluster).has_value());
    EXPECT_FALSE(layout.splitRecordAt(201 * kCluster).has_value());
    EXPECT_FALSE(layout.splitRecordAt(200 * kCluster).has_value());
    EXPECT_FALSE(layout.splitRecordAt(50 * kCluster).has_value());
}

TEST(MftLayout, RunsThatOverflowOrClaimNothingPlaceNothing) {
    EXPECT_EQ(MftLayout({{1, UINT64_MAX, false}}, kCluster, kVolume).recordCount(), 0u);
    EXPECT_TRUE(MftLayout({{100, 0, false}}, kCluster, kVolume).empty());
    EXPECT_TRUE(MftLayout({{100, 4, false}}, 0, kVolume).empty());
    const MftLayout negative({{-5, 4, false}}, kCluster, kVolume);
    EXPECT_EQ(negative.recordCount(), 2u);
    EXPECT_FALSE(negative.place(0).has_value());
}

}  // namespace
}  // namespace vdrec::fs::ntfs
