// The .Call routines of the neighbourhood operators with border modes and
// NA (window_operators.h): a whole band stack in one call, read where it
// lies, the result allocated once, scratch for one padded band at a time.
#include "r_calls.h"
#include "r_glue.h"

#include <cstring>

#include "window_operators.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// Ticks are columns of a pass; the clock is read every few of them.
const int kTicksPerClockRead = 16;

struct Named {
    const char* name;
    int code;
};

// Index of `name` in `table`, or an R error listing the choices (the R
// wrappers match their arguments, so this guards direct calls).
template <std::size_t N>
int choice_arg(SEXP x, const Named (&table)[N], const char* fn, const char* arg) {
    const char* name = vorn::r::string_arg(x, fn, arg);
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) return entry.code;
    }
    Rf_errorcall(R_NilValue, "%s(): `%s` \"%s\" is not one of its choices.", fn, arg, name);
    return -1;  // not reached
}

const Named kBorders[] = {
    {"replicate", static_cast<int>(vorn::Border::replicate)},
    {"reflect", static_cast<int>(vorn::Border::reflect)},
    {"constant", static_cast<int>(vorn::Border::constant)},
    {"na", static_cast<int>(vorn::Border::na)},
    {"frame", static_cast<int>(vorn::Border::frame)},
};

// A logical matrix is no grey-level image, though the glue would take it.
Image operator_image(SEXP img, const char* fn) {
    if (TYPEOF(img) == LGLSXP) {
        Rf_errorcall(R_NilValue, "%s(): `img` must be a numeric matrix or [row, column, band] array, not a logical one.",
                     fn);
    }
    return vorn::r::image_arg(img, fn, "img");
}

void tick_check(void* check) { static_cast<vorn::r::InterruptCheck*>(check)->tick(); }

// run(band, result, tick) on every band of `img` into one fresh result.
template <class Run>
SEXP each_band(SEXP img, SEXP progress, const char* fn, Run&& run) {
    const Image in = operator_image(img, fn);
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    double* const res = REAL(out);
    Failure failure;
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            vorn::r::InterruptCheck check(kTicksPerClockRead);
            const vorn::Tick tick{tick_check, &check};
            run(band, in.rows, in.columns, res + in.plane() * b, tick);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

// The na mode pads with R's NA, so that NA stays NA rather than NaN.
double border_value(vorn::Border mode, double value) { return mode == vorn::Border::na ? NA_REAL : value; }

}  // namespace

extern "C" SEXP vorn_window_stat(SEXP img, SEXP stat, SEXP size, SEXP centre, SEXP na_rm, SEXP border,
                                 SEXP value, SEXP progress) {
    static const Named stats[] = {
        {"mean", static_cast<int>(vorn::WindowStat::mean)},
        {"min", static_cast<int>(vorn::WindowStat::minimum)},
        {"max", static_cast<int>(vorn::WindowStat::maximum)},
        {"median", static_cast<int>(vorn::WindowStat::median)},
    };
    static const char* const functions[] = {"mean_filter", "min_filter", "max_filter", "median_filter"};
    const auto which = static_cast<vorn::WindowStat>(choice_arg(stat, stats, "window_stat", "stat"));
    const char* fn = functions[static_cast<int>(which)];
    vorn::WindowOptions options;
    options.size = vorn::r::int_arg(size, fn, "size");
    options.centre = vorn::r::logical_arg(centre, fn, "centre");
    options.na_rm = vorn::r::logical_arg(na_rm, fn, "na.rm");
    const auto mode = static_cast<vorn::Border>(choice_arg(border, kBorders, fn, "border"));
    const double fill = border_value(mode, vorn::r::double_arg(value, fn, "value"));
    return each_band(img, progress, fn, [&](const double* band, int rows, int cols, double* res, const vorn::Tick& tick) {
        vorn::window_stat(which, band, rows, cols, options, mode, fill, res, tick);
    });
}

extern "C" SEXP vorn_window_kernel(SEXP img, SEXP kernel, SEXP border, SEXP value, SEXP progress) {
    static const Named kernels[] = {
        {"laplacian", static_cast<int>(vorn::WindowKernel::laplacian)},
        {"sobel_v", static_cast<int>(vorn::WindowKernel::sobel_v)},
        {"sobel_h", static_cast<int>(vorn::WindowKernel::sobel_h)},
        {"smooth5", static_cast<int>(vorn::WindowKernel::smooth5)},
    };
    static const char* const functions[] = {"laplacian", "sobel", "sobel", "smooth5"};
    const auto which = static_cast<vorn::WindowKernel>(choice_arg(kernel, kernels, "window_kernel", "kernel"));
    const char* fn = functions[static_cast<int>(which)];
    const auto mode = static_cast<vorn::Border>(choice_arg(border, kBorders, fn, "border"));
    const double fill = border_value(mode, vorn::r::double_arg(value, fn, "value"));
    return each_band(img, progress, fn, [&](const double* band, int rows, int cols, double* res, const vorn::Tick& tick) {
        vorn::window_kernel(which, band, rows, cols, mode, fill, res, tick);
    });
}
