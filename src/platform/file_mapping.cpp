#include "platform/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

namespace vdrec::platform {

namespace {

// The mappings the fault handler knows, in slots it reads without a lock. A mapping made when every
// slot is taken is not made: the caller copies instead.
struct Slot {
    std::atomic<uintptr_t> base{0};
    std::atomic<uintptr_t> length{0};
    std::atomic<uint64_t> faults{0};
};
constexpr size_t kSlots = 64;
std::array<Slot, kSlots> slots;
std::mutex slotsLock;
struct sigaction previous {};

uintptr_t pageSize() {
    static const auto size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    // Only a fault has an address; a bus error sent by another process has none.
    for (Slot& slot : info->si_code > 0 ? std::span<Slot>(slots) : std::span<Slot>()) {
        const uintptr_t base = slot.base.load(std::memory_order_acquire);
        if (base == 0 || at < base || at - base >= slot.length.load(std::memory_order_acquire)) continue;
        // Zeros in place of the page; the access that faulted runs again and reads them.
        void* page = reinterpret_cast<void*>(at & ~(pageSize() - 1));
        if (::mmap(page, pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
        slot.faults.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    // Not ours: as the process would have had it.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The default action, as the process would have had it: a fault meets it when the access
        // runs again, a signal sent is sent again.
        ::sigaction(SIGBUS, &previous, nullptr);
        if (info->si_code <= 0) ::raise(signal);
    }
}

bool installHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous) == 0;
    }();
    return installed;
}

class FileMapping final : public MappedBytes {
public:
    FileMapping(const uint8_t* base, uint64_t length, Slot& slot) : base_(base), length_(length), slot_(slot) {}
    ~FileMapping() override {
        {
            std::lock_guard lock(slotsLock);
            slot_.base.store(0, std::memory_order_release);
            slot_.length.store(0, std::memory_order_release);
        }
        ::munmap(const_cast<uint8_t*>(base_), static_cast<size_t>(length_));
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    std::span<const uint8_t> bytes() const override { return {base_, static_cast<size_t>(length_)}; }
    uint64_t faults() const override { return slot_.faults.load(std::memory_order_acquire); }

    bool resident(uint64_t offset, uint64_t length) const override {
        if (length == 0 || offset >= length_) return true;
        length = std::min(length, length_ - offset);
        const auto start = reinterpret_cast<uintptr_t>(base_ + offset) & ~(pageSize() - 1);
        const auto end = reinterpret_cast<uintptr_t>(base_ + offset + length);
        const size_t pages = (end - start + pageSize() - 1) / pageSize();
        // A chunk's worth of pages at a time, on the stack.
        constexpr size_t kBatch = 256;
        unsigned char inCore[kBatch];
        for (size_t first = 0; first < pages; first += kBatch) {
            const size_t count = std::min(kBatch, pages - first);
            if (::mincore(reinterpret_cast<void*>(start + first * pageSize()), count * pageSize(), inCore) != 0)
                return false;
            for (size_t k = 0; k < count; ++k)
                if ((inCore[k] & 1) == 0) return false;
        }
        return true;
    }

    void release(uint64_t offset, uint64_t length) const override {
        if (offset >= length_) return;
        length = std::min(length, length_ - offset);
        const uintptr_t page = pageSize();
        const uintptr_t start = (reinterpret_cast<uintptr_t>(base_ + offset) + page - 1) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(base_ + offset + length) & ~(page - 1);
        if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }

private:
    const uint8_t* base_;
    uint64_t length_;
    Slot& slot_;
};

}  // namespace

std::unique_ptr<MappedBytes> mapFile(int fd, uint64_t length) {
    if (length == 0 || length > SIZE_MAX / 2 || !installHandler()) return nullptr;
    std::lock_guard lock(slotsLock);
    Slot* free = nullptr;
    for (Slot& slot : slots)
        if (slot.base.load(std::memory_order_relaxed) == 0) {
            free = &slot;
            break;
        }
    if (free == nullptr) return nullptr;
    void* base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    free->faults.store(0, std::memory_order_relaxed);
    free->length.store(static_cast<uintptr_t>(length), std::memory_order_release);
    free->base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return std::make_unique<FileMapping>(static_cast<const uint8_t*>(base), length, *free);
}

}  // namespace vdrec::platform
