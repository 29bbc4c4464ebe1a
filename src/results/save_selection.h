#pragma once
// What the check boxes choose to save: every ticked file and folder of the tree (a folder ticked
// whole is saved whole, a partly ticked one only for its ticked items) and the ticked search
// hits, each placed below the output folder along its folders from the volume's top.

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_system_adapter.h"
#include "results/results_model.h"

namespace vdrec::results {

struct SaveChoice {
    // kNoEntry: the whole volume.
    fs::EntryRef entry = fs::kNoEntry;
    // The names of the folders from the volume's top down to the one that holds the entry.
    std::vector<std::string> folders;
};

struct SaveTotals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t partlyOverwritten = 0;  // removed files some of whose blocks are other files' now
};

// The ticked items in tree order, then the ticked search hits. Empty when nothing is ticked.
std::vector<SaveChoice> tickedChoices(const ResultsModel& model);
// Files and bytes the save of `choices` would meet (files that are only counted add no bytes).
SaveTotals countChoices(const fs::FileSystemAdapter& adapter, const std::vector<SaveChoice>& choices);

// "12 files, 3.40 MB"
std::string totalsText(const SaveTotals& totals);

}  // namespace vdrec::results
