#include "raw/jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <iterator>
#include <memory>

#include "raw/jpeg_coded_data.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace vdrec::raw {

namespace {

constexpr size_t kInputBlock = 64 * 1024;
// A frame larger than this is not decoded: no carved photo is, and the row buffers grow with it.
constexpr uint64_t kMostPixels = uint64_t{1} << 30;
constexpr long kMostDecoderMemory = 64L << 20;
// A progressive or multi-scan picture is decoded into coefficient arrays of the whole frame (two
// bytes a coefficient); one that needs more than this is not decoded.
constexpr long kMostCoefficientMemory = 256L << 20;

// The decoder's state, shared with libjpeg's callbacks. A fault leaves through longjmp, past no
// destructor: the callbacks hold no objects, and this outlives the jump.
struct Decoder {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    std::jmp_buf fault;
    const CandidateRead* read;
    const CandidateView* view;  // may be empty
    uint64_t limit;
    uint64_t bufferEnd;  // the stream offset just past the bytes the buffer holds
    uint64_t failedAt;
    bool headerRead;
    bool started;      // the header read and the decode begun
    bool sequential;   // one interleaved scan
    bool tooLarge;     // libjpeg ran out of the memory it may use
    bool headersOnly;  // stop once the headers are read
    bool libjpegOnly;  // decode with libjpeg even where the codes alone show the data whole
    uint64_t entropyStart;
    // Apart and not zeroed, as zeroing it cost more than many a check: libjpeg is shown only the bytes
    // read into it.
    std::unique_ptr<JOCTET[]> buffer = std::make_unique_for_overwrite<JOCTET[]>(kInputBlock);
};

Decoder& decoderOf(j_common_ptr info) { return *static_cast<Decoder*>(info->client_data); }

uint64_t consumed(const Decoder& decoder) { return decoder.bufferEnd - decoder.source.bytes_in_buffer; }

[[noreturn]] void fail(Decoder& decoder) {
    decoder.failedAt = consumed(decoder);
    std::longjmp(decoder.fault, 1);
}

// A picture too large to decode in the memory allowed is not corrupt: it is not decoded here.
void errorExit(j_common_ptr info) {
    const int code = info->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) decoderOf(info).tooLarge = true;
    fail(decoderOf(info));
}

// A warning is corrupt data (a bad Huffman code, a marker inside the coded data, a restart out of
// sequence, stray bytes before a marker), except the few that only say a header is unusual.
void emitMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    Decoder& decoder = decoderOf(info);
    decoder.failedAt = consumed(decoder);
    // Bytes skipped to find a marker (where a restart marker was due) went wrong where the skip began.
    if (code == JWRN_EXTRANEOUS_DATA) {
        const auto skipped = static_cast<uint64_t>(std::max(info->err->msg_parm.i[0], 0)) + 2;
        decoder.failedAt -= std::min(decoder.failedAt, skipped);
    }
    std::longjmp(decoder.fault, 1);
}

void outputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}

// The stream's end is a fault: libjpeg's own source would make up an EOI there.
boolean fillInput(j_decompress_ptr info) {
    Decoder& decoder = decoderOf(reinterpret_cast<j_common_ptr>(info));
    if (decoder.bufferEnd < decoder.limit && decoder.view && *decoder.view) {
        const std::span<const uint8_t> bytes = (*decoder.view)(decoder.bufferEnd);
        if (!bytes.empty()) {
            const auto size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), decoder.limit - decoder.bufferEnd));
            decoder.source.next_input_byte = bytes.data();
            decoder.source.bytes_in_buffer = size;
            decoder.bufferEnd += size;
            return TRUE;
        }
    }
    size_t got = 0;
    if (decoder.bufferEnd < decoder.limit) {
        const auto want = static_cast<size_t>(std::min<uint64_t>(kInputBlock, decoder.limit - decoder.bufferEnd));
        got = std::min((*decoder.read)(decoder.bufferEnd, decoder.buffer.get(), want), want);
    }
    if (got == 0) fail(decoder);
    decoder.source.next_input_byte = decoder.buffer.get();
    decoder.source.bytes_in_buffer = got;
    decoder.bufferEnd += got;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    Decoder& decoder = decoderOf(reinterpret_cast<j_common_ptr>(info));
    const auto bytes = static_cast<size_t>(count);
    if (bytes <= decoder.source.bytes_in_buffer) {
        decoder.source.next_input_byte += bytes;
        decoder.source.bytes_in_buffer -= bytes;
        return;
    }
    decoder.bufferEnd += bytes - decoder.source.bytes_in_buffer;
    decoder.source.bytes_in_buffer = 0;
}

void termSource(j_decompress_ptr) {}

// The Huffman tables libjpeg has read so far, as DHT gave them.
void copyHuffmanTables(const jpeg_decompress_struct& info, std::array<JpegHuffmanTable, 4>& dc,
                       std::array<JpegHuffmanTable, 4>& ac) {
    const auto copy = [](const JHUFF_TBL* from, JpegHuffmanTable& to) {
        if (from == nullptr) return;
        to.present = true;
        std::copy(std::begin(from->bits), std::end(from->bits), to.counts.begin());
        std::copy(std::begin(from->huffval), std::end(from->huffval), to.values.begin());
    };
    for (size_t k = 0; k < 4; ++k) {
        copy(info.dc_huff_tbl_ptrs[k], dc[k]);
        copy(info.ac_huff_tbl_ptrs[k], ac[k]);
    }
}

