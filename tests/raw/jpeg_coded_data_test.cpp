// Following a JPEG's coded data by its codes alone answers only where libjpeg's decode would give
// the same answer: on a whole picture it finds the end, and on every damaged copy of it the decode's
// outcome is the one libjpeg's own decode gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "raw/jpeg_coded_data.h"
#include "raw/jpeg_decode.h"
#include "support/test_support.h"

namespace vdrec::raw {
namespace {

// make-carve-fragments.sh: whole.jpg (cjpeg, colour, no restart markers) and restart.jpg.
constexpr uint64_t kWholeAt = 90112;
constexpr size_t kWholeLength = 5164;
constexpr uint64_t kRestartFirstPiece = 12288;

std::vector<uint8_t> imageBytes(uint64_t offset, size_t length) {
    const std::vector<uint8_t> image = test::readFile(test::fixture("carve-fragments.img"));
    if (offset + length > image.size()) return {};
    return {image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

CandidateRead readOf(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t got = std::min<size_t>(size, bytes.size() - static_cast<size_t>(offset));
        std::memcpy(into, bytes.data() + offset, got);
        return got;
    };
}

// The bytes shown in place `piece` at a time, so that every boundary case falls somewhere.
CandidateView viewOf(const std::vector<uint8_t>& bytes, size_t piece) {
    return [&bytes, piece](uint64_t offset) -> std::span<const uint8_t> {
        if (offset >= bytes.size()) return {};
        return {bytes.data() + offset, std::min<size_t>(piece, bytes.size() - static_cast<size_t>(offset))};
    };
}

void expectSameAsLibjpeg(const std::vector<uint8_t>& bytes, const std::string& what) {
    const CandidateRead read = readOf(bytes);
    const CandidateView view = viewOf(bytes, bytes.size());
    const JpegDecode fast = decodeJpeg(read, bytes.size(), view);
    const JpegDecode full = decodeJpegWithLibjpeg(read, bytes.size(), view);
    EXPECT_EQ(fast.outcome, full.outcome) << what;
    EXPECT_EQ(fast.end, full.end) << what;
    EXPECT_EQ(fast.failedAt, full.failedAt) << what;
    EXPECT_EQ(fast.entropyStart, full.entropyStart) << what;
}

std::optional<uint64_t> followed(const std::vector<uint8_t>& bytes, const CandidateView* view) {
    const CandidateRead read = readOf(bytes);
    const std::optional<JpegHeaders> headers = readJpegHeaders(read, bytes.size());
    if (!headers) return std::nullopt;
    return followJpegCodedData(*headers, read, bytes.size(), view);
}

TEST(JpegCodedData, AWholePictureIsFollowedToItsEndHoweverItsBytesArePieced) {
    const std::vector<uint8_t> whole = imageBytes(kWholeAt, kWholeLength);
    ASSERT_EQ(whole.size(), kWholeLength);
    EXPECT_EQ(followed(whole, nullptr), kWholeLength) << "copied through the read";
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{4096}, kWholeLength}) {
        const CandidateView view = viewOf(whole, piece);
        EXPECT_EQ(followed(whole, &view), kWholeLength) << "in place, " << piece << " bytes at a time";
    }
    // Past the end, other data: the end is still EOI's.
    std::vector<uint8_t> longer = whole;
    longer.insert(longer.end(), 3000, 0x5A);
    EXPECT_EQ(followed(longer, nullptr), kWholeLength);
    expectSameAsLibjpeg(longer, "followed by other data");
}

TEST(JpegCodedData, WhatItDoesNotFollowIsLeftToLibjpeg) {
    const std::vector<uint8_t> whole = imageBytes(kWholeAt, kWholeLength);
    ASSERT_EQ(whole.size(), kWholeLength);
    ASSERT_EQ(whole[kWholeLength - 2], 0xFF);
    ASSERT_EQ(whole[kWholeLength - 1], 0xD9);
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        bool libjpegClean;  // what libjpeg's decode says of it
    };
    std::vector<Case> cases;
    const auto withBeforeEoi = [&](std::vector<uint8_t> inserted) {
        std::vector<uint8_t> bytes = whole;
        bytes.insert(bytes.end() - 2, inserted.begin(), inserted.end());
        return bytes;
    };
    // libjpeg reads markers between the last MCU and EOI; the codes stop at the first.
    cases.push_back({"a comment before EOI", withBeforeEoi({0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}), true});
    // libjpeg drops what its bit buffer held past the last MCU without a word.
    cases.push_back({"data bytes before EOI", withBeforeEoi({0x12, 0x34}), true});
    cases.push_back({"cut before EOI", {whole.begin(), whole.end() - 2}, false});
    cases.push_back({"cut in the coded data", {whole.begin(), whole.begin() + kWholeLength / 2}, false});
    std::vector<uint8_t> zeroed = whole;
    std::fill(zeroed.begin() + 2000, zeroed.begin() + 2512, uint8_t{0});
    cases.push_back({"a sector of zeros inside", zeroed, false});
    std::vector<uint8_t> marker = whole;
    marker[3000] = 0xFF;
    marker[3001] = 0xD9;
    cases.push_back({"EOI inside the coded data", marker, false});
    for (const Case& c : cases) {
        EXPECT_EQ(followed(c.bytes, nullptr), std::nullopt) << c.what;
        expectSameAsLibjpeg(c.bytes, c.what);
        const CandidateRead read = readOf(c.bytes);
        EXPECT_EQ(decodeJpeg(read, c.bytes.size()).outcome == JpegDecode::Outcome::Clean, c.libjpegClean) << c.what;
    }
    // Restart markers are left to libjpeg too.
    const std::vector<uint8_t> restart = imageBytes(kRestartFirstPiece, 4096);
    const std::optional<JpegHeaders> headers = readJpegHeaders(readOf(restart), restart.size());
    ASSERT_TRUE(headers);
    ASSERT_GT(headers->restartInterval, 0u);
    EXPECT_EQ(followed(restart, nullptr), std::nullopt);
}

