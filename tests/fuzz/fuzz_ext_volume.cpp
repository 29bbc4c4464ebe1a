// The ext parser over an in-memory volume: superblock search, descriptors, inode tables,
// directories, list texts and saving.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ext/ext_adapter.h"
#include "fs/ext/ext_volume.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "fuzz_adapter_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec;
    // One output folder per fuzzing process, built once and reused by every input; walkAdapter
    // saves into it.
    static const std::string out = "/tmp/vdrec-fuzz-ext-" + std::to_string(::getpid());
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader(state, sink);
    if (!reader.openSource("volume.img", std::make_unique<platform::MemorySource>(std::vector<uint8_t>(data, data + size))))
        return 0;
    fs::ext::ExtVolume parser(sink);
    parser.attachVolume(vdrec::image::DeviceSlice::toEnd(reader, 0), uint64_t{1} << 20);
    // Without a superblock and group descriptors there is nothing for the later passes to read, so
    // the input ends here.
    if (!parser.findSuperblock() || !parser.loadGroupDescriptors()) return 0;
    // The remaining passes run in this order: inode tables, then the journal and removed inodes,
    // then directories, naming of recovered inodes, keeping named records, and linking.
    parser.readInodeTables();
    parser.readJournal();
    parser.recoverRemovedInodes();
    parser.readDirectories();
    parser.nameRecoveredInodes();
    parser.keepNamedRecords();
    parser.linkRecords();
    fs::ext::ExtAdapter adapter(parser);
    // walkAdapter drives the adapter's listing and saving, with out as the target folder.
    fuzz::walkAdapter(adapter, out);
    return 0;
}
