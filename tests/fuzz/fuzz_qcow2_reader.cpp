/*
 * Runs the shared reader fuzz body over Qcow2Reader, opening the input as "disk.qcow2".
 */
#include "fuzz_reader.h"
#include "image/qcow2_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vdrec::fuzz::fuzzReader<vdrec::image::Qcow2Reader>(data, size, "disk.qcow2");
}