// Every byte of the coded data changed in turn: whatever the codes make of it, the answer is the one
// libjpeg's decode gives.
TEST(JpegCodedData, EveryChangedByteGetsLibjpegsAnswer) {
    const std::vector<uint8_t> whole = imageBytes(kWholeAt, kWholeLength);
    ASSERT_EQ(whole.size(), kWholeLength);
    const std::optional<JpegHeaders> headers = readJpegHeaders(readOf(whole), whole.size());
    ASSERT_TRUE(headers);
    size_t followedWhole = 0;
    for (size_t at = headers->entropyStart; at < whole.size(); ++at) {
        // A low bit, a high bit, or all of them: a code changed, or an FF made or unmade.
        const uint8_t change = std::array<uint8_t, 3>{0x01, 0x80, 0xFF}[at % 3];
        std::vector<uint8_t> bytes = whole;
        bytes[at] ^= change;
        expectSameAsLibjpeg(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
        if (followed(bytes, nullptr)) ++followedWhole;
        if (HasFailure()) break;
    }
    // Many a changed code still decodes: the shortcut is taken on damaged data too, and agrees.
    EXPECT_GT(followedWhole, 0u);
}

// make-carve-fragments.sh: progressive.jpg's first 1536 bytes, a sector of noise, the rest.
std::vector<uint8_t> progressivePicture() {
    constexpr uint64_t kProgressiveAt = 24576, kProgressiveLength = 4773, kFirstPiece = 1536;
    std::vector<uint8_t> picture = imageBytes(kProgressiveAt, kFirstPiece);
    const std::vector<uint8_t> rest = imageBytes(kProgressiveAt + kFirstPiece + 512, kProgressiveLength - kFirstPiece);
    picture.insert(picture.end(), rest.begin(), rest.end());
    return picture;
}

TEST(JpegDecode, AProgressivePictureIsDecodedEveryScan) {
    std::vector<uint8_t> picture = progressivePicture();
    const CandidateRead read = readOf(picture);
    const std::optional<JpegHeaders> headers = readJpegHeaders(read, picture.size());
    ASSERT_TRUE(headers);
    EXPECT_FALSE(headers->sequential);
    const JpegDecode decoded = decodeJpeg(read, picture.size());
    EXPECT_EQ(decoded.outcome, JpegDecode::Outcome::Clean);
    EXPECT_EQ(decoded.end, picture.size());
    // Bytes of a later scan's coded data zeroed: that scan does not end where its blocks do.
    std::fill(picture.begin() + 2048, picture.begin() + 2304, uint8_t{0});
    EXPECT_EQ(decodeJpeg(read, picture.size()).outcome, JpegDecode::Outcome::Corrupt);
}

// Every scan followed by its codes: the end found without libjpeg's decode, however the bytes are
// pieced, and every byte changed in turn answered as libjpeg's decode answers it.
TEST(JpegDecode, AProgressivePictureIsFollowedByItsCodesAsLibjpegDecodesIt) {
    const std::vector<uint8_t> picture = progressivePicture();
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{512}, picture.size()}) {
        const CandidateView view = viewOf(picture, piece);
        const CandidateRead read = readOf(picture);
        // libjpeg's decode is told apart from the codes' by its time alone; the end is the same.
        EXPECT_EQ(decodeJpeg(read, picture.size(), view).end, picture.size()) << piece;
    }
    const std::optional<JpegHeaders> headers = readJpegHeaders(readOf(picture), picture.size());
    ASSERT_TRUE(headers);
    for (size_t at = headers->entropyStart; at < picture.size(); ++at) {
        std::vector<uint8_t> bytes = picture;
        bytes[at] ^= std::array<uint8_t, 3>{0x01, 0x80, 0xFF}[at % 3];
        expectSameAsLibjpeg(bytes, "byte " + std::to_string(at));
        if (HasFailure()) break;
    }
    // Cut short, or with bytes between a scan and the next marker.
    expectSameAsLibjpeg({picture.begin(), picture.end() - 100}, "cut short");
    // Between two scans (the seventh's SOS at 1765): a stray byte, a comment libjpeg passes over, a
    // second frame header it refuses.
    const auto between = [&](const std::vector<uint8_t>& inserted) {
        std::vector<uint8_t> bytes = picture;
        bytes.insert(bytes.begin() + 1765, inserted.begin(), inserted.end());
        return bytes;
    };
    expectSameAsLibjpeg(between({0x55}), "a stray byte between scans");
    expectSameAsLibjpeg(between({0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}), "a comment between scans");
    expectSameAsLibjpeg(between({0xFF, 0xC2, 0x00, 0x04, 0x08, 0x00}), "a frame header between scans");
    const CandidateRead read = readOf(picture);
    ASSERT_EQ(decodeJpeg(read, picture.size()).outcome, JpegDecode::Outcome::Clean);
}