// The frame of a progressive stream as its codes alone can follow it; nullopt where libjpeg is to
// judge it: arithmetic coding, 12-bit samples, restart markers, a quantization table missing, or a
// frame whose coefficients come near what libjpeg may allocate.
std::optional<ProgressiveFrame> progressiveFrameOf(const Decoder& decoder) {
    const jpeg_decompress_struct& info = decoder.info;
    if (!info.progressive_mode || info.arith_code || info.data_precision != 8 || info.restart_interval != 0 ||
        info.num_components < 1 || info.num_components > 4 || info.comps_in_scan < 1)
        return std::nullopt;
    ProgressiveFrame frame;
    frame.width = info.image_width;
    frame.height = info.image_height;
    uint64_t blocks = 0;
    for (int k = 0; k < info.num_components; ++k) {
        const jpeg_component_info& component = info.comp_info[k];
        if (component.quant_tbl_no < 0 || component.quant_tbl_no >= NUM_QUANT_TBLS ||
            info.quant_tbl_ptrs[component.quant_tbl_no] == nullptr)
            return std::nullopt;
        frame.components.push_back({static_cast<uint8_t>(component.component_id),
                                    static_cast<uint8_t>(component.h_samp_factor),
                                    static_cast<uint8_t>(component.v_samp_factor)});
        blocks += uint64_t{component.width_in_blocks + static_cast<JDIMENSION>(component.h_samp_factor)} *
                  (component.height_in_blocks + static_cast<JDIMENSION>(component.v_samp_factor));
    }
    if (blocks * sizeof(JBLOCK) > static_cast<uint64_t>(kMostCoefficientMemory) / 2) return std::nullopt;
    for (int k = 0; k < info.comps_in_scan; ++k) {
        const jpeg_component_info& component = *info.cur_comp_info[k];
        frame.scan.push_back({static_cast<uint8_t>(component.component_index),
                              static_cast<uint8_t>(component.dc_tbl_no & 3),
                              static_cast<uint8_t>(component.ac_tbl_no & 3)});
    }
    copyHuffmanTables(info, frame.dcTables, frame.acTables);
    frame.spectralStart = static_cast<uint8_t>(info.Ss);
    frame.spectralEnd = static_cast<uint8_t>(info.Se);
    frame.approximationHigh = static_cast<uint8_t>(info.Ah);
    frame.approximationLow = static_cast<uint8_t>(info.Al);
    frame.entropyStart = decoder.entropyStart;
    return frame;
}

// What the headers libjpeg read say of the coded data.
JpegHeaders headersOf(const Decoder& decoder) {
    const jpeg_decompress_struct& info = decoder.info;
    JpegHeaders headers;
    headers.sequential = decoder.sequential;
    headers.entropyStart = decoder.entropyStart;
    headers.restartInterval = info.restart_interval;
    // An interleaved scan's MCU covers the largest sampling factors' blocks; a one-component
    // scan's, a single block.
    const uint64_t across = info.comps_in_scan > 1 ? 8u * static_cast<unsigned>(info.max_h_samp_factor) : 8u;
    const uint64_t down = info.comps_in_scan > 1 ? 8u * static_cast<unsigned>(info.max_v_samp_factor) : 8u;
    headers.mcusAcross = static_cast<uint32_t>((info.image_width + across - 1) / across);
    headers.mcusDown = static_cast<uint32_t>((info.image_height + down - 1) / down);
    headers.mcuCount = uint64_t{headers.mcusAcross} * headers.mcusDown;
    if (decoder.sequential) {
        headers.huffman8Bit = !info.arith_code && info.data_precision == 8;
        for (int k = 0; k < info.comps_in_scan; ++k) {
            const jpeg_component_info& component = *info.cur_comp_info[k];
            // A one-component scan codes a block per MCU, whatever the component's sampling.
            const bool alone = info.comps_in_scan == 1;
            JpegScanComponent& scan = headers.components.emplace_back();
            scan.across = static_cast<uint8_t>(alone ? 1 : component.h_samp_factor);
            scan.down = static_cast<uint8_t>(alone ? 1 : component.v_samp_factor);
            scan.dcTable = static_cast<uint8_t>(component.dc_tbl_no & 3);
            scan.acTable = static_cast<uint8_t>(component.ac_tbl_no & 3);
            // libjpeg keeps DQT's values in natural order.
            if (const JQUANT_TBL* table = info.quant_tbl_ptrs[component.quant_tbl_no & 3])
                std::copy(std::begin(table->quantval), std::end(table->quantval), scan.quantizer.begin());
        }
        copyHuffmanTables(info, headers.dcTables, headers.acTables);
    } else {
        headers.progressive = progressiveFrameOf(decoder);
    }
    return headers;
}

