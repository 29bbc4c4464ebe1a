#include "raw/jpeg_coded_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "raw/jpeg_step_table.h"

namespace vdrec::raw {

namespace {

constexpr size_t kInputBlock = 64 * 1024;
using jpeg_steps::kEndOfBlock;
using jpeg_steps::kMostAcBits;
using jpeg_steps::kMostDcBits;
using jpeg_steps::StepTable;

// The coded data's bits, stuffed bytes taken out, up to the first marker or the stream's end.
class CodedBits {
public:
    CodedBits(const CandidateRead& read, uint64_t limit, const CandidateView* view, uint64_t from)
        : read_(read), limit_(limit), view_(view), pieceEnd_(from) {}

    uint64_t held = 0;  // the next `count` bits, the first the highest; below them, the bytes that follow or zeros
    unsigned count = 0;
    bool stopped = false;  // a marker or the stream's end met: no more bits come
    int marker = -1;       // the code of the marker met
    uint64_t markerAt = 0;

    // The common refill, on bits held by the caller: eight bytes without an FF taken at once; false
    // where refill() is needed.
    bool quickRefill(uint64_t& bits, unsigned& held) {
        if (stopped || end_ - at_ < 8) return false;
        uint64_t word = 0;
        std::memcpy(&word, at_, 8);
        word = __builtin_bswap64(word);
        if (jpeg_steps::holdsFF(word)) return false;
        bits |= word >> held;
        const unsigned taken = (64 - held) >> 3;
        at_ += taken;
        held += taken * 8;
        return true;
    }

    // At least 57 bits held, unless the data stops first.
    void refill() {
        while (count <= 56 && !stopped) {
            if (end_ - at_ >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, at_, 8);
                word = __builtin_bswap64(word);
                // Eight bytes without an FF are all data. The bytes beyond those counted are set
                // below the held bits as they are; the next refill sets them there again.
                if (!jpeg_steps::holdsFF(word)) {
                    held |= word >> count;
                    const unsigned taken = (64 - count) >> 3;
                    at_ += taken;
                    count += taken * 8;
                    continue;
                }
            }
            takeByte();
        }
    }

    void take(unsigned bits) {
        held <<= bits;
        count -= bits;
    }

    // Takes the next byte: a data byte into the held bits, or a marker (or the end) that stops them.
    [[gnu::noinline]] void takeByte() {
        int byte = next();
        if (byte == 0xFF) {
            // FF 00 is a data byte FF; anything else after FF is a marker (libjpeg also passes fill
            // bytes FF FF, which this leaves to it).
            const int following = next();
            if (following != 0) {
                stopped = true;
                marker = following;
                markerAt = offsetOf(at_) - 2;
                return;
            }
        }
        if (byte < 0) {
            stopped = true;
            return;
        }
        held |= uint64_t(static_cast<uint8_t>(byte)) << (56 - count);
        count += 8;
    }

    // The next byte as it lies, stuffing and markers aside; -1 past the end.
    int rawByte() { return next(); }
    // The stream offset of the next byte to fetch: every bit held came from the bytes before it.
    uint64_t fetched() const { return offsetOf(at_); }
    // Bits again from the current byte on, after the marker segments between two scans.
    void restart() {
        held = 0;
        count = 0;
        stopped = false;
        marker = -1;
    }

private:
    uint64_t offsetOf(const uint8_t* at) const { return pieceEnd_ - static_cast<uint64_t>(end_ - at); }

    // The next byte of the stream, -1 past its end.
    int next() {
        if (at_ == end_ && !fetch()) return -1;
        return *at_++;
    }

    // The bytes from pieceEnd_ on, in place where the view shows them, else copied.
    bool fetch() {
        if (pieceEnd_ >= limit_) return false;
        if (view_ && *view_) {
            const std::span<const uint8_t> bytes = (*view_)(pieceEnd_);
            if (!bytes.empty()) {
                const auto size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), limit_ - pieceEnd_));
                at_ = bytes.data();
                end_ = at_ + size;
                pieceEnd_ += size;
                return true;
            }
        }
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kInputBlock);
        const auto want = static_cast<size_t>(std::min<uint64_t>(kInputBlock, limit_ - pieceEnd_));
        const size_t got = std::min(read_(pieceEnd_, buffer_.get(), want), want);
        if (got == 0) return false;
        at_ = buffer_.get();
        end_ = at_ + got;
        pieceEnd_ += got;
        return true;
    }

    const CandidateRead& read_;
    const uint64_t limit_;
    const CandidateView* view_;
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t pieceEnd_;  // the stream offset of end_
    std::unique_ptr<uint8_t[]> buffer_;
};

// One step's table lookup, or the canonical code where the lookup gives none: the bits it takes and
// how far it moves along the block; 0 bits when the data holds no valid step here.
inline std::pair<unsigned, unsigned> stepOf(const StepTable& table, const CodedBits& bits, bool dc) {
    if (const uint16_t step = table.fast(bits.held); step != 0) return {step & 31u, step >> 5};
    const auto [length, value] = table.slow(bits.held, std::min(bits.count, 16u));
    if (length == 0) return {0, 0};
    if (dc) return value <= kMostDcBits ? std::pair{length + value, 1u} : std::pair{0u, 0u};
    const unsigned size = value & 15u, run = value >> 4;
    if (size == 0) return {length, run == 15 ? 16u : kEndOfBlock};
    return size <= kMostAcBits ? std::pair{length + size, run + 1} : std::pair{0u, 0u};
}

