// The XFS parser over an in-memory volume: superblock, inode B-trees, directories, removed
// files, list texts and saving; then deep mode's superblock-copy search and inode-block scan.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/xfs/xfs_adapter.h"
#include "fs/xfs/xfs_volume.h"
#include "fuzz_adapter_walk.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec;
    // One output folder per fuzzing process, built once and shared by both passes and every input.
    static const std::string out = "/tmp/vdrec-fuzz-xfs-" + std::to_string(::getpid());
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader(state, sink);
    if (!reader.openSource("volume.img",
                           std::make_unique<platform::MemorySource>(std::vector<uint8_t>(data, data + size))))
        return 0;
    // Each pass builds a fresh parser on the same reader: first the standard pass, then the deep
    // one.
    for (const bool deep : {false, true}) {
        fs::xfs::XfsVolume parser(sink);
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(reader, 0), uint64_t{1} << 20);
        // A failed superblock read skips the standard pass. Only the deep pass may fall back to
        // findSuperblockCopy, and it is skipped too if that also fails.
        if (!parser.readSuperblock() && !(deep && parser.findSuperblockCopy(uint64_t{1} << 20))) continue;
        // The deep pass looks for inodes with scanForInodes; the standard pass calls readInodes.
        if (deep)
            parser.scanForInodes();
        else
            parser.readInodes();
        parser.readDirectories();
        parser.linkRecords();
        fs::xfs::XfsAdapter adapter(parser);
        // Unlike the ext target, this one passes walkAdapter a third argument, 1 << 24.
        fuzz::walkAdapter(adapter, out, uint64_t{1} << 24);
    }
    return 0;
}
