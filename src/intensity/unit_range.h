// The contrast stretch and the unit-range clipping on flat runs of doubles:
// the cores behind the .C entry points stretch() and normalize() and the R
// functions stretch() and clip_unit(). The order of the elements does not
// matter to them.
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

}  // namespace vorn

#endif
