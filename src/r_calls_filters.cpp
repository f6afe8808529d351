// The .Call routines of the neighbourhood filters: a whole band stack in one
// call, read where it lies, the result allocated once. The core functions
// are the ones the .C() entry points call; here they also tick the interrupt
// check and look for NaN in the pass that reads the image anyway.
#include "r_calls.h"
#include "r_glue.h"

#include <cstring>

#include "laplacian.h"
#include "median/median.h"
#include "plain_filters.h"
#include "core/work_hook.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// About every 16 windows, blocks or columns: between two looks at the
// clock there is at most a few milliseconds of work, and a look costs less
// than a tenth of the cheapest of them.
const int kTicksPerClockRead = 16;

const char kHasNaN[] = "`img` must not contain NA or NaN.";

// A double or integer image; a logical matrix is not a grey-level image.
Image filter_image(SEXP img, const char* fn) {
    const Image in = vorn::r::image_arg(img, fn, "img");
    if (TYPEOF(img) == LGLSXP) {
        Rf_errorcall(R_NilValue,
                     "%s(): `img` must be a numeric matrix or [row, column, band] array, not a "
                     "logical one.",
                     fn);
    }
    return in;
}

void tick_interrupt_check(void* check) { static_cast<vorn::r::InterruptCheck*>(check)->tick(); }

// Runs core(band, result, watch, failure) on every band of `in`, writing
// into one fresh result shaped like `img`. The watch ticks an interrupt
// check and asks for NaN; a NaN it finds fails the call.
template <class Core>
SEXP filter_bands(SEXP img, const Image& in, SEXP progress, const char* fn, Core&& core) {
    return vorn::r::each_band_result(img, in, progress, fn, kTicksPerClockRead,
                                     [&](const double* band, double* res, vorn::r::InterruptCheck& check, Failure& f) {
                                         vorn::WorkHook watch;
                                         watch.call = tick_interrupt_check;
                                         watch.data = &check;
                                         watch.find_nan = true;
                                         core(band, res, &watch, f);
                                         if (watch.nan_found) f.set(fn, kHasNaN);
                                     });
}

// The 3 x 3 operators by their entry points' names, with the R function
// that reaches each.
typedef void (*WindowCore)(const double* img, int x, int y, double* res, vorn::WorkHook* watch);

template <vorn::plain_filters::Operator op>
void plain_operator(const double* img, int x, int y, double* res, vorn::WorkHook* watch) {
    vorn::plain_filters::filter(op, img, x, y, res, watch);
}

// The mean writes interior pixels only; the R function's fresh result gets
// the zero frame that the other operators clear.
void mean_with_frame(const double* img, int x, int y, double* res, vorn::WorkHook* watch) {
    clearFrame(res, y, x);
    plain_operator<vorn::plain_filters::Operator::mean>(img, x, y, res, watch);
}

struct WindowOperator {
    const char* routine;
    const char* fn;
    WindowCore core;
};

const WindowOperator kWindowOperators[] = {
    {"meanfilter", "mean_filter", mean_with_frame},
    {"minfilter", "min_filter", plain_operator<vorn::plain_filters::Operator::min>},
    {"maxfilter", "max_filter", plain_operator<vorn::plain_filters::Operator::max>},
    {"laplacian", "laplacian", vorn::laplacian::filter},
    {"sobel_v", "sobel", plain_operator<vorn::plain_filters::Operator::sobel_v>},
    {"sobel_h", "sobel", plain_operator<vorn::plain_filters::Operator::sobel_h>},
};

// The median's failures as errors of the R function.
void record_median_status(vorn::median::Status status, const char* fn, Failure& f) {
    using vorn::median::Status;
    switch (status) {
        case Status::done: break;
        case Status::bad_window: f.set(fn, "`size` must be an odd whole number of at least 3."); break;
        case Status::out_of_memory: f.set(fn, "not enough memory for the working storage."); break;
        case Status::nan_found: f.set(fn, kHasNaN); break;
        case Status::refused:
        case Status::bad_position: f.set(fn, "unexpected failure in the native code."); break;
    }
}

}  // namespace

extern "C" SEXP vorn_median_filter(SEXP img, SEXP size, SEXP progress) {
    const char* fn = "median_filter";
    const Image in = filter_image(img, fn);
    const int w = vorn::r::int_arg(size, fn, "size");
    return filter_bands(img, in, progress, fn, [&](const double* band, double* res,
                                                   vorn::WorkHook* watch, Failure& f) {
        record_median_status(vorn::median::filter(band, in.columns, in.rows, w, vorn::median::upper_position(w), res, watch), fn, f);
    });
}

extern "C" SEXP vorn_window_filter(SEXP img, SEXP routine, SEXP progress) {
    const char* name = vorn::r::string_arg(routine, "window_filter", "routine");
    const WindowOperator* op = nullptr;
    for (const WindowOperator& candidate : kWindowOperators) {
        if (std::strcmp(candidate.routine, name) == 0) op = &candidate;
    }
    if (op == nullptr) Rf_errorcall(R_NilValue, "window_filter(): no 3 x 3 operator \"%s\".", name);
    const Image in = filter_image(img, op->fn);
    return filter_bands(img, in, progress, op->fn, [&](const double* band, double* res,
                                                       vorn::WorkHook* watch, Failure&) {
        op->core(band, in.columns, in.rows, res, watch);
    });
}
