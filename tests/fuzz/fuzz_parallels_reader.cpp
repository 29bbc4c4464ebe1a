/*
 * Runs the shared reader fuzz body over ParallelsReader, opening the input as "disk.hdd".
 */
#include "fuzz_reader.h"
#include "image/parallels_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vdrec::fuzz::fuzzReader<vdrec::image::ParallelsReader>(data, size, "disk.hdd");
}
