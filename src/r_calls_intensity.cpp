// The .Call routines of the intensity transforms: equalize(), stretch() and
// clip_unit(). Each takes a whole [row, column, band] stack, reads double
// bands where they lie and writes every band straight into its slice of one
// result. The checks that need the pixels (NaN, the level range) ride on the
// pass that reads them anyway.
#include "core/exact_fp.h"
#include "r_calls.h"

#include <cmath>
#include <cstdio>

#include "equalize.h"
#include "r_glue.h"
#include "intensity/unit_range.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// Logical matrices are no grey-level images, though the glue accepts them.
Image grey_image(SEXP img, const char* fn) {
    if (TYPEOF(img) == LGLSXP) {
        Rf_errorcall(R_NilValue,
                     "%s(): `img` must be a numeric matrix or [row, column, band] array, not a logical one.",
                     fn);
    }
    return vorn::r::image_arg(img, fn, "img");
}

void set_nan_failure(Failure& failure, const char* fn) {
    failure.set(fn, "`img` must not contain NA or NaN.");
}

// A number as R prints it by default, near enough for a message.
void format_number(char* buf, std::size_t size, double v) {
    if (std::isinf(v)) {
        std::snprintf(buf, size, "%s", v > 0 ? "Inf" : "-Inf");
    } else {
        std::snprintf(buf, size, "%.7g", v);
    }
}

// Names the range of the values, which has no NaN by now; a stack names the band.
void set_level_failure(Failure& failure, const Image& img, int band, const double* values) {
    double lo = values[0], hi = values[0];
    for (R_xlen_t i = 1; i < img.plane(); ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    char low[32], high[32], where[48], text[256];
    format_number(low, sizeof low, lo);
    format_number(high, sizeof high, hi);
    if (img.bands > 1) {
        std::snprintf(where, sizeof where, "the values of band %d", band + 1);
    } else {
        std::snprintf(where, sizeof where, "its values");
    }
    std::snprintf(text, sizeof text,
                  "`img` must hold grey levels that round to 0..255; %s range from %s to %s.",
                  where, low, high);
    failure.set("equalize", text);
}

// from and to as the R function hands them over: two doubles each.
const double* bounds_arg(SEXP x, const char* fn, const char* arg) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 2) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be two finite numbers c(low, high).", fn, arg);
    }
    return REAL(x);
}

}  // namespace

extern "C" SEXP vorn_equalize(SEXP img, SEXP progress) {
    const char* fn = "equalize";
    const Image in = grey_image(img, fn);
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    double* res = REAL(out);
    const R_xlen_t n = in.plane();
    Failure failure;
    vorn::r::InterruptCheck check;
    const vorn::WorkHook hook = vorn::r::interrupt_hook(check);
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            vorn::Equalization equalization;
            equalization.count(band, n, hook);
            if (equalization.nan_count() > 0) return set_nan_failure(f, fn);
            if (equalization.out_of_range_count() > 0) return set_level_failure(f, in, b, band);
            if (n == 0) return;
            equalization.build_table(n);
            equalization.map(band, n, res + n * b, hook);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

extern "C" SEXP vorn_stretch(SEXP img, SEXP from, SEXP to, SEXP progress) {
    const char* fn = "stretch";
    const Image in = grey_image(img, fn);
    const double* source = bounds_arg(from, fn, "from");
    const double* target = bounds_arg(to, fn, "to");
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    double* res = REAL(out);
    const R_xlen_t n = in.plane();
    Failure failure;
    vorn::r::InterruptCheck check;
    const vorn::WorkHook hook = vorn::r::interrupt_hook(check);
    // Unlike the .C entry point, a source bound of 0 is a range like any other.
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            if (vorn::stretch_values(band, res + n * b, n, target[0], target[1], source[0],
                                     source[1], hook)) {
                set_nan_failure(f, fn);
            }
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

extern "C" SEXP vorn_clip_unit(SEXP img, SEXP lower, SEXP progress) {
    const char* fn = "clip_unit";
    const Image in = grey_image(img, fn);
    const bool clip_below = vorn::r::logical_arg(lower, fn, "lower");
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    double* res = REAL(out);
    const R_xlen_t n = in.plane();
    Failure failure;
    vorn::r::InterruptCheck check;
    const vorn::WorkHook hook = vorn::r::interrupt_hook(check);
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            if (vorn::clip_values(band, res + n * b, n, clip_below, hook)) set_nan_failure(f, fn);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}
