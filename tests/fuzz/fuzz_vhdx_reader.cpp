/*
 * Runs the shared reader fuzz body over VhdxReader, opening the input as "disk.vhdx".
 */
#include "fuzz_reader.h"
#include "image/vhdx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vdrec::fuzz::fuzzReader<vdrec::image::VhdxReader>(data, size, "disk.vhdx");
}
