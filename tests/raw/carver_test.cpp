// What the carving engine finds, and how long it says each find is, on small in-memory disks.

#include <gtest/gtest.h>

#include <functional>

#include "raw/carve_area.h"
#include "support/carve_test_support.h"

namespace vdrec::raw {
namespace {

using test::Find;
using test::put;
using test::signature;

// One mebibyte, 1048576 bytes. The cases use it both as a disk size and as a byte position.
constexpr uint64_t MiB = 1u << 20;

// One row of the rule table. `behaviour` is streamed with any failed expectation. `plant` writes
// markers into a zero-filled disk of `diskBytes`. `expected` lists the finds in disk order, each
// as its name text and length.
struct RuleCase {
    const char* behaviour;
    uint64_t diskBytes;
    // Built again on every run, so no case shares or changes another case's records.
    std::function<std::vector<SignatureRecord>()> signatures;
    std::function<void(std::vector<uint8_t>&)> plant;
    std::vector<Find> expected;
};

// Returns a copy with the guessed length and the skip step set. The cases show that the guessed
// length is used only when no end signature or size field gives the length.
SignatureRecord approximate(SignatureRecord record, int64_t size, int64_t skip = 0) {
    record.approximateSize = size;
    record.skipSize = skip;
    return record;
}

// Returns a copy that reads a `width`-byte size at `offset` from the find's start. When `includes`
// is false, `header` bytes are added to that size. In the cases, `approx` works as an upper bound
// on the size that is read, and 0 sets no bound.
SignatureRecord sizeField(SignatureRecord record, int32_t offset, int32_t width, int32_t header, bool includes,
                          int64_t approx) {
    record.sizeFieldOffset = offset;
    record.sizeFieldWidth = width;
    record.headerSize = header;
    record.sizeIncludesHeader = includes;
    record.approximateSize = approx;
    return record;
}

// Writes `value` low byte first. For example, le(1000, 2) gives {0xE8, 0x03}.
std::vector<uint8_t> le(uint64_t value, size_t width) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// None of these three patterns holds 0x2A, so every byte of them must match exactly.
const std::vector<uint8_t> kAbc = {0xAB, 0xCD, 0xEF};
const std::vector<uint8_t> kTst = {0x11, 0x22, 0x33};
const std::vector<uint8_t> kEnd = {0xEE, 0xFF};

// Each case is run on a fresh disk by the first test below. The order of its expected finds is the
// order in which they sit on the disk.
const RuleCase kRuleCases[] = {
    {"a start at a sector's first byte is found, the same bytes inside a sector are not",
     MiB,
     [] { return std::vector{approximate(signature("abc", kAbc), 1000)}; },
     [](auto& disk) {
         // 4096 is sector 8, so this start is found and sized by the guess of 1000.
         put(disk, 4096, kAbc);
         // 8292 is 100 bytes into a sector, so the scan never tests it.
         put(disk, 8192 + 100, kAbc);
     },
     {{"4096 .abc", 1000}}},
    {"a file ends with the last byte of its end signature, found at any byte",
     MiB,
     [] { return std::vector{approximate(signature("tst", kTst, kEnd), 100000)}; },
     [](auto& disk) {
         // The end begins 700 bytes after this start. Its 2 bytes bring the length to 702.
         put(disk, 1024, kTst);
         put(disk, 1024 + 700, kEnd);
         // This end begins 10 bytes in, giving a length of 10 + 2 = 12 and showing that the end is
         // searched at byte steps.
         put(disk, 65536, kTst);
         put(disk, 65536 + 10, kEnd);
     },
     {{"1024 .tst", 702}, {"65536 .tst", 12}}},
    {"an end signature straddling the search's blocks is found",
     2 * MiB,
     [] { return std::vector{signature("tst", kTst, kEnd)}; },
     [](auto& disk) {
         // The end's two bytes sit at 262146 and 262147. They fall on either side of 3 + 256 KiB,
         // counted from just after the 3-byte start. The length runs through the second byte:
         // 262148.
         put(disk, 0, kTst);
         put(disk, 3 + 256 * 1024 - 1, kEnd);
     },
     {{"0 .tst", 3 + 256 * 1024 + 1}}},
    {"a start with no end is sized up to the next start of its kind, the last by the approximate size",
     2 * MiB,
     [] { return std::vector{approximate(signature("tst", kTst, kEnd), 100000)}; },
     [](auto& disk) {
         // 1048576 − 1000448 = 48128, the gap to the next start. The later start has no next
         // start, so it gets the guess of 100000.
         put(disk, 1000448, kTst);
         put(disk, 1048576, kTst);
     },
     {{"1000448 .tst", 48128}, {"1048576 .tst", 100000}}},
    {"an end past the next start of the same kind does not end the first",
     MiB,
     [] { return std::vector{approximate(signature("tst", kTst, kEnd), 100000)}; },
     [](auto& disk) {
         // The end at 3000 lies past the second start at 2048, so the first find stops at 2048.
         // The second find ends at 3002: 3002 − 2048 = 954.
         put(disk, 0, kTst);
         put(disk, 2048, kTst);
         put(disk, 3000, kEnd);
     },
     {{"0 .tst", 2048}, {"2048 .tst", 954}}},
    {"0x2A in a pattern matches any byte",
     MiB,
     [] {
         // The middle 0x2A matches 0x99 at 512 and a literal 0x2A at 2048. At 4096 the first byte,
         // 0x12, fails.
         return std::vector{approximate(signature("wld", {0x11, 0x2A, 0x33}), 600)};
     },
     [](auto& disk) {
         put(disk, 512, {0x11, 0x99, 0x33});
         put(disk, 2048, {0x11, 0x2A, 0x33});
         put(disk, 4096, {0x12, 0x99, 0x33});
     },
     {{"512 .wld", 600}, {"2048 .wld", 600}}},
    {"a wildcard first byte still lets other signatures match first by order",
     MiB,
     [] {
         // Both records match kTst at 512. Only the earlier-listed record is reported, even though
         // its first byte is a wildcard.
         return std::vector{approximate(signature("one", {0x2A, 0x22, 0x33}), 100),
                            approximate(signature("two", {0x11, 0x22, 0x33}), 200)};
     },
     [](auto& disk) { put(disk, 512, kTst); },
     {{"512 .one", 100}}},
    {"size fields of 2, 4 and 8 bytes give the length, plus the header when it is left out",
     MiB,
     [] {
         // s2 gives 1000 + 16 header = 1016. s4 counts its header, so it gives 3000. s8 has no
         // header and gives 70000.
         return std::vector{sizeField(signature("s2", {'S', '2'}), 8, 2, 16, false, 0),
                            sizeField(signature("s4", {'S', '4'}), 8, 4, 16, true, 0),
                            sizeField(signature("s8", {'S', '8'}), 8, 8, 0, false, 0)};
     },
     [](auto& disk) {
         put(disk, 0, {'S', '2'});
         put(disk, 8, le(1000, 2));
         put(disk, 4096, {'S', '4'});
         put(disk, 4096 + 8, le(3000, 4));
         put(disk, 16384, {'S', '8'});
         put(disk, 16384 + 8, le(70000, 8));
     },
     {{"0 .s2", 1016}, {"4096 .s4", 3000}, {"16384 .s8", 70000}}},
    {"a sized file is passed over whole; the scan goes on at the sector after it",
     MiB,
     [] {
         // The bound of 5000000 lets 300000 through. The next sector start after 300000 is 586 ×
         // 512 = 300032, so the marker at 512 is never tested.
         return std::vector{sizeField(signature("siz", {'S', 'Z'}), 4, 4, 0, true, 5000000)};
     },
     [](auto& disk) {
         put(disk, 0, {'S', 'Z'});
         put(disk, 4, le(300000, 4));
         put(disk, 512, {'S', 'Z'});  // inside the first file
         put(disk, 512 + 4, le(100, 4));
         put(disk, 300032, {'S', 'Z'});
         put(disk, 300032 + 4, le(100, 4));
     },
     {{"0 .siz", 300000}, {"300032 .siz", 100}}},
    {"a sized file spanning several chunks is passed over and the scan resumes right after it",
     16 * MiB,
     [] {
         // With no bound, the first find is 9 MiB + 100 = 9437284 bytes. The next sector start is
         // 9437696, where the second find is expected.
         return std::vector{sizeField(signature("siz", {'S', 'Z'}), 4, 4, 0, true, 0)};
     },
     [](auto& disk) {
         put(disk, 0, {'S', 'Z'});
         put(disk, 4, le(9 * MiB + 100, 4));
         put(disk, 5 * MiB, {'S', 'Z'});  // inside the first file
         put(disk, 5 * MiB + 4, le(100, 4));
         put(disk, 9 * MiB + 512, {'S', 'Z'});
         put(disk, 9 * MiB + 512 + 4, le(100, 4));
     },
     {{"0 .siz", 9 * MiB + 100}, {"9437696 .siz", 100}}},
    {"a size of 0, or above the approximate size, is no file",
     MiB,
     [] {
         // At 0 the size field reads as zeros, so there is no file. At 512 the size is 1001, past
         // the bound of 1000. Only 1024 is found.
         return std::vector{sizeField(signature("siz", {'S', 'Z'}), 4, 4, 0, true, 1000)};
     },
     [](auto& disk) {
         put(disk, 0, {'S', 'Z'});
         put(disk, 512, {'S', 'Z'});
         put(disk, 512 + 4, le(1001, 4));
         put(disk, 1024, {'S', 'Z'});
         put(disk, 1024 + 4, le(1000, 4));
     },
     {{"1024 .siz", 1000}}},
    {"a skip step is whole sectors: 1000 bytes step one sector",
     MiB,
     [] { return std::vector{approximate(signature("skp", kAbc), 100, 1000)}; },
     [](auto& disk) {
         // The cases expect a 1000-byte skip to step one sector, so the start at 512 is still
         // tested.
         put(disk, 0, kAbc);
         put(disk, 512, kAbc);
     },
     {{"0 .skp", 100}, {"512 .skp", 100}}},
    {"a skip step of 1536 bytes passes two sectors and keeps to sector starts",
     MiB,
     [] { return std::vector{approximate(signature("skp", kAbc), 100, 1536)}; },
     [](auto& disk) {
         // 1536 is three sectors. After the find at 0, the starts at 512 and 1024 are passed over
         // and 1536 is found. From 1536 the step lands at 3072, and the next sector, 3584, is
         // found.
         put(disk, 0, kAbc);
         put(disk, 512, kAbc);
         put(disk, 1536, kAbc);
         put(disk, 3584, kAbc);
     },
     {{"0 .skp", 100}, {"1536 .skp", 100}, {"3584 .skp", 100}}},
    {"a skip of 2,097,152 bytes passes 2 MiB",
     3 * MiB,
     [] {
         // After the find at 0, the 2 MiB skip passes the start at 1 MiB. The next test falls at 2
         // MiB, which is found.
         return std::vector{approximate(signature("sk2", {'I', 'D', '3'}), 100, 2097152)};
     },
     [](auto& disk) {
         put(disk, 0, {'I', 'D', '3'});
         put(disk, MiB, {'I', 'D', '3'});
         put(disk, 2 * MiB, {'I', 'D', '3'});
     },
     {{"0 .sk2", 100}, {"2097152 .sk2", 100}}},
    {"the last sector of every chunk is tested",
     9 * MiB,
     [] { return std::vector{approximate(signature("abc", kAbc), 100)}; },
     [](auto& disk) {
         // Each marker fills the final 512 bytes before 1, 4, 8 and 9 MiB, for example 1048576 −
         // 512 = 1048064.
         for (uint64_t end : {MiB, 4 * MiB, 8 * MiB, 9 * MiB}) put(disk, end - 512, kAbc);
     },
     {{"1048064 .abc", 100}, {"4193792 .abc", 100}, {"8388096 .abc", 100}, {"9436672 .abc", 100}}},
    {"a start offset finds the signature inside the first sector",
     MiB,
     [] {
         // The pattern is looked for 257 bytes into each sector, and the find is reported at the
         // sector's start. The pattern at 8192 sits at offset 0, so it is not found.
         auto tar = approximate(signature("ust", {'u', 's', 't', 'a', 'r'}), 10240);
         tar.startOffset = 257;
         return std::vector{tar};
     },
     [](auto& disk) {
         put(disk, 2048 + 257, {'u', 's', 't', 'a', 'r'});
         put(disk, 8192, {'u', 's', 't', 'a', 'r'});
     },
     {{"2048 .ust", 10240}}},
    {"a guessed length stops at the area's end",
     MiB,
     [] { return std::vector{approximate(signature("abc", kAbc), 5000)}; },
     [](auto& disk) { put(disk, MiB - 1024, kAbc); },
     {{"1047552 .abc", 1024}}},
    {"a guessed length ends where the next find of any kind starts",
     MiB,
     [] {
         // The guess of 500000 is cut at 40960, where the size-field find begins.
         return std::vector{approximate(signature("abc", kAbc), 500000),
                            sizeField(signature("siz", {'S', 'Z'}), 4, 4, 0, true, 0)};
     },
     [](auto& disk) {
         put(disk, 0, kAbc);
         put(disk, 40960, {'S', 'Z'});
         put(disk, 40960 + 4, le(1000, 4));
     },
     {{"0 .abc", 40960}, {"40960 .siz", 1000}}},
    {"no end, no size field and no approximate size is no file",
     MiB,
     [] { return std::vector{signature("abc", kAbc)}; },
     [](auto& disk) { put(disk, 0, kAbc); },
     {}},
    {"one-byte starts never match",
     MiB,
     [] { return std::vector{approximate(signature("one", {0x11}), 100)}; },
     [](auto& disk) { put(disk, 0, kTst); },
     {}},
};

// Each case gets a new zeroed disk. The second and third arguments of carve give the area's start,
// which is sector 0 here, and the area's byte count.
TEST(CarverRules, FindsAndSizesFilesByTheirSignatures) {
    for (const RuleCase& c : kRuleCases) {
        std::vector<uint8_t> disk(c.diskBytes, 0);
        c.plant(disk);
        test::CarvedDisk carved(std::move(disk));
        EXPECT_EQ(carved.carve(c.signatures(), 0, c.diskBytes), c.expected) << c.behaviour;
    }
}

// Each record field below is set past its bounds. The expected finds show how each one is held
// within them.
TEST(CarverRules, RecordFieldsOutsideTheirBoundsAreClamped) {
    std::vector<uint8_t> disk(MiB, 0);
    const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A start pattern of "200" bytes is its ten bytes.
    auto longStart = approximate(signature("lng", ten), 100);
    // The pattern is cut to its ten bytes, so the ten bytes at 0 match.
    longStart.startLength = 200;
    // A start offset past the sector keeps the pattern inside it.
    auto farOffset = approximate(signature("far", {0x77, 0x78}), 200);
    // The 2-byte pattern is found at 1024 + 510, the last place where it fits inside the sector.
    farOffset.startOffset = 600;
    // A size field reaching past the sector is no size field: the approximate size sizes the find.
    auto farField = sizeField(signature("fld", {0x55, 0x56}), 510, 4, 0, true, 300);
    // An end length past its array is the array.
    auto longEnd = approximate(signature("end", {0x66, 0x67}, ten), 5000);
    // The end is cut to ten bytes. The end at 8192 + 290 gives a length of 290 + 10 = 300.
    longEnd.endLength = 250;
    put(disk, 0, ten);
    put(disk, 1024 + 510, {0x77, 0x78});
    put(disk, 4096, {0x55, 0x56});
    put(disk, 8192, {0x66, 0x67});
    put(disk, 8192 + 290, ten);
    test::CarvedDisk carved(std::move(disk));
    EXPECT_EQ(carved.carve({longStart, farOffset, farField, longEnd}, 0, MiB),
              (std::vector<Find>{{"0 .lng", 100}, {"1024 .far", 200}, {"4096 .fld", 300}, {"8192 .end", 300}}));
}

// Distinct two-byte starts with no wildcard among them.
std::vector<uint8_t> startOf(int i) {
    // For i below 300, the pair (i % 32, i / 32) differs for each i. For example, 299 gives 0x4B,
    // 0x69.
    return {static_cast<uint8_t>(0x40 + i % 32), static_cast<uint8_t>(0x60 + i / 32), 0x5A};
}

// Each record's guess is 100 + i, so e299 sizes to 399 and e43 to 143. Record 299 keeps its own
// category with a count of 1.
TEST(CarverRules, MoreThan256SignaturesKeepTheirOwnTypes) {
    std::vector<SignatureRecord> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(approximate(signature("e" + std::to_string(i), startOf(i)), 100 + i));
    for (auto& record : records) record.category = "Type " + record.extension;
    std::vector<uint8_t> disk(MiB, 0);
    put(disk, 8192, startOf(299));
    put(disk, 16384, startOf(43));
    test::CarvedDisk carved(std::move(disk));
    EXPECT_EQ(carved.carve(records, 0, MiB), (std::vector<Find>{{"8192 .e299", 399}, {"16384 .e43", 143}}));
    EXPECT_EQ(categoryText(carved.carver().categories()[carved.carver().categoryOf(299)]), "Type e299 (1)");
}

// Categories follow the records' first use: Images, then Documents. Images counts two abc finds
// and one tst find, 3 in all.
TEST(CarverRules, CategorySharedBySignaturesCountsAllTheirFinds) {
    std::vector<uint8_t> disk(MiB, 0);
    put(disk, 0, kAbc);
    put(disk, 4096, kTst);
    put(disk, 8192, kAbc);
    put(disk, 12288, {0x44, 0x45});
    test::CarvedDisk carved(std::move(disk));
    carved.carve({approximate(signature("abc", kAbc, {}, "Images"), 10),
                  approximate(signature("dcx", {0x44, 0x45}, {}, "Documents"), 10),
                  approximate(signature("tst", kTst, {}, "Images"), 10)},
                 0, MiB);
    const auto& categories = carved.carver().categories();
    // This stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categoryText(categories[0]), "Images (3)");
    EXPECT_EQ(categoryText(categories[1]), "Documents (1)");
}

// Sector 2048 is 1 MiB, so the area starts there. The start at 1 MiB + 1024 is reported at 1024,
// and the one at 1024 lies before the area.
TEST(CarverRules, AreaStartsAtTheSelectedVolume) {
    std::vector<uint8_t> disk(2 * MiB, 0);
    put(disk, 2048 * 512 + 1024, kAbc);
    put(disk, 1024, kAbc);  // before the volume
    test::CarvedDisk carved(std::move(disk));
    EXPECT_EQ(carved.carve({approximate(signature("abc", kAbc), 100)}, 2048, MiB),
              (std::vector<Find>{{"1024 .abc", 100}}));
    // A second run finds the same, at the area's own offsets.
    carved.carver().run(carved.sink());
    // After a second run there must still be one find, so the run does not add to the list from
    // the first run.
    ASSERT_EQ(carved.carver().foundFiles().size(), 1u);
    EXPECT_EQ(carved.carver().foundFiles()[0].start, 1024u);
}

TEST(CarveArea, VolumeSizeIsCutAtTheDisksEnd) {
    struct Case {
        int64_t start;
        uint64_t megabytes;
        uint64_t totalSectors;
        uint64_t bytes;
    };
    // The fields are start sector, megabytes asked, disk sectors and expected bytes. 100 MB and
    // UINT64_MAX are both cut to (20480 − 2048) × 512. A start past the disk gives 0.
    const Case cases[] = {
        {2048, 3, 20480, 3 * MiB},
        {2048, 100, 20480, (20480 - 2048) * 512ull},
        {2048, UINT64_MAX, 20480, (20480 - 2048) * 512ull},
        {30000, 3, 20480, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(carveAreaBytes(c.start, c.megabytes, c.totalSectors), c.bytes) << c.start;
    // An end of 0 takes the whole disk. 10 to 19 counts both ends, which is 10 sectors. 9999 is
    // cut to 4097 − 10 = 4087 sectors. An end before the start gives 0.
    EXPECT_EQ(carveAreaBytesOfSectors(0, 0, 4097), 4097u * 512);
    EXPECT_EQ(carveAreaBytesOfSectors(10, 19, 4097), 10u * 512);
    EXPECT_EQ(carveAreaBytesOfSectors(10, 9999, 4097), 4087u * 512);
    EXPECT_EQ(carveAreaBytesOfSectors(10, 5, 4097), 0u);
}

// A found file's name is its position, a space, a dot and the extension. A category's text is its
// name followed by the count in parentheses.
TEST(CarverNames, FoundFileNameIsPositionSpaceDotExtension) {
    EXPECT_EQ(foundFileName(1048576, "jpg"), "1048576 .jpg");
    EXPECT_EQ(categoryText({"Images", 3}), "Images (3)");
}

}  // namespace
}  // namespace vdrec::raw
