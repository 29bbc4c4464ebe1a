// The carving engine over arbitrary disk bytes: the first record-sized piece of the input is also
// read as a signature record, so that clamping of every field is exercised with the scan.

#include <cstdint>
#include <vector>

#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "raw/carver.h"
#include "raw/signature_record.h"

namespace {

// Builds a signature record of extension "bin" and category "Fuzz". The start and end lists are
// copied into the record's fixed signature arrays with no bound check, so each list must fit those
// arrays. Their sizes are stored as uint8_t lengths, and an empty end list gives endLength 0.
vdrec::raw::SignatureRecord record(std::vector<uint8_t> start, std::vector<uint8_t> end, int32_t sizeOffset,
                                   int32_t sizeWidth, int64_t approx) {
    vdrec::raw::SignatureRecord r;
    r.extension = "bin";
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    std::copy(end.begin(), end.end(), r.endSignature.begin());
    r.startLength = static_cast<uint8_t>(start.size());
    r.endLength = static_cast<uint8_t>(end.size());
    r.sizeFieldOffset = sizeOffset;
    r.sizeFieldWidth = sizeWidth;
    r.approximateSize = approx;
    r.category = "Fuzz";
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec;
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader(state, sink);
    // Bytes that do not open as a raw image end the input. Returning 0 is what the fuzzer expects
    // for every input.
    if (!reader.openSource("disk.img",
                           std::make_unique<platform::MemorySource>(std::vector<uint8_t>(data, data + size))))
        return 0;
    // Four fixed kinds reach a find's end in different ways: an end signature with an approximate
    // size, a size field at offset 2 and width 8, an approximate size alone, and an end signature
    // with no size.
    std::vector<raw::SignatureRecord> records = {
        record({0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, -1, 0, 4096),
        record({'S', 'Z'}, {}, 2, 8, 0),
        record({0x2A, 'W'}, {}, -1, 0, 700),
        record({'E', 'N'}, {'D', 0x2A}, -1, 0, 0),
    };
    // The input's leading bytes may also decode as a fifth record, so fuzzed field values reach
    // the carver next to the fixed ones.
    if (auto own = raw::decodeSignatureRecord(platform::asBytes(data, size))) records.push_back(*own);
    raw::Carver carver(reader);
    carver.addSignatures(records);
    carver.setArea(0, size);
    carver.run(sink);
    // A find stays inside when each piece starts before size and its length fits in what is left.
    // Writing the check as size minus offset keeps offset plus length from overflowing.
    const auto inside = [&](const raw::FoundFile& file) {
        for (const raw::ByteRange& piece : raw::findPieces(file))
            if (piece.offset >= size || piece.length > size - piece.offset) return false;
        return true;
    };
    for (const raw::FoundFile& file : carver.foundFiles())
        if (!inside(file)) __builtin_trap();
    // A list-only run of JPEGs, each find then settled as saving does: decoded, perhaps joined.
    raw::SignatureRecord jpeg = records.front();
    jpeg.extension = "jpg";
    raw::Carver listing(reader);
    listing.addSignatures(std::vector<raw::SignatureRecord>{jpeg});
    listing.setArea(0, size);
    listing.setListOnly(true);
    listing.run(sink);
    for (const raw::FoundFile& file : listing.foundFiles())
        if (!inside(file) || !inside(listing.settled(file)) || listing.settled(file).decodeDeferred) __builtin_trap();
    return 0;
}
