#pragma once
// Differencing and snapshot disks read through their parents: a child holds the ranges written
// after it was made and its parent the rest. Opening a parent is shared by every container kind,
// so the same limits hold everywhere: the chain has a depth limit, a loop is refused, and a parent
// that cannot be found or does not match is refused with the name of the file looked for.

#include <memory>
#include <string>
#include <vector>

#include "image/wizard_state.h"
#include "platform/ui_sink.h"

namespace vdrec::image {

// Parents beneath one disk; real chains are a few links long.
inline constexpr size_t kMaxChainDepth = 64;

// Where the parent of the disk `child` lies: the path given by hand (for the top disk of the
// chain), else the first of `candidates` that exists, relative ones taken from the child's folder,
// else the path given by hand (a deeper parent that cannot be found). Empty when none of them.
std::string findParentPath(const WizardState& child, const std::vector<std::string>& candidates);

// Opens the disk at `path` as the parent of `child`, detecting its kind by content. nullptr after
// telling `sink` why: not found, not readable, refused, a loop or a chain too deep.
std::unique_ptr<WizardState> openParentDisk(const WizardState& child, const std::string& path,
                                            platform::UiSink& sink);

// "The parent disk NAME of CHILD was not found ..." for a parent looked for by `lookedFor`; also
// keeps `lookedFor` in the child's missingParent, for the first page to ask for the file.
std::string parentNotFoundMessage(const WizardState& child, const std::string& lookedFor);
// "PARENT is not the parent of CHILD: WHY" for a parent whose identity does not match the child's record.
std::string parentMismatchMessage(const WizardState& child, const std::string& parent, const std::string& why);

// The files of the chain beneath `top`, the top disk first.
std::vector<std::string> chainFiles(const WizardState& top);

}  // namespace vdrec::image