// Follows one block's codes; false where they do not decode. The bits are held in locals here, not
// in `bits`, so that they stay in registers.
inline bool followBlock(CodedBits& bits, const StepTable& dc, const StepTable& ac) {
    uint64_t held = bits.held;
    unsigned count = bits.count;
    const auto refill = [&] {
        if (bits.quickRefill(held, count)) return;
        bits.held = held;
        bits.count = count;
        bits.refill();
        held = bits.held;
        count = bits.count;
    };
    const auto single = [&](const StepTable& table, bool isDc) {
        bits.held = held;
        bits.count = count;
        return stepOf(table, bits, isDc);
    };
    // A step takes at most 16 code and 11 value bits.
    if (count < 32) refill();
    const auto [dcBits, dcAdvance] = single(dc, true);
    if (dcBits == 0 || dcBits > count) return false;
    held <<= dcBits;
    count -= dcBits;
    unsigned k = 1;
    while (k < 64) {
        if (count < 32) refill();
        // Steps taken together only where each but the last begins inside the block.
        if (const uint32_t steps = ac.steps(held); steps != 0 && k + (steps >> 8 & 0xFF) < 64) {
            const unsigned taken = steps & 0xFF;
            if (taken > count) return false;
            held <<= taken;
            count -= taken;
            k += steps >> 16;
            continue;
        }
        const auto [taken, advance] = single(ac, false);
        if (taken == 0 || taken > count) return false;
        held <<= taken;
        count -= taken;
        k += advance;
    }
    bits.held = held;
    bits.count = count;
    // A run past the block's last coefficient: libjpeg lets it pass, which is left to it.
    return k <= 64 || k >= kEndOfBlock;
}

// The bits set in `word`: one instruction where the processor has it (see scanFrom()).
[[gnu::always_inline]] inline unsigned bitCount(uint64_t word) {
    return static_cast<unsigned>(__builtin_popcountll(word));
}

// The `n`th (from 0) bit set in `word`, alone; 0 where fewer are set. One bit deposit, written out so
// that the code around it needs no target of its own: run only where scanFrom() found the processor
// has it.
[[gnu::always_inline]] inline uint64_t nthSetBit(uint64_t word, unsigned n) {
    uint64_t bit;
    asm("pdepq %[word], %[source], %[bit]" : [bit] "=r"(bit) : [source] "r"(uint64_t{1} << n), [word] "r"(word));
    return bit;
}

// The bits of a progressive scan, taken as its coding says; false where they run out or do not decode.
class ProgressiveScan {
public:
    // The bits are held here while the scan is followed, so that they stay in registers; `bits`
    // has them back when this goes.
    explicit ProgressiveScan(CodedBits& bits) : bits_(bits), held_(bits.held), count_(bits.count) {}
    ~ProgressiveScan() {
        bits_.held = held_;
        bits_.count = count_;
    }
    ProgressiveScan(const ProgressiveScan&) = delete;
    ProgressiveScan& operator=(const ProgressiveScan&) = delete;

    uint64_t held() const { return held_; }
    unsigned count() const { return count_; }

    // Any number of bits (the correction bits of a run of blocks), taken 32 at a time.
    [[gnu::always_inline]] bool take(uint64_t count) {
        // Most often fewer than the bits held.
        if (count < count_) {
            held_ <<= count;
            count_ -= static_cast<unsigned>(count);
            return true;
        }
        while (count > 0) {
            const auto step = static_cast<unsigned>(std::min<uint64_t>(count, 32));
            if (count_ < step) refill();
            if (count_ < step) return false;
            held_ <<= step;
            count_ -= step;
            count -= step;
        }
        return true;
    }
    [[gnu::always_inline]] std::optional<uint32_t> value(unsigned count) {
        if (count == 0) return 0u;
        if (count_ < count) refill();
        if (count_ < count || count > 16) return std::nullopt;
        const auto got = static_cast<uint32_t>(held_ >> (64 - count));
        held_ <<= count;
        count_ -= count;
        return got;
    }
    // The next symbol of `table`; nullopt where no code begins the bits.
    [[gnu::always_inline]] std::optional<uint8_t> symbol(const StepTable& table) {
        if (count_ < 16) refill();
        const auto [length, decoded] = table.symbol(held_, std::min(count_, 16u));
        if (length == 0) return std::nullopt;
        held_ <<= length;
        count_ -= length;
        return decoded;
    }

private:
    [[gnu::noinline]] void refill() {
        bits_.held = held_;
        bits_.count = count_;
        bits_.refill();
        held_ = bits_.held;
        count_ = bits_.count;
    }

    CodedBits& bits_;
    uint64_t held_;
    unsigned count_;
};

// A progressive scan as its SOS gives it.
struct ScanHeader {
    std::vector<ProgressiveFrame::ScanComponent> components;
    unsigned start = 0, end = 0, high = 0, low = 0;
};
using ScanTables = std::array<StepTable, 4>;

