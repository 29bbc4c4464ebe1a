#pragma once
// Read-only access to image files and devices. Nothing in vdrec can write to an image:
// the only handle type offered here is opened O_RDONLY.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_mapping.h"

namespace vdrec::platform {

// `length` bytes of a file from `first` that hold data.
struct FileData {
    uint64_t first = 0;
    uint64_t length = 0;
};

// Where a reader's bytes come from: a file, a device, or memory (tests and fuzzing).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes at `offset`; returns the count read (short at the end), or -1.
    virtual int64_t readAt(uint64_t offset, void* buffer, size_t size) = 0;
    // Length in bytes: the file length, or the device size for a block device.
    virtual uint64_t length() const = 0;
    // The device's size when this is a block device; nullopt for an ordinary file.
    virtual std::optional<uint64_t> deviceSize() const { return std::nullopt; }
    // errno of the last failed read, 0 when none.
    virtual int lastError() const { return 0; }
    // The first data at or after `offset` up to the next hole, as the file system keeps the file;
    // `first` is the length when only a hole follows. nullopt when the file system cannot tell.
    virtual std::optional<FileData> dataFrom(uint64_t offset) const;
    // The source's bytes in memory, read there without a copy; nullptr when it cannot offer them.
    virtual const MappedBytes* mapped() const { return nullptr; }

    // dataFrom() answered from a map of the file's data, learnt in file order as far as asked and
    // kept: a container's scan asks about every block it maps, and the file system's answers do not
    // change while the image is open.
    std::optional<FileData> mappedDataFrom(uint64_t offset) const;

private:
    mutable std::mutex dataMapLock_;
    mutable std::vector<FileData> dataMap_;  // in order, apart; all the data before dataMapEnd_
    mutable uint64_t dataMapEnd_ = 0;
    mutable bool dataMapClosed_ = false;  // no further growth: asked directly past dataMapEnd_
};

// Reads until `size` bytes arrived, end of source, or an error.
int64_t readFully(ByteSource& source, uint64_t offset, void* buffer, size_t size);

class ImageFile final : public ByteSource {
public:
    static std::unique_ptr<ImageFile> open(const std::string& path);
    ~ImageFile() override;

    int64_t readAt(uint64_t offset, void* buffer, size_t size) override;
    uint64_t length() const override { return length_; }
    std::optional<uint64_t> deviceSize() const override { return deviceSize_; }
    int lastError() const override { return lastError_.load(std::memory_order_relaxed); }
    std::optional<FileData> dataFrom(uint64_t offset) const override;
    // An ordinary file, mapped when first asked; a device is not.
    const MappedBytes* mapped() const override;

private:
    ImageFile(int fd, uint64_t length, std::optional<uint64_t> deviceSize)
        : fd_(fd), length_(length), deviceSize_(deviceSize) {}

    int fd_;
    uint64_t length_;
    std::optional<uint64_t> deviceSize_;
    std::atomic<int> lastError_{0};  // reads may come from several threads
    mutable std::once_flag mapOnce_;
    mutable std::unique_ptr<MappedBytes> mapping_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    int64_t readAt(uint64_t offset, void* buffer, size_t size) override;
    uint64_t length() const override { return bytes_.size(); }
    const MappedBytes* mapped() const override { return &held_; }

private:
    std::vector<uint8_t> bytes_;
    HeldBytes held_{bytes_};
};

// Length of an ordinary file by path, nullopt when it cannot be opened.
std::optional<uint64_t> fileLength(const std::string& path);

}  // namespace vdrec::platform