// A state kept before any offset of a progressive picture, inside a scan or between two, on a stream
// whose bytes from the offset on are other than the picture's (as where it was split), follows the
// picture's own bytes on to its end, and the other bytes not; following on leaves the kept state as
// it was.
TEST(ProgressiveTrace, AStateKeptBeforeAnOffsetFollowsOnOverTheBytesAfterIt) {
    const std::vector<uint8_t> picture = progressivePicture();
    const std::optional<JpegHeaders> headers = readJpegHeaders(readOf(picture), picture.size());
    ASSERT_TRUE(headers && headers->progressive);
    ProgressiveTrace trace(*headers->progressive);
    const CandidateView view = viewOf(picture, picture.size());
    EXPECT_FALSE(trace.failedAt(view, picture.size()));
    for (uint64_t at = headers->entropyStart + 1; at + 2 < picture.size(); at += 13) {
        SCOPED_TRACE("offset " + std::to_string(at));
        std::vector<uint8_t> other = picture;
        std::fill(other.begin() + static_cast<std::ptrdiff_t>(at), other.end(), uint8_t{0x5A});
        const CandidateView otherView = viewOf(other, other.size());
        ASSERT_EQ(trace.keepAt(otherView, other.size(), {at}), std::vector<bool>{true});
        // The picture's bytes in pieces of 7, the other bytes, then the picture's again.
        uint64_t work = 0;
        bool ranOut = false;
        EXPECT_EQ(trace.followOn(0, viewOf(picture, 7), picture.size(), work, ranOut), picture.size());
        EXPECT_FALSE(trace.followOn(0, otherView, other.size(), work, ranOut));
        EXPECT_EQ(trace.followOn(0, view, picture.size(), work, ranOut), picture.size());
        if (HasFailure()) break;
    }
    // Damaged, the follow fails where the damage is, as far as the bits it had read.
    std::vector<uint8_t> damaged = picture;
    std::fill(damaged.begin() + 2048, damaged.begin() + 2304, uint8_t{0});
    const std::optional<uint64_t> failed = trace.failedAt(viewOf(damaged, damaged.size()), damaged.size());
    ASSERT_TRUE(failed);
    EXPECT_GE(*failed, 2048u);
    EXPECT_LE(*failed, 2304u + 8);
}

// A frame whose coefficients need more memory than a decode may take is not decoded, which is not
// the same as corrupt.
TEST(JpegDecode, AProgressivePictureTooLargeToDecodeIsUnsupported) {
    std::vector<uint8_t> picture = progressivePicture();
    // SOF2 (FF C2) at 158: length, precision, then height and width.
    ASSERT_EQ(picture[158], 0xFF);
    ASSERT_EQ(picture[159], 0xC2);
    for (const size_t at : {size_t{163}, size_t{165}}) {
        picture[at] = 30000 >> 8;
        picture[at + 1] = 30000 & 0xFF;
    }
    const CandidateRead read = readOf(picture);
    EXPECT_EQ(decodeJpeg(read, picture.size()).outcome, JpegDecode::Outcome::Unsupported);
}

}  // namespace
}  // namespace vdrec::raw