// What following a progressive frame has learnt so far, and where in the current scan it stands:
// which coefficients of each block are nonzero (refinement scans code a correction bit for those
// only) and how far each has been refined.
struct ProgressiveState {
    struct Blocks {
        uint32_t across = 0, down = 0;
        std::vector<uint64_t> nonzero;  // for each block, a bit for each coefficient made nonzero
        std::array<int, 64> refined{};  // the lowest bit each coefficient is known to, as libjpeg counts
    };
    std::vector<Blocks> blocks;
    std::array<JpegHuffmanTable, 4> dcTables{}, acTables{};
    uint32_t mcusAcross = 0, mcusDown = 0;
    ScanHeader scan;          // the current one
    uint64_t step = 0;        // its next block (a DC scan's counted over its MCUs' blocks)
    uint32_t endOfBands = 0;  // blocks left in an end-of-band run
    size_t scans = 0;         // begun
};

// Where the bits of a follow stood: those held (all from bytes before `fetched`), and the marker
// met, if any.
struct BitsAt {
    uint64_t held = 0;
    unsigned count = 0;
    uint64_t fetched = 0;
    bool stopped = false;
    int marker = -1;
    uint64_t markerAt = 0;
};

// A state kept where a join may be followed on from: the state, the current scan's tables, and
// the bits then.
struct KeptState {
    ProgressiveState state;
    ScanTables tables;
    BitsAt bits;
};

// How a follow runs: plainly; keeping the state before chosen offsets; or noting each block's
// nonzero bits before changing them, so that the state it starts from can be put back.
enum class Pass { Plain, Watch, Logged };

// A block's nonzero bits before a step of a logged follow changed them.
struct BlockChange {
    uint64_t nonzero;
    uint32_t block;  // a frame's component holds fewer than 2^32 blocks (65535 by 65535 pixels, 4 by 4 sampling)
    uint32_t component;
};
// A logged follow of more changes fails: each block changes once in each AC scan, and bytes made to
// code a block a bit would otherwise grow the log by gigabytes.
constexpr size_t kMostLoggedChanges = size_t{8} << 20;

// Follows the scans of a progressive frame from where a state stands.
class ProgressiveFollower {
public:
    ProgressiveFollower(const ProgressiveFrame& frame, ProgressiveState& state, CodedBits& bits)
        : frame_(frame), s_(state), bits_(bits) {}

    // The state at the start of the frame's first scan, with that scan's tables; false for a frame
    // this does not follow.
    static bool start(const ProgressiveFrame& frame, ProgressiveState& state, ScanTables& tables) {
        if (frame.components.empty() || frame.components.size() > 4 || frame.width == 0 || frame.height == 0)
            return false;
        uint32_t mostAcross = 1, mostDown = 1;
        for (const auto& component : frame.components) {
            if (component.across == 0 || component.down == 0 || component.across > 4 || component.down > 4)
                return false;
            mostAcross = std::max<uint32_t>(mostAcross, component.across);
            mostDown = std::max<uint32_t>(mostDown, component.down);
        }
        state.mcusAcross = (frame.width + 8 * mostAcross - 1) / (8 * mostAcross);
        state.mcusDown = (frame.height + 8 * mostDown - 1) / (8 * mostDown);
        for (const auto& component : frame.components) {
            ProgressiveState::Blocks& blocks = state.blocks.emplace_back();
            blocks.across = static_cast<uint32_t>((uint64_t{frame.width} * component.across + 8 * mostAcross - 1) /
                                                  (8 * mostAcross));
            blocks.down =
                static_cast<uint32_t>((uint64_t{frame.height} * component.down + 8 * mostDown - 1) / (8 * mostDown));
            blocks.nonzero.assign(uint64_t{blocks.across} * blocks.down, 0);
            blocks.refined.fill(-1);
        }
        state.dcTables = frame.dcTables;
        state.acTables = frame.acTables;
        state.scan = {frame.scan, frame.spectralStart, frame.spectralEnd, frame.approximationHigh,
                      frame.approximationLow};
        return beginScan(frame, state, tables);
    }

    // Follows on to EOI from where the state stands in a scan whose tables are `tables`: the offset
    // just past EOI, or nullopt.
    template <Pass kPass>
    std::optional<uint64_t> run(const ScanTables& tables) {
        const ScanTables* current = &tables;
        std::unique_ptr<ScanTables> later;  // the tables of the scans after it
        const std::optional<uint64_t> end = runFrom<kPass>(current, later);
        // Watch: the offsets the follow did not pass whole, as it stopped.
        if constexpr (kPass == Pass::Watch)
            if (!end) passed(*current, UINT64_MAX);
        return end;
    }

    // Watch: the offsets (ascending) before which the state is kept, and what was kept for each
    // (nothing for one the follow did not reach).
    std::vector<uint64_t> watched;
    std::vector<std::unique_ptr<KeptState>> kept;
    // Logged: where the nonzero bits changed.
    std::vector<BlockChange>* log = nullptr;

private:
    template <Pass kPass>
    std::optional<uint64_t> runFrom(const ScanTables*& current, std::unique_ptr<ScanTables>& later) {
        while (true) {
            if (!scanFrom<kPass>(*current)) return std::nullopt;
            if constexpr (kPass == Pass::Watch) keepScanEnd(*current);
            // The next marker right after the scan's last block: no whole byte unused before it.
            if (bits_.count >= 8) return std::nullopt;
            if (!bits_.stopped) bits_.takeByte();
            if (bits_.count >= 8 || !bits_.stopped || bits_.marker < 0) return std::nullopt;
            while (true) {
                if (bits_.marker == 0xD9) return bits_.markerAt + 2;
                if (bits_.marker == 0xDA) break;
                if (!segment()) return std::nullopt;
                if (!nextMarker()) return std::nullopt;
            }
            if (s_.scans >= kMostScans || !startOfScan()) return std::nullopt;
            if (!later) later = std::make_unique<ScanTables>();
            if (!beginScan(frame_, s_, *later)) return std::nullopt;
            current = later.get();
            bits_.restart();
        }
    }

