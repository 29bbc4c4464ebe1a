// Readers shared by several threads: compressed qcow2 clusters and stream VMDK grains decode
// outside any lock with a shared cache of decoded units, large reads are split among threads of
// their own, units after a large read decode ahead on a thread of their own, and EWF reads borrow a
// libewf handle each. Every thread must see the disk's own bytes.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

TEST(ConcurrentReads, ThreadsReadingOneCompressedImageEachSeeTheRawDisk) {
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    const struct {
        const char* file;
        ImageKind kind;
    } images[] = {{"pattern-zlib.qcow2", ImageKind::Qcow2},
                  {"pattern-zstd.qcow2", ImageKind::Qcow2},
                  {"pattern-stream.vmdk", ImageKind::Vmdk},
                  {"pattern.E01", ImageKind::Ewf}};
    for (const auto& image : images) {
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(image.kind, state, sink);
        ASSERT_TRUE(reader->open(test::fixture(image.file))) << image.file;
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (unsigned seed = 0; seed < 4; ++seed)
            threads.emplace_back([&, seed] {
                std::mt19937_64 random(seed);
                std::vector<uint8_t> buffer;
                for (int k = 0; k < 150; ++k) {
                    const uint64_t offset = random() % (raw.size() - 4096) / 512 * 512;
                    // Every fourth read spans many units and ends inside one: it is split again.
                    const uint64_t most = k % 4 == 0 ? 2048 * 1024 : 256 * 1024;
                    buffer.resize(std::min<uint64_t>(512 + random() % most, raw.size() - offset));
                    if (!reader->readAt(offset, buffer.data(), buffer.size()) ||
                        !std::equal(buffer.begin(), buffer.end(), raw.begin() + offset))
                        ++mismatches;
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(mismatches, 0) << image.file;
    }
}

TEST(ConcurrentReads, LargeReadsInARowSeeTheRawDiskWhileTheNextUnitsDecodeAhead) {
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    for (const auto& [file, kind] :
         {std::pair{"pattern-zlib.qcow2", ImageKind::Qcow2}, std::pair{"pattern-stream.vmdk", ImageKind::Vmdk}}) {
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(kind, state, sink);
        ASSERT_TRUE(reader->open(test::fixture(file))) << file;
        // Reads that do not start on a unit, each followed by a small read elsewhere, as a file
        // system walking its tables does; the reader is closed while it decodes ahead of the last.
        std::vector<uint8_t> buffer(1024 * 1024 + 512), small(512);
        for (uint64_t offset = 512; offset < raw.size(); offset += buffer.size()) {
            const uint64_t length = std::min<uint64_t>(buffer.size(), raw.size() - offset);
            ASSERT_TRUE(reader->readAt(offset, buffer.data(), length)) << file << " at " << offset;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, raw.begin() + offset))
                << file << " at " << offset;
            ASSERT_TRUE(reader->readAt(0, small.data(), small.size()));
            ASSERT_TRUE(std::equal(small.begin(), small.end(), raw.begin())) << file;
        }
    }
}

}  // namespace
}  // namespace vdrec::image
