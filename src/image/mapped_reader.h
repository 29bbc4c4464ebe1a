#pragma once
// Shared read path of the container readers: the disk is cut into runs that are stored
// contiguously in the container, known to be zero, stored encoded (compressed grains and clusters),
// left to the parent disk of a chain, or outside the disk. A read issues one positional read per
// stored run instead of one per sector.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/image_reader.h"
#include "image/wizard_state.h"

namespace vdrec::image {

// Leaves new elements uninitialised: a decoder writes every byte of a unit it reports decoded, and
// zeroing each unit first cost a tenth of a compressed listing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using DecodedBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

class MappedReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    ~MappedReader() override;

    uint64_t size() const override { return diskBytes(); }
    ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    // Zero runs hold nothing; Parent runs hold what the parent holds there; Stored runs hold what
    // their file holds, its holes left out.
    std::vector<ByteRange> dataRanges(uint64_t offset, uint64_t length) const override;
    bool seek(int64_t offset, uint32_t method = FromStart) override;

protected:
    struct Run {
        enum class Kind { Stored, Zero, Outside, Parent, Encoded } kind = Kind::Outside;
        uint64_t fileOffset = 0;    // Stored: where the run's first byte lies in the container;
                                    // Encoded: where the encoded unit starts
        uint64_t length = 0;        // bytes from the asked position to the end of the run (>= 1)
        uint64_t encodedBytes = 0;  // Encoded: the unit's stored length
        uint64_t unitOffset = 0;    // Encoded: the asked position within the decoded unit
        uint32_t source = 0;        // Stored and Encoded: which of the reader's files holds the run
    };

    // The run holding byte `position` of the virtual disk. Called under the reader's lock, so a
    // reader may keep caches of its tables.
    virtual Run locate(uint64_t position) const = 0;
    // Size of the virtual disk in bytes, for seeks from the end.
    virtual uint64_t diskBytes() const = 0;
    // Decodes the whole unit of an Encoded run into `out` (the callee sizes it); false when the unit
    // does not decode. Called outside the reader's lock, from any thread at once.
    virtual bool decodeUnit(const Run& run, DecodedBytes& out) const;
    // The file a run's `source` names; readers of one file keep the default, their own file.
    virtual platform::ByteSource* runSource(uint32_t source) const;

public:
    const WizardState* parentDisk() const override { return parent_.get(); }

protected:
    // The disk beneath this one: Parent runs read from it (past its end they read as zeros).
    std::unique_ptr<WizardState> parent_;

    // Readers whose disks hold encoded units set the largest unit's size: large reads are then split
    // among threads so units decode on every core, and decoded units are kept for the next reads.
    void setEncodedUnitBytes(uint64_t bytes);
    uint64_t encodedUnitBytes() const { return encodedUnitBytes_; }
    // Ends the decoding ahead of the last large read. Readers with encoded units call it before
    // their tables change (opening again) and in their destructors, since it calls locate() and
    // decodeUnit().
    void stopDecodingAhead() const;

private:
    ReadResult readRuns(uint64_t offset, uint8_t* out, uint64_t count) const;
    std::shared_ptr<const DecodedBytes> decodedUnit(const Run& run) const;
    void startDecodingAhead(uint64_t offset, uint64_t count) const;
    void decodeAhead(uint64_t offset, uint64_t count) const;
    // Whether any of the range's runs is an encoded unit.
    bool holdsEncodedRuns(uint64_t offset, uint64_t count) const;

    mutable std::mutex locateLock_;

    // Recently decoded units by where they lie; the lock covers lookups only, never decoding. Many
    // small structures (MFT records, index blocks) share a unit, and file systems read them far
    // apart in time.
    struct DecodedUnit {
        uint32_t source = 0;
        uint64_t fileOffset = UINT64_MAX;
        std::shared_ptr<const DecodedBytes> bytes;
    };
    uint64_t encodedUnitBytes_ = 0;
    mutable std::mutex decodedLock_;
    mutable std::vector<DecodedUnit> decoded_;  // a ring, the oldest replaced first
    mutable std::unordered_map<uint64_t, size_t> decodedSlots_;
    mutable size_t decodedNext_ = 0;
    // Units some thread is decoding now: a second reader of one waits for it instead of decoding
    // it again.
    mutable std::unordered_set<uint64_t> decoding_;
    mutable std::condition_variable decodedReady_;

    // After a large read the range that follows is decoded on a spare core while the caller works
    // on what it got: file systems read their metadata (an MFT, inode tables) in long runs of
    // large reads.
    mutable std::mutex aheadLock_;
    mutable std::thread ahead_;
    mutable std::atomic<bool> aheadRunning_ = false;
    mutable std::atomic<bool> aheadStop_ = false;
};

}  // namespace vdrec::image
