// The sorted-window filter, and the in-place clipping that shares its module.
#include "exact_fp.h"
#include "median_filter.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Clips values above 1 to 1, and, only when the selector is below zero,
// values below 0 to 0. A selector of -0.0 or NaN is not below zero; NaN
// elements are never rewritten since they compare false.
extern "C" void normalize(double* img, int* first, int* second, float* clip_negative) {
    const int64_t n = static_cast<int64_t>(*first) * *second;
    const bool clip_below = *clip_negative < 0.0f;
    int64_t i = 0;
#if defined(__SSE2__)
    // minpd(1, v) is 1 < v ? 1 : v and maxpd(0, v) is 0 > v ? 0 : v, exactly
    // the two strict comparisons (NaN and -0.0 pass through); rewriting a
    // value with itself changes nothing.
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    if (clip_below) {
        for (; n - i >= 2; i += 2) {
            _mm_storeu_pd(img + i, _mm_max_pd(zero, _mm_min_pd(one, _mm_loadu_pd(img + i))));
        }
    } else {
        for (; n - i >= 2; i += 2) _mm_storeu_pd(img + i, _mm_min_pd(one, _mm_loadu_pd(img + i)));
    }
#endif
    for (; i < n; ++i) {
        if (img[i] > 1.0) img[i] = 1.0;
        if (clip_below && img[i] < 0.0) img[i] = 0.0;
    }
}
