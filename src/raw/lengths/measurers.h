#pragma once
// One measurer per format family; each returns the file's exact length from offset 0 of the buffer, or
// nullopt when the bytes are not a whole file of its kind within the buffer's limit.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/crc32.h"
#include "raw/lengths/candidate_buffer.h"

namespace vdrec::raw {

std::optional<uint64_t> measureJpeg(CandidateBuffer& in);
std::optional<uint64_t> measurePng(CandidateBuffer& in);
std::optional<uint64_t> measureGif(CandidateBuffer& in);
std::optional<uint64_t> measureBmp(CandidateBuffer& in);
std::optional<uint64_t> measurePdf(CandidateBuffer& in);
std::optional<uint64_t> measureZip(CandidateBuffer& in);
std::optional<uint64_t> measureRar(CandidateBuffer& in);
std::optional<uint64_t> measureSevenZip(CandidateBuffer& in);
std::optional<uint64_t> measureMp3(CandidateBuffer& in);
std::optional<uint64_t> measureIsoMedia(CandidateBuffer& in);  // MP4 and QuickTime
std::optional<uint64_t> measureAvi(CandidateBuffer& in);
std::optional<uint64_t> measureWav(CandidateBuffer& in);
std::optional<uint64_t> measureCompoundFile(CandidateBuffer& in);  // OLE2: DOC, XLS
std::optional<uint64_t> measureSqlite(CandidateBuffer& in);
std::optional<uint64_t> measureWebp(CandidateBuffer& in);
std::optional<uint64_t> measureOgg(CandidateBuffer& in);
std::optional<uint64_t> measureMatroska(CandidateBuffer& in);  // MKV, WebM
std::optional<uint64_t> measureZstd(CandidateBuffer& in);
std::optional<uint64_t> measureXz(CandidateBuffer& in);
std::optional<uint64_t> measureTar(CandidateBuffer& in);
std::optional<uint64_t> measureGzip(CandidateBuffer& in);
std::optional<uint64_t> measurePe(CandidateBuffer& in);  // EXE, DLL, SYS
std::optional<uint64_t> measureElf(CandidateBuffer& in);
std::optional<uint64_t> measureIco(CandidateBuffer& in);
std::optional<uint64_t> measurePsd(CandidateBuffer& in);
std::optional<uint64_t> measureTiff(CandidateBuffer& in);  // TIFF and the raws built on it
std::optional<uint64_t> measureRegistryHive(CandidateBuffer& in);
std::optional<uint64_t> measureSqliteWal(CandidateBuffer& in);
std::optional<uint64_t> measureFlac(CandidateBuffer& in);
std::optional<uint64_t> measureAdts(CandidateBuffer& in);
std::optional<uint64_t> measureAsf(CandidateBuffer& in);  // WMA, WMV
std::optional<uint64_t> measureTransportStream(CandidateBuffer& in);
std::optional<uint64_t> measureTimedTransportStream(CandidateBuffer& in);  // M2TS, MTS
std::optional<uint64_t> measureFlv(CandidateBuffer& in);
std::optional<uint64_t> measureMachO(CandidateBuffer& in);  // thin and universal
std::optional<uint64_t> measureRtf(CandidateBuffer& in);
std::optional<uint64_t> measureBzip2(CandidateBuffer& in);
std::optional<uint64_t> measureCabinet(CandidateBuffer& in);
std::optional<uint64_t> measureEventLog(CandidateBuffer& in);   // EVTX
std::optional<uint64_t> measureShellLink(CandidateBuffer& in);  // LNK
std::optional<uint64_t> measureMessage(CandidateBuffer& in);    // EML
std::optional<uint64_t> measureMailbox(CandidateBuffer& in);    // MBOX
std::optional<uint64_t> measurePst(CandidateBuffer& in);
std::optional<uint64_t> measureVmdk(CandidateBuffer& in);
std::optional<uint64_t> measureQcow2(CandidateBuffer& in);

// Kinds whose signature lies inside the file, not at its start (a fixed VHD's footer, an ISO's first
// volume descriptor): how far before the signature the file starts, read at the signature; then the
// length from that start, knowing where the signature lies.
std::optional<uint64_t> vhdLookBack(CandidateBuffer& atSignature);
std::optional<uint64_t> measureVhd(CandidateBuffer& in, uint64_t signatureAt);
std::optional<uint64_t> isoLookBack(CandidateBuffer& atSignature);
std::optional<uint64_t> measureIso(CandidateBuffer& in, uint64_t signatureAt);

// Tells a measured file's kind apart by what it holds: the extension, or "" for the signature's own.
struct KindRefiner {
    std::string_view (*refine)(CandidateBuffer& in, uint64_t length, std::string_view signatureExtension);
    std::span<const std::string_view> names;  // every extension refine may give
};
extern const KindRefiner kZipKinds;           // docx, xlsx, pptx, odt, ods, odp, epub, jar, apk
extern const KindRefiner kIsoMediaKinds;      // mp4, mov, m4a, m4v, 3gp, heic, avif
extern const KindRefiner kCompoundFileKinds;  // doc, xls, ppt, msg
extern const KindRefiner kMatroskaKinds;      // mkv, webm
extern const KindRefiner kPeKinds;            // exe, dll, sys
extern const KindRefiner kTiffKinds;          // tif, cr2, nef, arw, dng, orf, rw2
extern const KindRefiner kAsfKinds;           // wma, wmv

std::string_view matroskaKind(CandidateBuffer& in, uint64_t length, std::string_view signatureExtension);
std::string_view peKind(CandidateBuffer& in, uint64_t length, std::string_view signatureExtension);
std::string_view asfKind(CandidateBuffer& in, uint64_t length, std::string_view signatureExtension);
std::string_view tiffKind(CandidateBuffer& in, uint64_t length, std::string_view signatureExtension);

using platform::crc32;

}  // namespace vdrec::raw
