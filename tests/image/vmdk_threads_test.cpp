// Compressed grains are decoded outside the reader's lock: threads reading at once must each get
// exactly their own bytes.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

// Four threads each make 300 random reads on one shared reader, and every read is compared with
// the raw conversion of the same disk.
TEST(StreamOptimizedVmdk, ThreadsReadingAtOnceGetTheRawConversionsBytes) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Vmdk, state, sink);
    ASSERT_TRUE(reader->open(test::fixture("pattern-stream.vmdk")));
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    ASSERT_EQ(state.totalSectors * 512, raw.size());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        // Each thread takes its own seed by value, so its sequence of reads is fixed and differs
        // from the others'.
        threads.emplace_back([&, seed] {
            std::mt19937_64 random(seed);
            std::vector<uint8_t> buffer;
            for (int k = 0; k < 300; ++k) {
                const uint64_t sector = random() % 131072;
                // Length is 1 to 300 sectors and never runs past the end; for example, a start at
                // sector 131000 allows at most 72 sectors.
                const uint64_t sectors = 1 + random() % std::min<uint64_t>(300, 131072 - sector);
                buffer.assign(sectors * 512, 0xCC);
                // A failed read and wrong bytes both count as one mismatch.
                if (!reader->readAt(sector * 512, buffer.data(), buffer.size()) ||
                    !std::equal(buffer.begin(), buffer.end(), raw.begin() + sector * 512))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vdrec::image
