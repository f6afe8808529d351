// Plain-buffer operators: each reads R's flat buffer itself.
#include "exact_fp.h"
#include "plain_filters.h"

#include <cstdint>

namespace {

// Element count of a first x second buffer, widened so that no product of
// int extents overflows; negative extents give a non-positive count.
int64_t element_count(int first, int second) {
    return static_cast<int64_t>(first) * second;
}

}  // namespace

// Linear map of [source_low, source_high] onto [target_low, target_high],
// clipped to [0, 1]. A source bound of exactly zero is the documented "do
// nothing" case: the output keeps what it held. NaN stays NaN.
extern "C" void stretch(double* img, double* target_low, double* target_high,
                        double* source_low, double* source_high, int* first, int* second,
                        double* out) {
    const double tl = *target_low, th = *target_high;
    const double sl = *source_low, sh = *source_high;
    const int64_t n = element_count(*first, *second);
    if (sl == 0.0 || sh == 0.0 || n <= 0) return;
    const double scale = (th - tl) / (sh - sl);
    // Map and clip in one pass: the clip only looks at the element's own
    // mapped value, so the result is that of mapping everything first.
    for (int64_t i = 0; i < n; ++i) {
        const double v = (img[i] - sl) * scale + tl;
        out[i] = v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
    }
}
