#pragma once
// A source's bytes where they lie in memory, read there without a copy. An image file is mapped
// read-only; a page of it that cannot be read when touched (a failing disk, the file cut short
// meanwhile) would end the process with SIGBUS, so such a page is replaced by zeros and counted
// instead: the bytes read as a failed read leaves them, and a caller that must know asks faults().

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace vdrec::platform {

class MappedBytes {
public:
    virtual ~MappedBytes() = default;
    virtual std::span<const uint8_t> bytes() const = 0;
    // Pages that could not be read and read as zeros since the bytes were mapped; never decreases.
    virtual uint64_t faults() const = 0;
    // Whether the bytes at `offset` are in memory now, so that touching them waits for no disk.
    virtual bool resident(uint64_t offset, uint64_t length) const = 0;
    // Done with the whole pages of the bytes at `offset` for now: they leave the process's mapping (not
    // the page cache), so that what it maps does not grow with what it has read of a large image. A
    // later touch maps them again.
    virtual void release(uint64_t offset, uint64_t length) const = 0;
};

// The whole of an open file, mapped; nullptr when it cannot be (empty, too large, no mapping).
std::unique_ptr<MappedBytes> mapFile(int fd, uint64_t length);

// Bytes held in memory already (tests, fuzzing): always resident, never a fault.
class HeldBytes final : public MappedBytes {
public:
    explicit HeldBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::span<const uint8_t> bytes() const override { return bytes_; }
    uint64_t faults() const override { return 0; }
    bool resident(uint64_t, uint64_t) const override { return true; }
    void release(uint64_t, uint64_t) const override {}

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace vdrec::platform
