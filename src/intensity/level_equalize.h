// Histogram equalization for R's images: whole grey levels 0..255, or values
// of a given range binned into 256 levels and mapped back to that range.
// Missing values stay where they are and do not count.
#ifndef VORN_LEVEL_EQUALIZE_H
#define VORN_LEVEL_EQUALIZE_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

class LevelBinning {
public:
    // Values must be whole numbers from 0 to 255, each its own level.
    static LevelBinning whole_levels() { return LevelBinning(0.0, 255.0, false); }
    // Values of [low, high] (low < high, both finite): 256 bins of equal
    // width, `high` in the last one. The level of v is, in exact arithmetic,
    // floor(256 * (v - low) / (high - low)), and 255 for v = high.
    static LevelBinning range(double low, double high) { return LevelBinning(low, high, true); }

    // The level of a value that is not NaN, or -1 if it has none.
    int level(double v) const {
        if (!binned_) {
            const bool whole = v >= 0.0 && v <= 255.0 && v == static_cast<double>(static_cast<int>(v));
            return whole ? static_cast<int>(v) : -1;
        }
        if (!(v >= low_ && v <= high_)) return -1;
        if (v == high_) return 255;
        // The rounded ratio is within 1e-13 of the exact one wherever the
        // scale is finite, so away from a bin's edge its floor is the level;
        // near an edge (or with a width whose reciprocal overflows) the
        // exact comparison decides.
        const double t = (v - low_) * scale_;
        if (t < 255.0) {
            const int k = static_cast<int>(t);
            const double f = t - k;
            if (f > 1e-9 && f < 1.0 - 1e-9) return k;
        } else if (t >= 255.0 + 1e-9 && t <= 256.0) {
            return 255;
        }
        return exact_level(v);
    }
    // A level back on the scale of the values: 0 is `low`, 255 is `high`,
    // level k is low + (high - low) * k / 255 in double arithmetic, in that
    // order; where high - low overflows, 2 (low / 2 + (high / 2 - low / 2) /
    // 255 * k).
    double value(int level) const {
        if (!binned_) return level;
        if (level == 255) return high_;
        if (wide_) return 2.0 * (half_low_ + (half_high_ - half_low_) / 255.0 * level);
        return low_ + (high_ - low_) * level / 255.0;
    }

private:
    LevelBinning(double low, double high, bool binned);
    // Whether 256 * (v - low) >= k * (high - low), exactly.
    bool at_least(double v, int k) const;
    int exact_level(double v) const;

    double low_, high_, scale_, half_low_, half_high_;
    bool binned_, wide_;
};

// How a histogram becomes the table of levels.
//  - cdf: OpenCV's equalizeHist. With c(k) the count of the levels up to k
//    and i the lowest level present, level k > i maps to
//    round(float(c(k) - c(i)) * (255.0f / float(N - c(i)))), in single
//    precision and rounded half to even, and i maps to 0; an image of one
//    level keeps it. The brightest level present maps to 255.
//  - below: the native routine's table, 255 times the share of values
//    strictly below the level, rounded half to even (Equalization).
enum class EqualizeRule { cdf, below };

// The histogram of levels that equalize_with_histogram() takes and a tiled
// job gathers and sums over tiles: kLevelBins counts, slot 0 for values
// without a level, 1 + k for level k, kMissingSlot for NaN (R's NA
// included); slot 257 is not used (the layout of Equalization's counts).
constexpr int kLevelBins = 259;
constexpr int kStraySlot = 0;
constexpr int kMissingSlot = 258;

// Adds the levels of in[0..n) to `histogram`.
void count_levels(const LevelBinning& binning, const double* in, std::int64_t n, std::int64_t* histogram);

// table[k] is the level that level k becomes, by `rule`, for a histogram
// of 256 levels with `present` values, at least 1.
void level_table(const std::int64_t* levels, std::int64_t present, EqualizeRule rule, int* table);

// Maps in[0..n) into out through the table of `histogram` (the histogram of
// the whole image these values belong to), NaN copied as it is. Returns
// false, and stops writing, at a value without a level. With no value
// present it copies `in`. `in` may be `out`.
bool equalize_with_histogram(const LevelBinning& binning, EqualizeRule rule, const std::int64_t* histogram,
                             const double* in, double* out, std::int64_t n, const WorkHook& hook = WorkHook());

struct LevelEqualizeResult {
    std::int64_t present = 0;  // values that are not NaN
    std::int64_t stray = 0;    // of those, values without a level; nothing is written then
};

// Equalizes `n` values into `out` by their own histogram (see
// equalize_with_histogram); `out` is written only when every present value
// has a level.
LevelEqualizeResult equalize_levels(const LevelBinning& binning, EqualizeRule rule, const double* in, double* out,
                                    std::int64_t n, const WorkHook& hook = WorkHook());

}  // namespace vorn

#endif
