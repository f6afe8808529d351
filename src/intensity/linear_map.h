// The linear contrast map of R's contrast_stretch(): a source range onto a
// target range, clipped to any interval (or not at all); missing values stay missing.
#ifndef VORN_LINEAR_MAP_H
#define VORN_LINEAR_MAP_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

// out[i] = (in[i] - from_low) * scale + to_low, scale = (to_high - to_low) /
// (from_high - from_low) computed once; then a value above clip_high becomes
// clip_high and, otherwise, one below clip_low becomes clip_low (strict
// tests: the order and arithmetic of the .C stretch, which clips to [0, 1]).
// Infinite clip bounds clip nothing on their side. NaN stays NaN and R's NA
// stays NA. `in` may be `out`.
void linear_map(const double* in, double* out, std::int64_t n, double from_low, double from_high,
                double to_low, double to_high, double clip_low, double clip_high,
                const WorkHook& hook = WorkHook());

// The smallest and largest finite values of v[0] .. v[n - 1] as R's
// range(v, finite = TRUE) gives them (of zeros of both signs the first one
// met), merged into low and high; both stay infinite (low = Inf, high =
// -Inf) where no value is finite. One pass, several values at a time.
struct FiniteRange {
    double low;
    double high;
};
void finite_range(const double* v, std::int64_t n, FiniteRange& range, const WorkHook& hook = WorkHook());

}  // namespace vorn

#endif
