#pragma once
// A file extension guessed from a file's first bytes, for files whose name is lost.

#include <string_view>

#include "platform/byte_reader.h"

namespace vdrec::fs {

// ".jpg", ".pdf", ".txt", ...; empty when the bytes suggest nothing.
std::string_view extensionFromContent(platform::Bytes firstBytes);

}  // namespace vdrec::fs
