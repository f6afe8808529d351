// The .C entry points of the 3 x 3 operators and the helpers the contract
// shows (min, max, mean, clearFrame); the operators' core is
// window/plain_operators.
#include "core/exact_fp.h"
#include "plain_filters.h"

#include <cstdint>

#include "window_stats.h"
#include "core/work_hook.h"

// ---------------------------------------------------------------------------
// The 3 x 3 window filters and the Sobel kernels.

extern "C" double min(double* v, int n) {
    double m = 1.7976931348623157e308;
    for (int k = 0; k < n; ++k) {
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
    return sum / static_cast<double>(n);
}

extern "C" void clearFrame(double* buf, int a, int b) {
    // With a count below 1 there is no frame, and the steps would address
    // cells before the buffer (the last row of b <= 0 rows, or the last
    // value of rows of a <= 0 values).
    if (a < 1 || b < 1) return;
    const int64_t width = a, rows = b;
    for (int64_t k = 0; k < width; ++k) {
        buf[k] = 0.0;
        buf[(rows - 1) * width + k] = 0.0;
    }
    for (int64_t k = 0; k < rows; ++k) {
        buf[k * width] = 0.0;
        buf[k * width + width - 1] = 0.0;
    }
}

using vorn::plain_filters::Operator;

extern "C" void meanfilter(double* img, int* x, int* y, double* res) {
    vorn::plain_filters::filter(Operator::mean, img, *x, *y, res, nullptr);
}

extern "C" void minfilter(double* img, int* x, int* y, double* res) {
    vorn::plain_filters::filter(Operator::min, img, *x, *y, res, nullptr);
}

extern "C" void maxfilter(double* img, int* x, int* y, double* res) {
    vorn::plain_filters::filter(Operator::max, img, *x, *y, res, nullptr);
}

extern "C" void sobel_v(double* img, int* x, int* y, double* res) {
    vorn::plain_filters::filter(Operator::sobel_v, img, *x, *y, res, nullptr);
}

extern "C" void sobel_h(double* img, int* x, int* y, double* res) {
    vorn::plain_filters::filter(Operator::sobel_h, img, *x, *y, res, nullptr);
}
