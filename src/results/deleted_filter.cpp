/*
 * Walks every entry once with a visitor that keeps a stack of the open folders, each marked with
 * whether it is deleted. An entry counts as deleted when the adapter says so or its folder is
 * deleted. Each deleted entry goes into the shown set together with the open folders above it.
 */
#include "results/deleted_filter.h"

#include <vector>

#include "fs/entry_walk.h"

namespace vdrec::results {

namespace {

class DeletedVisitor final : public fs::EntryVisitor {
public:
    DeletedVisitor(const fs::FileSystemAdapter& adapter, std::unordered_set<fs::EntryRef>& shown)
        : adapter_(adapter), shown_(shown) {}

    fs::WalkStep visit(fs::EntryRef entry, bool) override {
        // The stack's base is a live kNoEntry sentinel, so back() always exists and top-level
        // entries see a parent that is not deleted.
        const bool parentDeleted = open_.back().deleted;
        const bool deleted = adapter_.isDeleted(entry, parentDeleted) || parentDeleted;
        if (deleted) show(entry);
        if (!adapter_.isFolder(entry)) return fs::WalkStep::Next;
        open_.push_back({entry, deleted});
        return fs::WalkStep::Descend;
    }
    void endFolder(fs::EntryRef) override {
        // The sentinel is never popped.
        if (open_.size() > 1) open_.pop_back();
    }

private:
    struct Open {
        fs::EntryRef folder;
        bool deleted;
    };

    // The entry and the open folders above it, up to the first already shown.
    void show(fs::EntryRef entry) {
        shown_.insert(entry);
        // Walks outward from the innermost open folder, skipping the sentinel at index 0. It stops
        // at the first folder already in the set, because that folder's ancestors went in with it.
        for (size_t k = open_.size(); k-- > 1;)
            if (!shown_.insert(open_[k].folder).second) break;
    }

    const fs::FileSystemAdapter& adapter_;
    std::unordered_set<fs::EntryRef>& shown_;
    std::vector<Open> open_{{fs::kNoEntry, false}};
};

}  // namespace

DeletedFilter::DeletedFilter(const fs::FileSystemAdapter& adapter) {
    DeletedVisitor visitor(adapter, shown_);
    fs::walkEntries(adapter, fs::kNoEntry, visitor);
}

}  // namespace vdrec::results
