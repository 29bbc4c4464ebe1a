// Compressed units are decoded outside the reader's lock, and large reads are split among threads:
// threads reading at once, small reads and large ones, must each get exactly their own bytes.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

struct Compressed {
    const char* file;
    ImageKind kind;
};

class CompressedContainer : public testing::TestWithParam<Compressed> {};

TEST_P(CompressedContainer, ThreadsReadingAtOnceGetTheRawConversionsBytes) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(GetParam().kind, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam().file)));
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    ASSERT_EQ(state.totalSectors * 512, raw.size());
    const uint64_t sectorsInDisk = raw.size() / 512;

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.emplace_back([&, seed] {
            std::mt19937_64 random(seed);
            std::vector<uint8_t> buffer;
            for (int k = 0; k < 200; ++k) {
                // Every fourth read spans many units and ends inside one: it is split among threads.
                const uint64_t most = k % 4 == 0 ? 4096 : 300;
                const uint64_t sector = random() % sectorsInDisk;
                const uint64_t sectors = 1 + random() % std::min<uint64_t>(most, sectorsInDisk - sector);
                buffer.assign(sectors * 512, 0xCC);
                if (!reader->readAt(sector * 512, buffer.data(), buffer.size()) ||
                    !std::equal(buffer.begin(), buffer.end(), raw.begin() + sector * 512))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompressedContainer,
                         testing::Values(Compressed{"pattern-stream.vmdk", ImageKind::Vmdk},
                                         Compressed{"pattern-zlib.qcow2", ImageKind::Qcow2},
                                         Compressed{"pattern-zstd.qcow2", ImageKind::Qcow2}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace vdrec::image
