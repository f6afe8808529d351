// The .C entry points of the 3 x 3 operators; their core is
// window/plain_operators, and the helpers the contract shows beside them
// (min, max, mean, clearFrame) are window/window_stats and
// window/clear_frame.
#include "core/exact_fp.h"
#include "plain_filters.h"

#include "core/work_hook.h"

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
