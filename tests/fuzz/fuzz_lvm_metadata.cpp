// The LVM2 metadata text and the logical volumes built from it, with no physical volume found
// and with each one standing for an in-memory device of the input's own bytes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "volumes/logical_volume_device.h"
#include "volumes/lvm_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec;
    const auto group = volumes::parseVolumeGroup(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!group) return 0;
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader(state, sink);
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((bytes.size() + 511) / 512 * 512 + 512);
    if (!reader.openSource("pv.img", std::make_unique<platform::MemorySource>(std::move(bytes)))) return 0;
    std::vector<image::DeviceSlice> found(group->physicalVolumes.size(), image::DeviceSlice::toEnd(reader, 0));
    std::vector<uint8_t> buffer(128 * 1024);
    for (const auto& volume : group->logicalVolumes) {
        volumes::buildLogicalVolume(*group, volume, std::vector<image::DeviceSlice>(found.size()));
        const auto build = volumes::buildLogicalVolume(*group, volume, found);
        if (!build.device) continue;
        build.device->read(0, buffer.data(), buffer.size());
        if (build.device->size() > 4096) build.device->read(build.device->size() - 4096, buffer.data(), buffer.size());
    }
    return 0;
}
