// Plain-buffer operators: each reads R's flat buffer itself.
#include "exact_fp.h"
#include "plain_filters.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Element count of a first x second buffer, widened so that no product of
// int extents overflows (the same count as 32-bit wherever that fits).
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
    int64_t i = 0;
#if defined(__SSE2__)
    // minpd(a, b) is a < b ? a : b and maxpd(a, b) is a > b ? a : b, lane by
    // lane: with the bound first they are the two comparisons exactly, NaN
    // and -0.0 included, without a branch per element.
    const __m128d vsl = _mm_set1_pd(sl), vscale = _mm_set1_pd(scale), vtl = _mm_set1_pd(tl);
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    for (; n - i >= 2; i += 2) {
        const __m128d v = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(img + i), vsl), vscale), vtl);
        _mm_storeu_pd(out + i, _mm_max_pd(zero, _mm_min_pd(one, v)));
    }
#endif
    for (; i < n; ++i) {
        const double v = (img[i] - sl) * scale + tl;
        out[i] = v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
    }
}
