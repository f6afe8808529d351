// The .C entry points of the sorted-window filter: thin shims over the core
// in median/, which also serves the R function.
#include "core/exact_fp.h"
#include "median_filter.h"

#include "core/console.h"
#include "median/median.h"
#include "median/reference.h"

extern "C" void quicksort(double* v, int left, int right) {
    vorn::median::sort_range(v, left, right);
}

// Problems reach R only as a line on its error console; the result is then
// left as the caller passed it.
extern "C" void median(double* img, int* x, int* y, int* w, double* res) {
    using vorn::median::Status;
    // The native position, one above the middle: callers rely on it.
    switch (vorn::median::filter(img, *x, *y, *w, vorn::median::upper_position(*w), res, nullptr)) {
        case Status::bad_window:
            Rcerr << "in medianFilter::median(): the window size must be odd and at least 3"
                  << std::endl;
            break;
        case Status::out_of_memory: Rcerr << "in medianFilter::median()" << std::endl; break;
        default: break;
    }
}