// The end of a stream whose coded data its codes alone show whole, without libjpeg's decode; kept
// apart from run() so that no object with a destructor lives where longjmp lands.
std::optional<uint64_t> wholeByCodes(const Decoder& decoder) {
    return followJpegCodedData(headersOf(decoder), *decoder.read, decoder.limit, decoder.view);
}

// The end of a progressive stream whose every scan its codes alone show whole; nullopt where libjpeg
// is to judge it.
std::optional<uint64_t> wholeProgressiveByCodes(const Decoder& decoder) {
    const std::optional<ProgressiveFrame> frame = progressiveFrameOf(decoder);
    if (!frame) return std::nullopt;
    return followProgressiveJpeg(*frame, *decoder.read, decoder.limit, decoder.view);
}

// The decode itself; kept apart so that no object with a destructor lives where longjmp lands.
// What it learns goes into `decoder`, not into locals, which longjmp may not keep.
JpegDecode run(Decoder& decoder) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.fault) != 0) {
        if (decoder.tooLarge) return {JpegDecode::Outcome::Unsupported};
        if (!decoder.started) return {};
        return {JpegDecode::Outcome::Corrupt, 0, decoder.failedAt, decoder.entropyStart};
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMostDecoderMemory;
    info.src = &decoder.source;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return {};
    decoder.headerRead = true;
    if (uint64_t{info.image_width} * info.image_height > kMostPixels) return {JpegDecode::Outcome::Unsupported};
    decoder.started = true;
    decoder.sequential = !info.progressive_mode && !jpeg_has_multiple_scans(&info);
    decoder.entropyStart = consumed(decoder);
    if (decoder.headersOnly) return {};
    if (!decoder.sequential) {
        if (!decoder.libjpegOnly)
            if (const std::optional<uint64_t> end = wholeProgressiveByCodes(decoder))
                return {JpegDecode::Outcome::Clean, *end, 0, decoder.entropyStart};
        // Every scan's coded data decoded into the frame's coefficients, no sample made: a scan that
        // ends before its blocks do, or after them, is a fault, as in one scan.
        info.mem->max_memory_to_use = kMostCoefficientMemory;
        jpeg_read_coefficients(&info);
        jpeg_finish_decompress(&info);
        return {JpegDecode::Outcome::Clean, consumed(decoder), 0, decoder.entropyStart};
    }
    // Only whether the coded data decodes matters: the smallest scale and one channel spare the
    // inverse transforms and the colour conversion; every coefficient is still decoded.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    if (info.jpeg_color_space == JCS_YCbCr) info.out_color_space = JCS_GRAYSCALE;
    // Started, libjpeg has checked all the scan needs (tables, sampling): only the coded data is left.
    jpeg_start_decompress(&info);
    if (!decoder.libjpegOnly)
        if (const std::optional<uint64_t> end = wholeByCodes(decoder))
            return {JpegDecode::Outcome::Clean, *end, 0, decoder.entropyStart};
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    return {JpegDecode::Outcome::Clean, consumed(decoder), 0, decoder.entropyStart};
}

// The decoder set up on `read`, for one run(); jpeg_destroy_decompress after it.
std::unique_ptr<Decoder> makeDecoder(const CandidateRead& read, uint64_t limit, const CandidateView* view = nullptr) {
    auto decoder = std::make_unique<Decoder>();  // zeroed: jpeg_destroy_decompress takes it so
    decoder->read = &read;
    decoder->view = view;
    decoder->limit = limit;
    jpeg_decompress_struct& info = decoder->info;
    info.err = jpeg_std_error(&decoder->errors);
    decoder->errors.error_exit = errorExit;
    decoder->errors.emit_message = emitMessage;
    decoder->errors.output_message = outputMessage;
    info.client_data = decoder.get();
    decoder->source.init_source = initSource;
    decoder->source.fill_input_buffer = fillInput;
    decoder->source.skip_input_data = skipInput;
    decoder->source.resync_to_restart = jpeg_resync_to_restart;
    decoder->source.term_source = termSource;
    return decoder;
}

}  // namespace

JpegDecode decodeJpeg(const CandidateRead& read, uint64_t limit, const CandidateView& view) {
    const auto decoder = makeDecoder(read, limit, &view);
    const JpegDecode result = run(*decoder);
    jpeg_destroy_decompress(&decoder->info);
    return result;
}

JpegDecode decodeJpegWithLibjpeg(const CandidateRead& read, uint64_t limit, const CandidateView& view) {
    const auto decoder = makeDecoder(read, limit, &view);
    decoder->libjpegOnly = true;
    const JpegDecode result = run(*decoder);
    jpeg_destroy_decompress(&decoder->info);
    return result;
}

std::optional<JpegHeaders> readJpegHeaders(const CandidateRead& read, uint64_t limit) {
    const auto decoder = makeDecoder(read, limit);
    decoder->headersOnly = true;
    run(*decoder);
    std::optional<JpegHeaders> headers;
    if (decoder->headerRead) headers = headersOf(*decoder);
    jpeg_destroy_decompress(&decoder->info);
    return headers;
}

}  // namespace vdrec::raw
