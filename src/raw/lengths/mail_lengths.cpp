// Mail: a message (EML) or a mailbox (MBOX) is text with no length anywhere; it is taken up to the first
// byte no mail text holds (a control byte, or a byte that starts no UTF-8 character), then back to its
// last line break, a MIME message to the line after its closing boundary. Both are capped, so that text
// that merely looks like mail never floods the output. A PST says its length in its header.
#include <algorithm>
#include <array>
#include <string>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr uint64_t kMaxMessage = uint64_t{64} << 20;
constexpr uint64_t kMaxMailbox = uint64_t{1} << 30;
constexpr size_t kMaxHeaderBlock = 64 * 1024;

// The header fields of which a message must have two before its text is taken for mail, one of them
// naming where it came from (web headers share the others).
constexpr std::array<std::string_view, 10> kMailFields{
    "from:",     "to:",          "date:",         "subject:",      "message-id:",
    "received:", "return-path:", "mime-version:", "content-type:", "delivered-to:"};

// The end of the run of mail text from `at`: the offset of the first byte that cannot be in it, or the cap.
uint64_t textRunEnd(CandidateBuffer& in, uint64_t at, uint64_t cap) {
    size_t continuation = 0;
    for (;;) {
        if (at >= cap) return cap;
        const platform::Bytes bytes = in.from(at);
        if (bytes.empty()) return at;
        for (size_t k = 0; k < bytes.size(); ++k) {
            const auto c = static_cast<uint8_t>(bytes[k]);
            bool ok;
            if (continuation > 0) {
                ok = (c & 0xC0) == 0x80;
                --continuation;
            } else if (c >= 0x80) {
                ok = c >= 0xC2 && c <= 0xF4;
                continuation = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            } else {
                ok = c >= 0x20 ? c != 0x7F : (c == '\t' || c == '\n' || c == '\r' || c == '\f');
            }
            if (!ok || at + k >= cap) return std::min(at + k, cap);
        }
        at += bytes.size();
    }
}

// The offset just past the last line break in [from, end), or nullopt when there is none.
std::optional<uint64_t> lastLineEnd(CandidateBuffer& in, uint64_t from, uint64_t end) {
    for (uint64_t back = end; back > from;) {
        const uint64_t start = back > from + 4096 ? back - 4096 : from;
        const auto piece = in.at(start, static_cast<size_t>(back - start));
        if (!piece) return std::nullopt;
        for (size_t k = piece->size(); k-- > 0;)
            if (piece->u8Or0(k) == '\n') return start + k + 1;
        back = start;
    }
    return std::nullopt;
}

