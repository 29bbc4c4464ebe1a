// streamOptimized VMDK: a valid header and descriptor ahead of fuzz bytes, so that the grain
// directory, grain tables, grain markers and deflate streams all come from the input.
#include <cstring>
#include <string>

#include "fuzz_reader.h"
#include "image/vmdk_reader.h"

namespace {

void putLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t k = 0; k < width; ++k) bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(1024, 0);
    putLe(image, 0, vdrec::image::kVmdkMagic, 4);
    putLe(image, 4, 3, 4);
    putLe(image, 8, 0x30001, 4);  // compressed grains with markers
    putLe(image, 12, 8192, 8);    // capacity, sectors
    putLe(image, 20, 16, 8);      // grain size, sectors
    putLe(image, 28, 1, 8);       // descriptor at sector 1
    putLe(image, 36, 1, 8);
    putLe(image, 44, 64, 4);  // grain-table entries
    // The directory at sector 2, or (first input byte odd) wherever the footer at the end says.
    putLe(image, 56, size > 0 && (data[0] & 1) ? vdrec::image::kVmdkDirectoryAtEnd : 2, 8);
    putLe(image, 77, 1, 2);  // deflate
    const std::string descriptor =
        "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType=\"streamOptimized\"\n"
        "RW 8192 SPARSE \"disk.vmdk\"\n";
    std::memcpy(image.data() + 512, descriptor.data(), descriptor.size());
    image.insert(image.end(), data, data + size);
    return vdrec::fuzz::fuzzReader<vdrec::image::VmdkReader>(image.data(), image.size(), "disk.vmdk");
}