    static constexpr size_t kMostScans = 1000;

    // Segments between two scans are seldom longer: where a watched offset lies this close past a
    // scan's end, the state there is kept in case the offset lies before the next scan's coded data.
    static constexpr uint64_t kBetweenScans = 4096;

    // Where a follow stood at the start of one step of a scan, as far as the step changes it.
    struct StepStart {
        uint64_t step = 0;
        uint32_t endOfBands = 0;
        uint64_t nonzero = 0;  // the block's, in an AC scan
        BitsAt bits;
    };

    // Checks the scan the state holds against the progression as libjpeg does (AC only after DC,
    // each refinement right after the bits before it), notes the bits it refines, and builds its
    // tables.
    static bool beginScan(const ProgressiveFrame& frame, ProgressiveState& s, ScanTables& tables) {
        const ScanHeader& scan = s.scan;
        ++s.scans;
        s.step = 0;
        s.endOfBands = 0;
        if (!progress(scan, frame.components.size(), [&](size_t index) -> std::array<int, 64>& {
                return s.blocks[index].refined;
            }))
            return false;
        const bool dc = scan.start == 0;
        for (size_t k = 0; k < scan.components.size(); ++k) {
            const auto& component = scan.components[k];
            if (dc && scan.high == 0 && !tables[k].build(s.dcTables[component.dcTable & 3u], true)) return false;
            if (!dc && !tables[k].build(s.acTables[component.acTable & 3u], false)) return false;
        }
        return true;
    }

public:
    // Checks a scan against the progression as libjpeg does (AC only after DC, each refinement right
    // after the bits before it) and notes the bits it refines in `refinedOf(component)`.
    template <typename RefinedOf>
    static bool progress(const ScanHeader& scan, size_t components, RefinedOf&& refinedOf) {
        if (scan.components.empty() || scan.end > 63 || scan.start > scan.end || scan.low > 13) return false;
        const bool dc = scan.start == 0;
        if ((dc && scan.end != 0) || (!dc && scan.components.size() != 1)) return false;
        if (scan.high != 0 && scan.low != scan.high - 1) return false;
        for (const auto& component : scan.components) {
            if (component.index >= components) return false;
            std::array<int, 64>& refined = refinedOf(component.index);
            if (!dc && refined[0] < 0) return false;
            for (unsigned coefficient = scan.start; coefficient <= scan.end; ++coefficient) {
                const int expected = refined[coefficient] < 0 ? 0 : refined[coefficient];
                if (static_cast<int>(scan.high) != expected) return false;
                refined[coefficient] = static_cast<int>(scan.low);
            }
        }
        return true;
    }

private:

    // Built three ways, and the one the processor takes chosen: counting the bits of a word in one
    // instruction shortens the chain each refinement step waits on. Chosen here, not by the loader
    // (target_clones), whose early call the thread sanitizer's build does not survive.
    template <Pass kPass>
    bool scanFrom(const ScanTables& tables) {
        // Depositing bits finds a refinement's next zero coefficient in one step; the first AMD
        // processors to have it take microcode for it, slower than the loop.
        static const bool deposit = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2") &&
                                    !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
        static const bool popcnt = __builtin_cpu_supports("popcnt");
        if (deposit) return followDepositing<kPass>(tables);
        return popcnt ? followCounting<kPass>(tables) : followPortable<kPass>(tables);
    }
    // Each apart from the follow around it, which stays small.
    template <Pass kPass>
    [[gnu::noinline]] __attribute__((target("popcnt,bmi2"))) bool followDepositing(const ScanTables& tables) {
        return followScan<kPass, true>(tables);
    }
    template <Pass kPass>
    [[gnu::noinline]] __attribute__((target("popcnt"))) bool followCounting(const ScanTables& tables) {
        return followScan<kPass, false>(tables);
    }
    template <Pass kPass>
    [[gnu::noinline]] bool followPortable(const ScanTables& tables) {
        return followScan<kPass, false>(tables);
    }

    BitsAt bitsAt(uint64_t held, unsigned count) const {
        return {held, count, bits_.fetched(), bits_.stopped, bits_.marker, bits_.markerAt};
    }

    // The state as it stood at the start of the scan's last step, or at the end of the scan before,
    // kept for each watched offset read past since (`through`: each not yet kept). The step may
    // have changed its block's nonzero bits.
    void passed(const ScanTables& tables, uint64_t through) {
        while (kept.size() < watched.size() && through > watched[kept.size()]) {
            const uint64_t offset = watched[kept.size()];
            std::unique_ptr<KeptState>& state = kept.emplace_back();
            if (scanEnd_ && offset >= scanEnd_->bits.fetched) {
                state = std::make_unique<KeptState>(*scanEnd_);
            } else if (inScan_ && lastStep_ && offset >= lastStep_->bits.fetched) {
                state = std::make_unique<KeptState>();
                state->state = s_;
                state->state.step = lastStep_->step;
                state->state.endOfBands = lastStep_->endOfBands;
                if (s_.scan.start != 0)
                    state->state.blocks[s_.scan.components[0].index].nonzero[lastStep_->step] = lastStep_->nonzero;
                state->tables = tables;
                state->bits = lastStep_->bits;
            }
        }
    }


