/*
 * Holds the list rows and their check boxes, with a header box derived from the rows. It also
 * holds a sort order that is kept for later fills and the filter test that decides which rows are
 * visible. Rows are reordered in place, so the indexes from visibleRows belong to the current
 * order only.
 */
#include "results/file_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vdrec::results {

void FileList::clear() { rows_.clear(); }

void FileList::append(ListRow row) {
    rows_.push_back(std::move(row));
    refreshHeader();
}

void FileList::toggleHeader() {
    headerChecked_ = !headerChecked_;
    // Each row takes the new header state, so the header and the rows agree without refreshHeader.
    for (auto& row : rows_) row.checked = headerChecked_;
}

void FileList::setRowChecked(size_t row, bool checked) {
    if (row >= rows_.size()) return;
    rows_[row].checked = checked;
    refreshHeader();
}

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

int64_t timeSortKey(const std::string& text) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char half[3] = {};
    // Fewer than six parsed fields, or a text that is not a time, gives -1.
    if (std::sscanf(text.c_str(), "%2d/%2d/%d %2d:%2d %2s", &month, &day, &year, &hour, &minute, half) != 6) return -1;
    // Hours 0 to 12 are printed with AM and 13 to 23 as PM with 12 taken off.
    if (half[0] == 'P') hour += 12;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        return -1;
    // Each field takes two decimal places, so the number orders like the date. For "03/07/2021
    // 01:05 PM", the hour becomes 1 + 12 = 13, and the result is 202103071305.
    return ((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100) + minute;
}

bool ListFilter::passes(const ListRow& row) const {
    if (state == State::DeletedOnly && !row.deleted) return false;
    if (state == State::LiveOnly && row.deleted) return false;
    if (!nameContains.empty()) {
        // Search hits show their path; the name is what follows the last "/".
        const std::string& text = row.texts[0];
        // Only search-result rows, which carry an entry, are cut at the last slash; a tree-driven
        // row's text is taken whole.
        const auto slash = row.entry != fs::kNoEntry ? text.rfind('/') : std::string::npos;
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        // Both sides are lowered byte by byte with tolower, so case is ignored for ASCII letters.
        if (lowered(name).find(lowered(nameContains)) == std::string::npos) return false;
    }
    if (minBytes && row.sizeBytes < *minBytes) return false;
    if (maxBytes && row.sizeBytes > *maxBytes) return false;
    if (modifiedFrom || modifiedTo) {
        const int64_t modified = timeSortKey(row.texts[3]);
        if (modified < 0) return false;  // no time to compare: not "between" anything
        if (modifiedFrom && modified < *modifiedFrom) return false;
        if (modifiedTo && modified > *modifiedTo) return false;
    }
    return true;
}

void FileList::sortBy(size_t column, bool descending) {
    // A column past the sixth is ignored, and the earlier order stays.
    if (column >= kListColumns.size()) return;
    sortColumn_ = column;
    descending_ = descending;
    applySort();
}

void FileList::applySort() {
    // Without a chosen column, the rows keep the order they were appended in.
    if (!sortColumn_) return;
    const size_t column = *sortColumn_;
    const auto less = [column](const ListRow& a, const ListRow& b) {
        switch (column) {
            case 1:
            case 2:
            // Time columns compare by timeSortKey, so a text that is not a time (-1) sorts before
            // every time in ascending order.
            case 3: return timeSortKey(a.texts[column]) < timeSortKey(b.texts[column]);
            case 4: return a.sizeBytes < b.sizeBytes;
            default: return lowered(a.texts[column]) < lowered(b.texts[column]);
        }
    };
    // Descending order swaps the arguments rather than reversing the result, so equal rows still
    // keep their relative order.
    if (descending_)
        std::stable_sort(rows_.begin(), rows_.end(), [&](const ListRow& a, const ListRow& b) { return less(b, a); });
    else
        std::stable_sort(rows_.begin(), rows_.end(), less);
}

std::vector<size_t> FileList::visibleRows(const ListFilter& filter) const {
    std::vector<size_t> visible;
    for (size_t r = 0; r < rows_.size(); ++r)
        if (filter.passes(rows_[r])) visible.push_back(r);
    return visible;
}

// The header shows checked when no row is unchecked (an empty list included).
void FileList::refreshHeader() {
    headerChecked_ = std::none_of(rows_.begin(), rows_.end(), [](const ListRow& r) { return !r.checked; });
}

}  // namespace vdrec::results
