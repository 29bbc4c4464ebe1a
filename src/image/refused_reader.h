#pragma once
// A file that begins with the signature of a container vdrec does not read. Reading it as a raw
// disk would list the container's own structures as if they were the disk's, so it is refused by
// the format's name instead.

#include <optional>
#include <span>
#include <string>

#include "image/image_reader.h"

namespace vdrec::image {

// The format a file's first bytes name when vdrec cannot read it ("an AFF forensic image", ...),
// `tail` being the file's last 512 bytes (or fewer); nullopt for anything else.
std::optional<std::string> unreadableContainerName(std::span<const std::byte> head, std::span<const std::byte> tail);

// "disk.dmg is an Apple disk image (DMG); vdrec cannot read this format, so it is not read as a raw disk."
std::string unreadableContainerMessage(const std::string& path, const std::string& format);

class RefusedReader final : public ImageReader {
public:
    using ImageReader::ImageReader;

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    uint64_t size() const override { return 0; }
    ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    bool seek(int64_t, uint32_t = FromStart) override { return false; }
};

}  // namespace vdrec::image