    template <Pass kPass, bool kDeposit>
    [[gnu::always_inline]] bool followScan(const ScanTables& tables) {
        const ScanHeader& scan = s_.scan;
        const bool dc = scan.start == 0;
        ProgressiveScan coded(bits_);
        // Watch: at each step's start, the state before the step before it is kept for each watched
        // offset that step read past (its bits were all read before the offset).
        if constexpr (kPass == Pass::Watch) {
            lastStep_.reset();
            inScan_ = true;
        }
        const auto watch = [&](uint64_t step, uint32_t endOfBands, uint64_t nonzero) {
            if constexpr (kPass == Pass::Watch) {
                passed(tables, bits_.fetched());
                lastStep_ = StepStart{step, endOfBands, nonzero, bitsAt(coded.held(), coded.count())};
                scanEnd_.reset();
            }
        };
        if (dc) {
            // Interleaved, a scan codes whole MCUs; alone, the component's own blocks.
            uint64_t mcus = 0;
            size_t perMcu = 0;
            std::array<uint8_t, 10> owner{};
            if (scan.components.size() == 1) {
                const ProgressiveState::Blocks& blocks = s_.blocks[scan.components[0].index];
                mcus = uint64_t{blocks.across} * blocks.down;
                perMcu = 1;
            } else {
                mcus = uint64_t{s_.mcusAcross} * s_.mcusDown;
                for (size_t k = 0; k < scan.components.size(); ++k) {
                    const auto& component = frame_.components[scan.components[k].index];
                    for (unsigned b = 0; b < unsigned{component.across} * component.down; ++b) {
                        if (perMcu == owner.size()) return false;
                        owner[perMcu++] = static_cast<uint8_t>(k);
                    }
                }
            }
            const uint64_t units = mcus * perMcu;
            if (scan.high != 0) {
                // A refinement: a bit for each block.
                for (uint64_t unit = s_.step; unit < units; ++unit) {
                    if constexpr (kPass == Pass::Watch) watch(unit, 0, 0);
                    if (!coded.take(1)) return false;
                }
            } else {
                for (uint64_t mcu = s_.step / perMcu; mcu < mcus; ++mcu)
                    for (size_t b = mcu == s_.step / perMcu ? s_.step % perMcu : 0; b < perMcu; ++b) {
                        if constexpr (kPass == Pass::Watch) watch(mcu * perMcu + b, 0, 0);
                        const auto size = coded.symbol(tables[owner[b]]);
                        if (!size || *size > kMostDcBits || !coded.take(*size)) return false;
                    }
            }
            s_.step = units;
            if constexpr (kPass == Pass::Watch) {
                passed(tables, bits_.fetched());
                inScan_ = false;
            }
            return true;
        }
        const size_t component = scan.components[0].index;
        // Held in locals: the refills, which may write anywhere as far as the compiler knows, do
        // not make it load them again.
        uint64_t* const nonzero = s_.blocks[component].nonzero.data();
        const size_t count = s_.blocks[component].nonzero.size();
        const bool refinement = scan.high != 0;
        const StepTable& table = tables[0];
        uint32_t endOfBands = s_.endOfBands;
        const uint64_t band = bandFrom(scan.start, scan.end);
        for (size_t b = s_.step; b < count;) {
            if constexpr (kPass == Pass::Watch) watch(b, endOfBands, nonzero[b]);
            if (endOfBands > 0) {
                // A run of blocks with nothing new: in a refinement, a correction bit for each
                // coefficient already nonzero, taken for the whole run at once.
                const size_t run = std::min<size_t>(endOfBands, count - b);
                if (refinement) {
                    uint64_t corrections = 0;
                    for (size_t k = b; k < b + run; ++k) corrections += bitCount(nonzero[k] & band);
                    if (!coded.take(corrections)) return false;
                }
                b += run;
                endOfBands -= static_cast<uint32_t>(run);
                continue;
            }
            if constexpr (kPass == Pass::Logged) {
                if (log->size() >= kMostLoggedChanges) return false;
                log->push_back({nonzero[b], static_cast<uint32_t>(b), static_cast<uint32_t>(component)});
            }
            const bool ok = !refinement ? firstAc(scan, table, coded, nonzero[b], endOfBands)
                                        : refineAc<kDeposit>(scan, table, coded, nonzero[b], endOfBands);
            if (!ok) return false;
            ++b;
        }
        // A run past the scan's last block: libjpeg lets it pass, which is left to it.
        if (endOfBands != 0) return false;
        s_.step = count;
        s_.endOfBands = 0;
        if constexpr (kPass == Pass::Watch) {
            passed(tables, bits_.fetched());
            inScan_ = false;
        }
        return true;
    }

    [[gnu::always_inline]] static bool firstAc(const ScanHeader& scan, const StepTable& table, ProgressiveScan& coded,
                                               uint64_t& nonzero, uint32_t& endOfBands) {
        for (unsigned k = scan.start; k <= scan.end;) {
            const auto symbol = coded.symbol(table);
            if (!symbol) return false;
            const unsigned run = *symbol >> 4, size = *symbol & 15u;
            if (size == 0) {
                if (run == 15) {
                    k += 16;
                    if (k > scan.end + 1) return false;
                    continue;
                }
                const auto extra = coded.value(run);
                if (!extra) return false;
                endOfBands = (1u << run) - 1 + *extra;
                return true;
            }
            k += run;
            if (k > scan.end || size > kMostAcBits || !coded.take(size)) return false;
            nonzero |= uint64_t{1} << k;
            ++k;
        }
        return true;
    }

