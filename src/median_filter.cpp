// The sorted-window filter, and the in-place clipping that shares its module.
#include "exact_fp.h"
#include "median_filter.h"

#include <cstdint>

// Clips values above 1 to 1, and, only when the selector is below zero,
// values below 0 to 0. A selector of -0.0 or NaN is not below zero; NaN
// elements are never rewritten since they compare false.
extern "C" void normalize(double* img, int* first, int* second, float* clip_negative) {
    const int64_t n = static_cast<int64_t>(*first) * *second;
    for (int64_t i = 0; i < n; ++i) {
        if (img[i] > 1.0) img[i] = 1.0;
    }
    if (!(*clip_negative < 0.0f)) return;
    for (int64_t i = 0; i < n; ++i) {
        if (img[i] < 0.0) img[i] = 0.0;
    }
}
