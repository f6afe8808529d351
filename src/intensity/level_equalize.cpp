#include "core/exact_fp.h"
#include "intensity/level_equalize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "intensity/equalization.h"

namespace vorn {

static_assert(kLevelBins == Equalization::kBinCount, "a tiled job keeps both histograms in one layout");

namespace {

// A signed integer of 34 limbs, two's complement: every double is a whole
// multiple of 2^-1074 below 2^1024, so a small multiple of one, counted in
// units of 2^-1074, fits with room to spare.
class WideSum {
public:
    // Adds c * d (|c| <= 256) in units of 2^-1074.
    void add(double d, int c) {
        if (d == 0.0 || c == 0) return;
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
        int shift = 0;
        if (exponent != 0) {
            m |= std::uint64_t{1} << 52;
            shift = exponent - 1;
        }
        const bool negative = ((bits >> 63) != 0) != (c < 0);
        m *= static_cast<std::uint64_t>(c < 0 ? -c : c);  // below 2^62
        const int at = shift / 64, bit = shift % 64;
        apply(at, m << bit, negative);
        if (bit != 0) apply(at + 1, m >> (64 - bit), negative);
    }
    bool negative() const { return (limbs_[kLimbs - 1] >> 63) != 0; }

private:
    static constexpr int kLimbs = 34;
    void apply(int at, std::uint64_t v, bool subtract) {
        for (int i = at; i < kLimbs && v != 0; ++i) {
            const std::uint64_t old = limbs_[i];
            if (subtract) {
                limbs_[i] = old - v;
                v = old < v ? 1 : 0;
            } else {
                limbs_[i] = old + v;
                v = limbs_[i] < old ? 1 : 0;
            }
        }
    }
    std::array<std::uint64_t, kLimbs> limbs_{};
};

}  // namespace

LevelBinning::LevelBinning(double low, double high, bool binned)
    : low_(low), high_(high), scale_(256.0 / (high - low)), half_low_(low / 2), half_high_(high / 2),
      binned_(binned), wide_(!std::isfinite(high - low)) {}

bool LevelBinning::at_least(double v, int k) const {
    // 256 v - (256 - k) low - k high >= 0
    WideSum sum;
    sum.add(v, 256);
    sum.add(low_, k - 256);
    sum.add(high_, -k);
    return !sum.negative();
}

int LevelBinning::exact_level(double v) const {
    // The largest k of 0..255 with 256 (v - low) >= k (high - low); k = 0
    // holds for every v >= low.
    int lo = 0, hi = 255;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (at_least(v, mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

void count_levels(const LevelBinning& binning, const double* in, std::int64_t n, std::int64_t* histogram) {
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = in[i];
        if (v != v) {
            ++histogram[kMissingSlot];
            continue;
        }
        ++histogram[1 + binning.level(v)];  // -1, no level, is the stray slot
    }
}

void level_table(const std::int64_t* levels, std::int64_t present, EqualizeRule rule, int* table) {
    if (rule == EqualizeRule::below) {
        Equalization equalization;
        for (int level = 0; level < 256; ++level) equalization.count_level(level, levels[level]);
        equalization.build_table(present);
        for (int level = 0; level < 256; ++level) table[level] = static_cast<int>(equalization.mapped_level(level));
        return;
    }
    int first = 0;
    while (levels[first] == 0) ++first;
    if (levels[first] == present) {
        std::fill(table, table + 256, first);
        return;
    }
    // In single precision, as OpenCV computes it; no multiply-add to fuse.
    const float scale = 255.0f / static_cast<float>(present - levels[first]);
    std::fill(table, table + first + 1, 0);
    std::int64_t sum = 0;
    for (int level = first + 1; level < 256; ++level) {
        sum += levels[level];
        const long rounded = std::lrint(static_cast<float>(sum) * scale);
        table[level] = static_cast<int>(std::min(255L, std::max(0L, rounded)));
    }
}

bool equalize_with_histogram(const LevelBinning& binning, EqualizeRule rule, const std::int64_t* histogram,
                             const double* in, double* out, std::int64_t n, const WorkHook& hook) {
    std::int64_t present = 0;
    for (int level = 0; level < 256; ++level) present += histogram[1 + level];
    if (present == 0) {
        if (in != out) std::copy(in, in + n, out);
        return histogram[kStraySlot] == 0;
    }
    int table[256];
    level_table(histogram + 1, present, rule, table);
    std::array<double, 256> mapped;
    for (int level = 0; level < 256; ++level) mapped[level] = binning.value(table[level]);
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const double v = in[i];
            if (v != v) {
                out[i] = v;
                continue;
            }
            const int level = binning.level(v);
            if (level < 0) return false;
            out[i] = mapped[level];
        }
    }
    return true;
}

// Aligned to a cache line: its counting and mapping loops, inlined here,
// took 5 to 8 % longer at some of the places the linker gave them (the same
// instructions at another address), as other units came and went.
__attribute__((aligned(64))) LevelEqualizeResult equalize_levels(const LevelBinning& binning, EqualizeRule rule,
                                                                 const double* in, double* out, std::int64_t n,
                                                                 const WorkHook& hook) {
    LevelEqualizeResult result;
    std::array<std::int64_t, kLevelBins> histogram{};
    if (in == out) {
        for (std::int64_t start = 0; start < n; start += kWorkChunk) {
            if (start > 0) hook();
            count_levels(binning, in + start, std::min(kWorkChunk, n - start), histogram.data());
        }
    } else {
        // Each value's level is found once, kept in `out` until the map:
        // the exact binning of a range costs more than the count.
        for (std::int64_t start = 0; start < n; start += kWorkChunk) {
            if (start > 0) hook();
            const std::int64_t end = std::min(n, start + kWorkChunk);
            for (std::int64_t i = start; i < end; ++i) {
                const double v = in[i];
                const int level = v != v ? kMissingSlot - 1 : binning.level(v);
                ++histogram[1 + level];
                out[i] = level;
            }
        }
    }
    result.stray = histogram[kStraySlot];
    result.present = n - histogram[kMissingSlot];
    if (result.stray > 0) return result;
    if (in == out || result.present == 0) {
        equalize_with_histogram(binning, rule, histogram.data(), in, out, n, hook);
        return result;
    }
    int table[256];
    level_table(histogram.data() + 1, result.present, rule, table);
    std::array<double, 256> mapped;
    for (int level = 0; level < 256; ++level) mapped[level] = binning.value(table[level]);
    for (std::int64_t start = 0; start < n; start += kWorkChunk) {
        hook();
        const std::int64_t end = std::min(n, start + kWorkChunk);
        for (std::int64_t i = start; i < end; ++i) {
            const int level = static_cast<int>(out[i]);
            out[i] = level < 256 ? mapped[level] : in[i];  // NaN as it is
        }
    }
    return result;
}

}  // namespace vorn