    // The bits of coefficients `from` to `to` (at most 63).
    static uint64_t bandFrom(unsigned from, unsigned to) {
        const uint64_t upTo = to >= 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1;
        return upTo & ~((uint64_t{1} << from) - 1);
    }

    template <bool kDeposit>
    [[gnu::always_inline]] static bool refineAc(const ScanHeader& scan, const StepTable& table,
                                                ProgressiveScan& coded, uint64_t& nonzero, uint32_t& endOfBands) {
        unsigned k = scan.start;
        if (endOfBands == 0) {
            for (; k <= scan.end; ++k) {
                const auto symbol = coded.symbol(table);
                if (!symbol) return false;
                int run = *symbol >> 4;
                const unsigned size = *symbol & 15u;
                if (size != 0) {
                    if (size != 1 || !coded.take(1)) return false;
                } else if (run != 15) {
                    const auto extra = coded.value(static_cast<unsigned>(run));
                    if (!extra) return false;
                    endOfBands = (1u << run) + *extra;
                    break;
                }
                // Past the coefficients already nonzero (a correction bit each) and `run` zero ones,
                // to the zero one after them.
                const uint64_t band = bandFrom(k, scan.end);
                uint64_t zeros = ~nonzero & band;
                if constexpr (kDeposit) {
                    zeros = nthSetBit(zeros, static_cast<unsigned>(run));
                } else if (run > 0) {
                    for (int skipped = 0; skipped < run && zeros != 0; ++skipped) zeros &= zeros - 1;
                }
                const bool placed = zeros != 0;
                const unsigned at = placed ? static_cast<unsigned>(__builtin_ctzll(zeros)) : scan.end + 1;
                const uint64_t passed = nonzero & band & ((at == 64 ? 0 : uint64_t{1} << at) - 1);
                if (!coded.take(bitCount(passed))) return false;
                k = at;
                if (size != 0) {
                    if (!placed) return false;
                    nonzero |= uint64_t{1} << k;
                }
            }
        }
        if (endOfBands > 0) {
            // The rest of the band: a correction bit for each coefficient already nonzero.
            if (k <= scan.end && !coded.take(bitCount(nonzero & bandFrom(k, scan.end)))) return false;
            --endOfBands;
        }
        return true;
    }

    // The marker segment after bits_.marker (not SOS or EOI): tables read, what does not bear on the
    // coded data passed over; false for any other.
    bool segment() {
        const int code = bits_.marker;
        const auto length = segmentLength();
        if (!length) return false;
        if (code == 0xC4) return tables(*length);
        if (code == 0xDD) {
            // A restart interval other than none is left to libjpeg.
            const int high = bits_.rawByte(), low = bits_.rawByte();
            return *length == 2 && high == 0 && low == 0;
        }
        if (code != 0xDB && code != 0xFE && (code < 0xE0 || code > 0xEF)) return false;
        for (uint32_t k = 0; k < *length; ++k)
            if (bits_.rawByte() < 0) return false;
        return true;
    }
    // The bytes of the segment after its length field.
    std::optional<uint32_t> segmentLength() {
        const int high = bits_.rawByte(), low = bits_.rawByte();
        if (high < 0 || low < 0 || (high << 8 | low) < 2) return std::nullopt;
        return static_cast<uint32_t>((high << 8 | low) - 2);
    }
    bool tables(uint32_t length) {
        while (length > 0) {
            if (length < 17) return false;
            const int index = bits_.rawByte();
            if (index < 0 || (index & 0xEC) != 0) return false;
            JpegHuffmanTable table;
            table.present = true;
            uint32_t count = 0;
            for (size_t k = 1; k <= 16; ++k) {
                const int got = bits_.rawByte();
                if (got < 0) return false;
                table.counts[k] = static_cast<uint8_t>(got);
                count += static_cast<uint32_t>(got);
            }
            if (count > 256 || count > length - 17) return false;
            for (uint32_t k = 0; k < count; ++k) {
                const int got = bits_.rawByte();
                if (got < 0) return false;
                table.values[k] = static_cast<uint8_t>(got);
            }
            (index & 0x10 ? s_.acTables : s_.dcTables)[static_cast<size_t>(index & 3)] = table;
            length -= 17 + count;
        }
        return true;
    }
    // Takes the marker after a segment: FF and its code, nothing between.
    bool nextMarker() {
        if (bits_.rawByte() != 0xFF) return false;
        const int code = bits_.rawByte();
        if (code < 0 || code == 0xFF || code == 0) return false;
        bits_.marker = code;
        return true;
    }
    bool startOfScan() {
        ScanHeader& scan = s_.scan;
        const auto length = segmentLength();
        const int count = bits_.rawByte();
        if (!length || count < 1 || count > 4 || *length != 4 + 2 * static_cast<uint32_t>(count)) return false;
        scan.components.clear();
        int last = -1;
        for (int k = 0; k < count; ++k) {
            const int id = bits_.rawByte(), selectors = bits_.rawByte();
            if (id < 0 || selectors < 0) return false;
            int index = -1;
            for (size_t c = 0; c < frame_.components.size(); ++c)
                if (frame_.components[c].id == id) index = static_cast<int>(c);
            // In the frame's order, each once.
            if (index <= last) return false;
            last = index;
            scan.components.push_back({static_cast<uint8_t>(index), static_cast<uint8_t>(selectors >> 4),
                                       static_cast<uint8_t>(selectors & 15)});
            if ((selectors >> 4) > 3 || (selectors & 15) > 3) return false;
        }
        const int start = bits_.rawByte(), end = bits_.rawByte(), approximation = bits_.rawByte();
        if (start < 0 || end < 0 || approximation < 0) return false;
        scan.start = static_cast<unsigned>(start);
        scan.end = static_cast<unsigned>(end);
        scan.high = static_cast<unsigned>(approximation) >> 4;
        scan.low = static_cast<unsigned>(approximation) & 15u;
        return true;
    }

