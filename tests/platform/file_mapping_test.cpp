/*
 * Checks how an image file opened with ImageFile exposes its bytes through a memory mapping. When
 * the file is truncated underneath an open mapping, reads of the lost pages give zeros and are
 * counted as faults instead of crashing. An empty file gives no mapping at all. A bus error raised
 * while a mapping is open, but not coming from one of its pages, still ends the process.
 */
#include "platform/file_mapping.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/image_file.h"
#include "support/test_support.h"

namespace vdrec::platform {
namespace {

constexpr size_t kPage = 4096;

TEST(FileMapping, AnImageFilesBytesAreItsOwnAndPagesItNoLongerHoldsReadAsZeros) {
    test::TempDir dir;
    const std::string path = dir.file("disk.img");
    std::vector<uint8_t> bytes(4 * kPage);
    // Each byte is i % 251 + 1, so it is 1 to 251 and never 0; a zero read back later can only
    // come from a page the file no longer holds.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    test::writeFile(path, bytes);
    const auto file = ImageFile::open(path);
    ASSERT_TRUE(file);
    const MappedBytes* mapped = file->mapped();
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(mapped->bytes().size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().begin()));
    EXPECT_TRUE(mapped->resident(0, bytes.size()));
    EXPECT_EQ(mapped->faults(), 0u);

    // Cut short meanwhile, as a failing disk's pages fail: no crash, zeros, and it shows.
    ASSERT_EQ(::truncate(path.c_str(), kPage), 0);
    // The volatile pointer makes every read below really touch memory, so the lost pages are
    // faulted in and counted.
    const auto* volatile cut = mapped->bytes().data();
    EXPECT_EQ(cut[2 * kPage + 7], 0);
    EXPECT_EQ(cut[3 * kPage], 0);
    // After the cut to one page, pages 1 to 3 are gone; the reads touched two of them, pages 2 and
    // 3, hence two faults.
    EXPECT_EQ(mapped->faults(), 2u);
    // Page 0 still lies inside the shortened file, so it keeps its original byte.
    EXPECT_EQ(cut[kPage - 1], bytes[kPage - 1]);
}

TEST(FileMapping, NothingToMapIsNoMapping) {
    test::TempDir dir;
    const std::string path = dir.file("empty.img");
    test::writeFile(path, {});
    const auto file = ImageFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mapped(), nullptr);
}

TEST(FileMappingDeathTest, ABusErrorThatIsNotAMappedImagesStillEndsTheProcess) {
    test::TempDir dir;
    const std::string path = dir.file("disk.img");
    test::writeFile(path, std::vector<uint8_t>(kPage, 1));
    const auto file = ImageFile::open(path);
    ASSERT_TRUE(file && file->mapped());
    // A mapping is open here, but a raised signal comes from no mapped page, so the process must
    // still die.
    EXPECT_DEATH(::raise(SIGBUS), "");
}

}  // namespace
}  // namespace vdrec::platform
