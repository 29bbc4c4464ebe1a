#pragma once
// The "deleted only" view: deleted entries, everything below a deleted folder, and the folders
// that hold any of them. Built once by one walk, for every file system alike.

#include <unordered_set>

#include "fs/file_system_adapter.h"

namespace vdrec::results {

class DeletedFilter {
public:
    explicit DeletedFilter(const fs::FileSystemAdapter& adapter);

    bool shows(fs::EntryRef entry) const { return shown_.count(entry) != 0; }
    size_t size() const { return shown_.size(); }

private:
    std::unordered_set<fs::EntryRef> shown_;
};

}  // namespace vdrec::results
