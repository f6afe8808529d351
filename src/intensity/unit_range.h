// The contrast stretch, the unit-range clipping and the conversions between
// 0..1 and levels 0..255 on flat runs of doubles: the cores behind the .C
// entry points stretch() and normalize() and the R functions stretch(),
// clip_unit(), unit_to_levels() and levels_to_unit(). The order of the
// elements does not matter to them.
#ifndef VORN_UNIT_RANGE_H
#define VORN_UNIT_RANGE_H

#include <cstdint>

#include "core/work_hook.h"

namespace vorn {

// The element count of the .C entry points: the product of the two extents
// in 32-bit arithmetic, wrapped as two's complement (without the undefined
// behaviour of a signed overflow). Callers do nothing when it is <= 0.
int contract_count(int first, int second);

// out[i] = (in[i] - source_low) * scale + target_low with
// scale = (target_high - target_low) / (source_high - source_low), computed
// once, in this order; then values above 1 become 1 and, otherwise, values
// below 0 become 0. NaN stays NaN and -0.0 stays -0.0. `in` may be `out`.
// Returns true when some in[i] is NaN.
bool stretch_values(const double* in, double* out, std::int64_t n, double target_low,
                    double target_high, double source_low, double source_high,
                    const WorkHook& hook = WorkHook());

// out[i] = in[i], except that values above 1 become 1 and, with
// `clip_below`, values below 0 become 0. NaN and -0.0 pass through. `in`
// may be `out`. Returns true when some in[i] is NaN.
bool clip_values(const double* in, double* out, std::int64_t n, bool clip_below,
                 const WorkHook& hook = WorkHook());

// out[i] = round(min(max(in[i], 0), 1) * 255) as R evaluates
// round(pmin(pmax(x, 0), 1) * 255): each bound replaces a value only when
// the value is beyond it (so -0.0 stays -0.0), the product is rounded half
// to even, and a NaN becomes what R's round() makes of it: R's NA where R
// sees NA, R's NaN otherwise. `in` may be `out`.
void unit_to_levels(const double* in, double* out, std::int64_t n, const WorkHook& hook = WorkHook());

// out[i] = in[i] / 255, as R divides. `in` may be `out`.
void levels_to_unit(const double* in, double* out, std::int64_t n, const WorkHook& hook = WorkHook());

}  // namespace vorn

#endif
