#pragma once
// A block device that counts the bytes read through it and says where data is as the device
// beneath it does: tests see that a scan of a thin disk reads only its data.

#include <atomic>

#include "image/block_device.h"

namespace vdrec::test {

class CountingDevice final : public image::BlockDevice {
public:
    explicit CountingDevice(const image::BlockDevice& device) : device_(device) {}
    uint64_t size() const override { return device_.size(); }
    image::ReadResult read(uint64_t offset, void* buffer, size_t count) const override {
        bytesRead += count;
        return device_.read(offset, buffer, count);
    }
    std::vector<image::ByteRange> dataRanges(uint64_t offset, uint64_t length) const override {
        return device_.dataRanges(offset, length);
    }
    mutable std::atomic<uint64_t> bytesRead{0};

private:
    const image::BlockDevice& device_;
};

}  // namespace vdrec::test
