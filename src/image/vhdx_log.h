#pragma once
// A VHDX's log holds metadata writes (BAT and metadata pages) that the host may not have made in place yet: a
// disk left by a crashed host reads as the host would see it only after the log's active sequence is
// replayed. vdrec never writes to an image, so the replay happens in memory: the file's bytes with the log's
// writes laid over them.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "image/vhdx_format.h"

namespace vdrec::image {

inline constexpr uint64_t kVhdxLogSectorBytes = 4096;

class VhdxReplayedFile final : public platform::ByteSource {
public:
    // Replays the log `header` names over `file`; the reason in words when it cannot be replayed.
    static std::variant<std::unique_ptr<VhdxReplayedFile>, std::string> replay(
        std::unique_ptr<platform::ByteSource> file, const VhdxHeader& header);

    int64_t readAt(uint64_t offset, void* buffer, size_t size) override;
    uint64_t length() const override { return length_; }
    std::optional<uint64_t> deviceSize() const override { return file_->deviceSize(); }
    int lastError() const override { return file_->lastError(); }
    // The file's data and the pages the log writes; what the log zeroes counts as data where the
    // file holds it.
    std::optional<platform::FileData> dataFrom(uint64_t offset) const override;

    // Log entries replayed.
    size_t entries() const { return entries_; }

private:
    explicit VhdxReplayedFile(std::unique_ptr<platform::ByteSource> file) : file_(std::move(file)) {}

    std::unique_ptr<platform::ByteSource> file_;
    // 4 KiB pages the log writes, by file offset; they win over the zeroed ranges.
    std::map<uint64_t, std::vector<uint8_t>> pages_;
    // Ranges the log zeroes, start -> end, disjoint.
    std::map<uint64_t, uint64_t> zeroed_;
    uint64_t length_ = 0;
    size_t entries_ = 0;
};

}  // namespace vdrec::image
