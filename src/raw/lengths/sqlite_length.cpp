// SQLite: page size times page count, both in the database header. The page count there is only current
// when the "version-valid-for" number equals the change counter; older writers left it stale. The last page
// must read as one: a database cut short has other bytes there.
#include "raw/lengths/measurers.h"

namespace vdrec::raw {

std::optional<uint64_t> measureSqlite(CandidateBuffer& in) {
    const auto header = in.at(0, 100);
    if (!header || !header->matches(0, std::string_view("SQLite format 3\0", 16))) return std::nullopt;
    const uint16_t pageField = header->be16Or0(16);
    const uint64_t pageSize = pageField == 1 ? 65536 : pageField;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return std::nullopt;
    const uint32_t changeCounter = header->be32Or0(24);
    const uint32_t pageCount = header->be32Or0(28);
    const uint32_t validFor = header->be32Or0(92);
    if (pageCount == 0 || validFor != changeCounter) return std::nullopt;
    const auto length = platform::checkedMul(pageSize, pageCount);
    if (!length || *length > in.limit()) return std::nullopt;
    // Free pages hold whatever they held before: with any, the last page may read as nothing.
    const uint32_t freePages = header->be32Or0(36);
    const bool pointerMaps = header->be32Or0(52) != 0;  // auto-vacuum: pointer-map pages among the others
    if (pageCount == 1 || freePages != 0) return length;
    const auto page = in.at(*length - pageSize, 12);
    if (!page) return std::nullopt;
    const uint8_t type = page->u8Or0(0);
    // A b-tree page: interior or leaf, index or table, its cell count and content start within the page.
    if (type == 2 || type == 5 || type == 10 || type == 13) {
        const uint64_t contentStart = page->be16Or0(5) == 0 ? 65536 : page->be16Or0(5);
        if (contentStart <= pageSize && uint64_t{page->be16Or0(3)} * 2 <= pageSize) return length;
    }
    // An overflow page: the next one's number, or 0 at the last, then data (zeros there are more likely
    // the disk's free space than a payload's).
    const bool zeros = page->be32Or0(0) == 0 && page->be32Or0(4) == 0 && page->be32Or0(8) == 0;
    if (page->be32Or0(0) <= pageCount && !zeros) return length;
    // A pointer map: five-byte entries whose type is 1 to 5.
    if (pointerMaps && type >= 1 && type <= 5) return length;
    return std::nullopt;
}

}  // namespace vdrec::raw
