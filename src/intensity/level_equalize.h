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
    // Values of [low, high] (low < high): 256 bins of equal width, `high`
    // in the last one.
    static LevelBinning range(double low, double high) { return LevelBinning(low, high, true); }

    // The level of a value that is not NaN, or -1 if it has none.
    int level(double v) const {
        if (!binned_) {
            const bool whole = v >= 0.0 && v <= 255.0 && v == static_cast<double>(static_cast<int>(v));
            return whole ? static_cast<int>(v) : -1;
        }
        if (!(v >= low_ && v <= high_)) return -1;
        const double t = (v - low_) * scale_;
        return t >= 255.0 ? 255 : static_cast<int>(t);
    }
    // A level back on the scale of the values: 0 is `low`, 255 is `high`.
    double value(int level) const {
        if (!binned_) return level;
        if (level == 255) return high_;
        return low_ + (high_ - low_) * level / 255.0;
    }

private:
    LevelBinning(double low, double high, bool binned)
        : low_(low), high_(high), scale_(256.0 / (high - low)), binned_(binned) {}
    double low_, high_, scale_;
    bool binned_;
};

struct LevelEqualizeResult {
    std::int64_t present = 0;  // values that are not NaN
    std::int64_t stray = 0;    // of those, values without a level; nothing is written then
};

// Equalizes `n` values into `out` through the cumulative histogram of the
// present values, with the table of Equalization: a level maps to the share
// of present values strictly below it, times 255, rounded half to even, and
// then back to the binning's scale. NaN (R's NA included) is copied as it is.
// `out` is written only when every present value has a level.
LevelEqualizeResult equalize_levels(const LevelBinning& binning, const double* in, double* out,
                                    std::int64_t n, const WorkHook& hook = WorkHook());

}  // namespace vorn

#endif
