#pragma once
// The file list beside the tree: rows with six texts, a check box, and either the tree item of
// the file (tree-driven rows) or its entry (search results). Its header check box checks all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_system_adapter.h"
#include "results/check_tree.h"

namespace vdrec::results {

inline constexpr std::array<const char*, 6> kListColumns = {"File(s) List",      "Creation Time", "Access Time",
                                                            "Modification Time", "Size",          "Attribute"};

struct ListRow {
    std::array<std::string, 6> texts;
    ItemId treeItem = kNoItem;          // tree-driven rows
    fs::EntryRef entry = fs::kNoEntry;  // search results
    bool deletedStyle = false;          // drawn like a deleted tree item
    bool deleted = false;               // the entry is deleted (whatever its style)
    bool checked = false;
    uint64_t sizeBytes = 0;  // what "Size" sorts and filters by
};

// The file list's time texts ("%02d/%02d/%d  %02d:%02d AM") as one number that orders them:
// year, month, day, hour, minute. -1 for a text that is not a time.
int64_t timeSortKey(const std::string& text);

// What the filter bar lets through; an unset bound does not filter.
struct ListFilter {
    enum class State { All, DeletedOnly, LiveOnly };
    State state = State::All;
    std::string nameContains;  // without regard to case
    std::optional<uint64_t> minBytes, maxBytes;
    // timeSortKey values, the "to" bound inclusive.
    std::optional<int64_t> modifiedFrom, modifiedTo;

    bool passes(const ListRow& row) const;
};

class FileList {
public:
    void clear();
    void append(ListRow row);
    // Header click: checks or clears every row; the tree is not touched.
    void toggleHeader();
    void setRowChecked(size_t row, bool checked);

    const std::vector<ListRow>& rows() const { return rows_; }
    bool headerChecked() const { return headerChecked_; }

    // Orders the rows by a column (sizes and times as values, names without regard to case)
    // and keeps that order for every later fill; equal rows keep their order.
    void sortBy(size_t column, bool descending);
    // Re-applies the chosen order, once a fill has appended its rows.
    void applySort();
    std::optional<size_t> sortColumn() const { return sortColumn_; }
    bool sortDescending() const { return descending_; }
    // The indexes of the rows the filter lets through, in list order.
    std::vector<size_t> visibleRows(const ListFilter& filter) const;

private:
    void refreshHeader();

    std::vector<ListRow> rows_;
    bool headerChecked_ = false;
    std::optional<size_t> sortColumn_;
    bool descending_ = false;
};

}  // namespace vdrec::results