    // Watch: the state at the end of the scan just followed, when a watched offset lies just past it.
    void keepScanEnd(const ScanTables& tables) {
        scanEnd_.reset();
        const uint64_t fetched = bits_.fetched();
        if (kept.size() == watched.size() || watched[kept.size()] < fetched ||
            watched[kept.size()] - fetched >= kBetweenScans)
            return;
        scanEnd_ = std::make_unique<KeptState>();
        scanEnd_->state = s_;
        scanEnd_->tables = tables;
        scanEnd_->bits = bitsAt(bits_.held, bits_.count);
    }

    const ProgressiveFrame& frame_;
    ProgressiveState& s_;
    CodedBits& bits_;
    std::optional<StepStart> lastStep_;
    bool inScan_ = false;  // lastStep_ is the current scan's
    std::unique_ptr<KeptState> scanEnd_;
};

// Whether every coefficient of every component has been coded to its last bit, as a progressive
// file's scans leave it at EOI (encoders send every bit; a file that stops short is not joined).
bool refinedWhole(const std::vector<std::array<int, 64>>& refined) {
    return std::all_of(refined.begin(), refined.end(), [](const std::array<int, 64>& bits) {
        return std::all_of(bits.begin(), bits.end(), [](int low) { return low == 0; });
    });
}

// What CodedBits reads where a view shows every byte there is.
const CandidateRead& noRead() {
    static const CandidateRead none = [](uint64_t, uint8_t*, size_t) -> size_t { return 0; };
    return none;
}

}  // namespace

std::optional<uint64_t> followProgressiveJpeg(const ProgressiveFrame& frame, const CandidateRead& read, uint64_t limit,
                                              const CandidateView* view) {
    ProgressiveState state;
    const auto tables = std::make_unique<ScanTables>();
    if (!ProgressiveFollower::start(frame, state, *tables)) return std::nullopt;
    CodedBits bits(read, limit, view, frame.entropyStart);
    return ProgressiveFollower(frame, state, bits).run<Pass::Plain>(*tables);
}

struct ProgressiveTrace::Impl {
    ProgressiveFrame frame;
    std::vector<std::unique_ptr<KeptState>> kept;
    std::vector<BlockChange> log;
};

ProgressiveTrace::ProgressiveTrace(const ProgressiveFrame& frame) : impl_(std::make_unique<Impl>()) {
    impl_->frame = frame;
}
ProgressiveTrace::~ProgressiveTrace() = default;

std::optional<uint64_t> ProgressiveTrace::failedAt(const CandidateView& view, uint64_t limit) const {
    ProgressiveState state;
    const auto tables = std::make_unique<ScanTables>();
    if (!ProgressiveFollower::start(impl_->frame, state, *tables)) return std::nullopt;
    CodedBits bits(noRead(), limit, &view, impl_->frame.entropyStart);
    if (ProgressiveFollower(impl_->frame, state, bits).run<Pass::Plain>(*tables)) return std::nullopt;
    return bits.fetched();
}

uint64_t ProgressiveTrace::keptBytes() const {
    const ProgressiveFrame& frame = impl_->frame;
    uint64_t blocks = 0;
    for (const auto& component : frame.components)
        blocks += (uint64_t{frame.width} * component.across / 8 + 1) * (uint64_t{frame.height} * component.down / 8 + 1);
    return blocks * sizeof(uint64_t) + sizeof(KeptState);
}

std::vector<bool> ProgressiveTrace::keepAt(const CandidateView& view, uint64_t limit,
                                           const std::vector<uint64_t>& offsets) {
    impl_->kept.clear();
    ProgressiveState state;
    const auto tables = std::make_unique<ScanTables>();
    if (ProgressiveFollower::start(impl_->frame, state, *tables)) {
        CodedBits bits(noRead(), limit, &view, impl_->frame.entropyStart);
        ProgressiveFollower follower(impl_->frame, state, bits);
        follower.watched = offsets;
        follower.run<Pass::Watch>(*tables);
        impl_->kept = std::move(follower.kept);
    }
    impl_->kept.resize(offsets.size());
    std::vector<bool> kept;
    for (const auto& state : impl_->kept) kept.push_back(state != nullptr);
    return kept;
}

