// The contract's array helpers min, max and mean (window/window_stats.h).
#include "core/exact_fp.h"
#include "window/window_stats.h"

extern "C" double min(double* v, int n) {
    double m = 1.7976931348623157e308;
    for (int k = 0; k < n; ++k) {
        // A NaN element fails this comparison, so it is passed over and never becomes the result.
        if (v[k] < m) m = v[k];
    }
    return m;
}

extern "C" double max(double* v, int n) {
    double m = 2.2250738585072014e-308;
    for (int k = 0; k < n; ++k) {
        if (v[k] > m) m = v[k];
    }
    return m;
}

extern "C" double mean(double* v, int n) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += v[k];
    // With n = 0 the loop adds nothing and this is 0.0 / 0.0, which gives NaN.
    return sum / static_cast<double>(n);
}
