#pragma once
// A raw disk cut into segment files (`disk.001`, `disk.002`, ... or `disk.aa`, `disk.ab`, ...), read as one
// disk: the segments follow each other in the order of their numbers, each as long as its file (the last one
// is usually shorter).

#include <memory>
#include <string>
#include <vector>

#include "image/image_reader.h"

namespace vdrec::image {

class SplitRawReader final : public ImageReader {
public:
    using ImageReader::ImageReader;

    // `source` is the first segment; the others are found beside it by name. A segment missing before a later
    // one that exists is refused with its name.
    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    uint64_t size() const override { return starts_.empty() ? 0 : starts_.back(); }
    ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    // Each segment's holes, as its file system keeps them.
    std::vector<ByteRange> dataRanges(uint64_t offset, uint64_t length) const override;
    bool seek(int64_t offset, uint32_t method = FromStart) override;
    void describe(HeaderFacts& facts) const override;

private:
    struct Segment {
        std::string path;
        std::unique_ptr<platform::ByteSource> file;
    };
    std::vector<Segment> segments_;
    std::vector<uint64_t> starts_;  // segment k covers [starts_[k], starts_[k +
                                    // 1]); one more entry than segments
};

}  // namespace vdrec::image