std::optional<uint64_t> ProgressiveTrace::followOn(size_t k, const CandidateView& joined, uint64_t limit,
                                                   uint64_t& work, bool& ranOut) {
    ranOut = false;
    if (k >= impl_->kept.size() || !impl_->kept[k]) return std::nullopt;
    KeptState& kept = *impl_->kept[k];
    ProgressiveState& state = kept.state;
    // What the follow changes, put back after it: the blocks' nonzero bits by the log, the rest whole.
    const ScanHeader scan = state.scan;
    const auto dcTables = state.dcTables, acTables = state.acTables;
    const uint64_t step = state.step;
    const uint32_t endOfBands = state.endOfBands;
    const size_t scans = state.scans;
    std::vector<std::array<int, 64>> refined;
    for (const auto& blocks : state.blocks) refined.push_back(blocks.refined);

    const BitsAt& at = kept.bits;
    CodedBits bits(noRead(), limit, &joined, at.fetched);
    // Only the bits counted: any below them came from bytes at or past the offset, which the join replaces.
    bits.held = at.count == 0 ? 0 : at.held & (~uint64_t{0} << (64 - at.count));
    bits.count = at.count;
    bits.stopped = at.stopped;
    bits.marker = at.marker;
    bits.markerAt = at.markerAt;
    impl_->log.clear();
    std::optional<uint64_t> end;
    {
        ProgressiveFollower follower(impl_->frame, state, bits);
        follower.log = &impl_->log;
        end = follower.run<Pass::Logged>(kept.tables);
    }
    work += bits.fetched() - std::min(bits.fetched(), at.fetched);
    ranOut = !end && bits.stopped && bits.marker < 0;
    std::vector<std::array<int, 64>> reached;
    for (const auto& blocks : state.blocks) reached.push_back(blocks.refined);
    if (end && !refinedWhole(reached)) end.reset();

    for (auto change = impl_->log.rbegin(); change != impl_->log.rend(); ++change)
        state.blocks[change->component].nonzero[change->block] = change->nonzero;
    state.scan = scan;
    state.dcTables = dcTables;
    state.acTables = acTables;
    state.step = step;
    state.endOfBands = endOfBands;
    state.scans = scans;
    for (size_t b = 0; b < refined.size(); ++b) state.blocks[b].refined = refined[b];
    return end;
}

std::optional<uint64_t> followJpegCodedData(const JpegHeaders& headers, const CandidateRead& read, uint64_t limit,
                                            const CandidateView* view) {
    if (!headers.sequential || !headers.huffman8Bit || headers.restartInterval != 0 || headers.components.empty() ||
        headers.components.size() > 4 || headers.mcuCount == 0)
        return std::nullopt;
    // Built once for each table the scan uses.
    std::array<StepTable, 4> dcTables, acTables;
    std::array<bool, 4> dcBuilt{}, acBuilt{};
    const auto tableFor = [](std::array<StepTable, 4>& tables, std::array<bool, 4>& built,
                             const std::array<JpegHuffmanTable, 4>& from, uint8_t number, bool dc) -> const StepTable* {
        const size_t at = number & 3u;
        if (!built[at]) {
            if (!tables[at].build(from[at], dc)) return nullptr;
            if (!dc) tables[at].buildSteps();
        }
        built[at] = true;
        return &tables[at];
    };
    struct BlockCodes {
        const StepTable* dc;
        const StepTable* ac;
    };
    std::array<BlockCodes, 10> blocks{};
    size_t blockCount = 0;
    for (const JpegScanComponent& component : headers.components) {
        const StepTable* dc = tableFor(dcTables, dcBuilt, headers.dcTables, component.dcTable, true);
        const StepTable* ac = tableFor(acTables, acBuilt, headers.acTables, component.acTable, false);
        if (dc == nullptr || ac == nullptr) return std::nullopt;
        const unsigned count = unsigned{component.across} * component.down;
        if (count == 0 || blockCount + count > blocks.size()) return std::nullopt;
        for (unsigned b = 0; b < count; ++b) blocks[blockCount++] = {dc, ac};
    }
    CodedBits bits(read, limit, view, headers.entropyStart);
    for (uint64_t mcu = 0; mcu < headers.mcuCount; ++mcu)
        for (size_t b = 0; b < blockCount; ++b)
            if (!followBlock(bits, *blocks[b].dc, *blocks[b].ac)) return std::nullopt;
    // EOI right after the last MCU: no whole byte unused before it.
    if (bits.count >= 8) return std::nullopt;
    if (!bits.stopped) bits.takeByte();
    if (bits.count >= 8 || !bits.stopped || bits.marker != 0xD9) return std::nullopt;
    return bits.markerAt + 2;
}

bool ProgressiveTrace::mayFollow(size_t k, const std::vector<ProgressiveScanHeader>& scans, bool ends) const {
    if (k >= impl_->kept.size() || !impl_->kept[k]) return false;
    const ProgressiveFrame& frame = impl_->frame;
    std::vector<std::array<int, 64>> refined;
    for (const auto& blocks : impl_->kept[k]->state.blocks) refined.push_back(blocks.refined);
    ScanHeader scan;
    for (const ProgressiveScanHeader& header : scans) {
        // The frame's components, each once and in its order.
        scan.components.clear();
        int last = -1;
        for (const uint8_t id : header.ids) {
            int index = -1;
            for (size_t c = 0; c < frame.components.size(); ++c)
                if (frame.components[c].id == id) index = static_cast<int>(c);
            if (index <= last) return false;
            last = index;
            scan.components.push_back({static_cast<uint8_t>(index), 0, 0});
        }
        scan.start = header.start;
        scan.end = header.end;
        scan.high = header.high;
        scan.low = header.low;
        if (!ProgressiveFollower::progress(scan, refined.size(),
                                           [&](size_t index) -> std::array<int, 64>& { return refined[index]; }))
            return false;
    }
    return !ends || refinedWhole(refined);
}

}  // namespace vdrec::raw