// The end of the text's last line that is not blank, plus the first blank line after it when
// `keepBlank` (a mailbox ends each message with one): a line break in the bytes after the file would
// otherwise be taken for one more blank line.
std::optional<uint64_t> contentEnd(CandidateBuffer& in, uint64_t from, uint64_t runEnd, bool keepBlank) {
    const auto last = lastLineEnd(in, from, runEnd);
    if (!last) return std::nullopt;
    uint64_t end = *last;
    std::optional<uint64_t> firstBlank;
    for (;;) {
        // The line that ends at `end` is blank when the byte before its break ends a line too.
        const uint64_t back = std::min<uint64_t>(end - from, 3);
        const auto tail = in.at(end - back, static_cast<size_t>(back));
        if (!tail || back < 2) break;
        size_t breakAt = tail->size() - 1;  // the '\n' ending the line
        if (breakAt >= 1 && tail->u8Or0(breakAt - 1) == '\r') --breakAt;
        if (breakAt == 0 || tail->u8Or0(breakAt - 1) != '\n') break;
        firstBlank = end;
        end -= tail->size() - breakAt;
    }
    if (keepBlank && firstBlank) {
        const auto crlf = in.at(end, 2);
        end += crlf && crlf->matches(0, "\r\n") ? 2 : 1;
    }
    return end;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// The message's header block from `at` (up to its blank line): how many known mail fields it has, and
// the MIME boundary its top-level content type names. Nullopt when a line is no header line.
struct Headers {
    int mailFields = 0;
    bool origin = false;
    std::string boundary;
    uint64_t end = 0;  // just past the blank line
};

std::optional<Headers> readHeaders(CandidateBuffer& in, uint64_t at, uint64_t runEnd) {
    if (runEnd <= at) return std::nullopt;
    const uint64_t blockEnd = std::min<uint64_t>(runEnd, at + kMaxHeaderBlock);
    const auto block = in.at(at, static_cast<size_t>(blockEnd - at));
    if (!block) return std::nullopt;
    const std::string text = block->text(0, block->size()).value_or("");
    Headers headers;
    std::string contentType;
    bool inContentType = false;
    for (size_t line = 0; line < text.size();) {
        const size_t eol = text.find('\n', line);
        if (eol == std::string::npos) return std::nullopt;
        std::string_view content(text.data() + line, eol - line);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        if (content.empty()) {
            if (headers.mailFields < 2 || !headers.origin) return std::nullopt;
            headers.end = at + eol + 1;
            // boundary="..." or boundary=token, in the folded content type.
            const std::string type = lower(contentType);
            if (type.starts_with("multipart/")) {
                const size_t key = type.find("boundary=");
                if (key != std::string::npos) {
                    std::string_view value(contentType);
                    value.remove_prefix(key + 9);
                    if (!value.empty() && value.front() == '"') {
                        value.remove_prefix(1);
                        value = value.substr(0, value.find('"'));
                    } else {
                        value = value.substr(0, value.find_first_of("; \t"));
                    }
                    if (!value.empty() && value.size() <= 70) headers.boundary = std::string(value);
                }
            }
            return headers;
        }
        if (content.front() == ' ' || content.front() == '\t') {  // a folded line goes on the field before
            if (line == 0) return std::nullopt;
            if (inContentType) contentType.append(content);
        } else {
            const size_t colon = content.find(':');
            if (colon == std::string_view::npos || colon == 0) return std::nullopt;
            for (char c : content.substr(0, colon))
                if (c <= ' ' || c > '~') return std::nullopt;
            const std::string name = lower(std::string(content.substr(0, colon + 1)));
            headers.mailFields += std::count(kMailFields.begin(), kMailFields.end(), name) > 0;
            headers.origin = headers.origin || name == "from:" || name == "received:" || name == "return-path:" ||
                             name == "message-id:" || name == "delivered-to:";
            inContentType = name == "content-type:";
            if (inContentType) {
                const std::string_view value = content.substr(colon + 1);
                contentType = std::string(value.substr(std::min(value.find_first_not_of(" \t"), value.size())));
            }
        }
        line = eol + 1;
    }
    return std::nullopt;
}

// The end of a MIME message: the line after "--boundary--" (the line break included), searched from the
// body's start to the run's end.
std::optional<uint64_t> closingBoundaryEnd(CandidateBuffer& in, uint64_t from, uint64_t runEnd,
                                           const std::string& boundary) {
    const std::string closing = "\n--" + boundary + "--";
    const auto at = in.find(from - 1, runEnd, closing);
    if (!at) return std::nullopt;
    const uint64_t after = *at + closing.size();
    const auto tail = in.at(after, 2);
    if (tail && tail->matches(0, "\r\n")) return after + 2;
    if (const auto one = in.at(after, 1); one && one->u8Or0(0) == '\n') return after + 1;
    return after;
}

std::optional<uint64_t> messageEnd(CandidateBuffer& in, uint64_t cap) {
    // The header block first, so that long text that is no mail is not read to its end.
    const auto headers = readHeaders(in, 0, textRunEnd(in, 0, std::min<uint64_t>(kMaxHeaderBlock, in.limit())));
    if (!headers) return std::nullopt;
    const uint64_t runEnd = textRunEnd(in, 0, std::min(cap, in.limit()));
    if (!headers->boundary.empty()) {
        if (const auto end = closingBoundaryEnd(in, headers->end, runEnd, headers->boundary)) return end;
    }
    return contentEnd(in, headers->end - 1, runEnd, false);
}

}  // namespace

std::optional<uint64_t> measureMessage(CandidateBuffer& in) { return messageEnd(in, kMaxMessage); }

std::optional<uint64_t> measureMailbox(CandidateBuffer& in) {
    // "From " and the sender on the first line, then a message's header block.
    const auto first = in.at(0, 6);
    if (!first || !first->matches(0, "From ") || first->u8Or0(5) <= ' ') return std::nullopt;
    const uint64_t headEnd = textRunEnd(in, 0, std::min<uint64_t>(kMaxHeaderBlock + 1024, in.limit()));
    const auto line = in.find(0, std::min<uint64_t>(headEnd, 1024), "\n");
    if (!line || !readHeaders(in, *line + 1, headEnd)) return std::nullopt;
    return contentEnd(in, *line, textRunEnd(in, 0, std::min(kMaxMailbox, in.limit())), true);
}

std::optional<uint64_t> measurePst(CandidateBuffer& in) {
    const auto header = in.at(0, 512);
    if (!header || !header->matches(0, "!BDN") || !header->matches(8, "SM")) return std::nullopt;
    const uint16_t version = header->le16Or0(10);
    const bool unicode = version >= 23;
    if (!unicode && version != 14 && version != 15) return std::nullopt;
    const uint64_t end = unicode ? header->le64Or0(184) : header->le32Or0(168);
    const uint64_t lastMap = unicode ? header->le64Or0(192) : header->le32Or0(172);
    // Allocation maps lie at 0x4400 and every 496 * 8 pages of 512 bytes after it; the last one is
    // inside the file.
    constexpr uint64_t kFirstMap = 0x4400, kMapSpan = 496 * 8 * 512;
    if (lastMap < kFirstMap || (lastMap - kFirstMap) % kMapSpan != 0 || end < lastMap + 512 || end % 512 != 0)
        return std::nullopt;
    if (end > in.limit() || !in.at(end - 1, 1)) return std::nullopt;
    return end;
}

}  // namespace vdrec::raw
