#pragma once

#include "fs/registry.h"

namespace vdrec::fs::xfs {

// XFS's row of the registry.
const FileSystemType& xfsFileSystem();

}  // namespace vdrec::fs::xfs
