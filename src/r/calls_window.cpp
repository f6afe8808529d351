// The .Call routines of the neighbourhood operators with border modes and
// NA (window_operators.h): a whole band stack in one call, read where it
// lies, the result allocated once, scratch for one padded band at a time.
#include "r/calls.h"
#include "r/glue.h"

#include <cstring>

#include "r/window_names.h"
#include "window/window_operators.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// Ticks are columns of a pass; the clock is read every few of them.
const int kTicksPerClockRead = 16;

struct Named {
    const char* name;
    int code;
    const char* fn;  // the R function that reaches an operator; none for a border mode
};

// The entry of `table` named by the string `x`, or an R error listing the
// choices (the R wrappers match their arguments, so this guards direct calls).
template <std::size_t N>
const Named& choice_arg(SEXP x, const Named (&table)[N], const char* fn, const char* arg) {
    const char* name = vorn::r::string_arg(x, fn, arg);
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) return entry;
    }
    Rf_errorcall(R_NilValue, "%s(): `%s` \"%s\" is not one of its choices.", fn, arg, name);
    return table[0];  // not reached
}

const Named kStats[] = {
    {"mean", static_cast<int>(vorn::WindowStat::mean), "mean_filter"},
    {"min", static_cast<int>(vorn::WindowStat::minimum), "min_filter"},
    {"max", static_cast<int>(vorn::WindowStat::maximum), "max_filter"},
    {"median", static_cast<int>(vorn::WindowStat::median), "median_filter"},
    {"median_upper", static_cast<int>(vorn::WindowStat::upper_median), "median_filter"},
};

const Named kKernels[] = {
    {"laplacian", static_cast<int>(vorn::WindowKernel::laplacian), "laplacian"},
    {"sobel_v", static_cast<int>(vorn::WindowKernel::sobel_v), "sobel"},
    {"sobel_h", static_cast<int>(vorn::WindowKernel::sobel_h), "sobel"},
    {"smooth5", static_cast<int>(vorn::WindowKernel::smooth5), "smooth5"},
};

const Named kBorders[] = {
    {"replicate", static_cast<int>(vorn::Border::replicate), nullptr},
    {"reflect", static_cast<int>(vorn::Border::reflect), nullptr},
    {"constant", static_cast<int>(vorn::Border::constant), nullptr},
    {"na", static_cast<int>(vorn::Border::na), nullptr},
    {"frame", static_cast<int>(vorn::Border::frame), nullptr},
};

// run(band, rows, cols, mode, fill, result, tick) on every band of `img`
// into one fresh result, after the border mode and its value are read.
template <class Run>
SEXP each_band(SEXP img, SEXP border, SEXP value, SEXP progress, const char* fn, Run&& run) {
    const auto mode = static_cast<vorn::Border>(choice_arg(border, kBorders, fn, "border").code);
    const double fill = vorn::r::border_fill(mode, vorn::r::double_arg(value, fn, "value"));
    const Image in = vorn::r::numeric_image_arg(img, fn, "img");
    return vorn::r::each_band_result(img, in, progress, fn, kTicksPerClockRead,
                                     [&](const double* band, double* res, vorn::r::InterruptCheck& check, Failure&) {
                                         run(band, in.rows, in.columns, mode, fill, res, vorn::r::interrupt_hook(check));
                                     });
}

template <std::size_t N, class Code>
bool named_code(const char* name, const Named (&table)[N], Code& code) {
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            code = static_cast<Code>(entry.code);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace vorn::r {

bool window_stat_named(const char* name, WindowStat& stat) { return named_code(name, kStats, stat); }
bool window_kernel_named(const char* name, WindowKernel& kernel) { return named_code(name, kKernels, kernel); }
bool border_named(const char* name, Border& border) { return named_code(name, kBorders, border); }
// The na mode pads with R's NA, so that NA stays NA rather than NaN.
double border_fill(Border mode, double value) { return mode == Border::na ? NA_REAL : value; }

}  // namespace vorn::r

extern "C" SEXP vorn_window_stat(SEXP img, SEXP stat, SEXP size, SEXP centre, SEXP na_rm, SEXP border,
                                 SEXP value, SEXP progress) {
    const Named& op = choice_arg(stat, kStats, "window_stat", "stat");
    const auto which = static_cast<vorn::WindowStat>(op.code);
    const char* fn = op.fn;
    vorn::WindowOptions options;
    options.size = vorn::r::int_arg(size, fn, "size");
    options.centre = vorn::r::logical_arg(centre, fn, "centre");
    options.na_rm = vorn::r::logical_arg(na_rm, fn, "na.rm");
    return each_band(img, border, value, progress, fn,
                     [&](const double* band, int rows, int cols, vorn::Border mode, double fill, double* res,
                         const vorn::WorkHook& tick) {
                         vorn::window_stat(which, band, rows, cols, options, mode, fill, res, tick);
                     });
}

extern "C" SEXP vorn_window_kernel(SEXP img, SEXP kernel, SEXP border, SEXP value, SEXP progress) {
    const Named& op = choice_arg(kernel, kKernels, "window_kernel", "kernel");
    const auto which = static_cast<vorn::WindowKernel>(op.code);
    const char* fn = op.fn;
    return each_band(img, border, value, progress, fn,
                     [&](const double* band, int rows, int cols, vorn::Border mode, double fill, double* res,
                         const vorn::WorkHook& tick) { vorn::window_kernel(which, band, rows, cols, mode, fill, res, tick); });
}
