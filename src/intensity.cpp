// The .C entry points stretch() and normalize(): checks of the contract's
// own, then the cores of intensity/unit_range.h.
#include "core/exact_fp.h"
#include "intensity.h"

#include "intensity/unit_range.h"

// Linear map of [source_low, source_high] onto [target_low, target_high],
// clipped to [0, 1]. A source bound of exactly zero is the documented "do
// nothing" case: the output keeps what it held. So is an element count that
// is <= 0 in the contract's 32-bit arithmetic, which also keeps extents
// whose product wraps from reaching past the buffers.
extern "C" void stretch(double* img, double* target_low, double* target_high,
                        double* source_low, double* source_high, int* first, int* second,
                        double* out) {
    const int n = vorn::contract_count(*first, *second);
    if (*source_low == 0.0 || *source_high == 0.0 || n <= 0) return;
    vorn::stretch_values(img, out, n, *target_low, *target_high, *source_low, *source_high);
}

// Clips values above 1 to 1, and, only when the selector is below zero,
// values below 0 to 0. A selector of -0.0 or NaN is not below zero; NaN
// elements are never rewritten since they compare false. As in stretch(),
// the count is the contract's 32-bit product, and <= 0 does nothing.
extern "C" void normalize(double* img, int* first, int* second, float* clip_negative) {
    const int n = vorn::contract_count(*first, *second);
    if (n <= 0) return;
    vorn::clip_values(img, img, n, *clip_negative < 0.0f);
}
