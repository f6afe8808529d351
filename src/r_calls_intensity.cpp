// The .Call routines of the intensity transforms: equalize_histogram() (the
// native routine, or whole levels and ranges with NA left alone),
// contrast_stretch() and clip_unit(). Each takes a whole [row, column, band]
// stack, reads double bands where they lie and writes every band straight
// into its slice of one result. The checks that need the pixels (NaN, the
// level range) ride on the pass that reads them anyway.
#include "core/exact_fp.h"
#include "r_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "intensity/equalization.h"
#include "intensity/level_equalize.h"
#include "intensity/linear_map.h"
#include "r_glue.h"
#include "intensity/unit_range.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

const char* const kEqualize = "equalize_histogram";

// Logical matrices are no grey-level images, though the glue accepts them.
Image grey_image(SEXP img, const char* fn) {
    if (TYPEOF(img) == LGLSXP) {
        Rf_errorcall(R_NilValue,
                     "%s(): `img` must be a numeric matrix or [row, column, band] array, not a logical one.",
                     fn);
    }
    return vorn::r::image_arg(img, fn, "img");
}

// Two doubles c(low, high) as the R wrappers hand them over.
const double* pair_arg(SEXP x, const char* fn, const char* arg) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 2) {
        Rf_errorcall(R_NilValue, "%s(): `%s` must be two numbers c(low, high).", fn, arg);
    }
    return REAL(x);
}

// A number as R prints it by default, near enough for a message.
void format_number(char* buf, std::size_t size, double v) {
    if (std::isinf(v)) {
        std::snprintf(buf, size, "%s", v > 0 ? "Inf" : "-Inf");
    } else {
        std::snprintf(buf, size, "%.7g", v);
    }
}

// "its values range from LOW to HIGH", or "the values of band K ...", over
// the values that are not NaN.
void describe_range(char* buf, std::size_t size, const Image& img, int band, const double* values) {
    double lo = R_PosInf, hi = R_NegInf;
    for (R_xlen_t i = 0; i < img.plane(); ++i) {
        if (ISNAN(values[i])) continue;
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    char low[32], high[32], where[48];
    format_number(low, sizeof low, lo);
    format_number(high, sizeof high, hi);
    if (img.bands > 1) {
        std::snprintf(where, sizeof where, "the values of band %d", band + 1);
    } else {
        std::snprintf(where, sizeof where, "its values");
    }
    std::snprintf(buf, size, "%s range from %s to %s", where, low, high);
}

void set_level_failure(Failure& failure, const Image& img, int band, const double* values,
                       const char* rule) {
    char range[160], text[400];
    describe_range(range, sizeof range, img, band, values);
    std::snprintf(text, sizeof text, "`img` %s; %s.", rule, range);
    failure.set(kEqualize, text);
}

// Runs `body(b, band, out, n, hook, failure)` for every band b into its slice
// of one double result of the input's shape, inside guarded().
template <class Body>
SEXP map_bands(SEXP img, const Image& in, const char* fn, SEXP progress, Body&& body) {
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    const R_xlen_t n = in.plane();
    Failure failure;
    vorn::r::InterruptCheck check;
    const vorn::WorkHook hook = vorn::r::interrupt_hook(check);
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] { body(b, band, REAL(out) + n * b, n, hook, f); });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

}  // namespace

extern "C" SEXP vorn_equalize(SEXP img, SEXP progress) {
    const Image in = grey_image(img, kEqualize);
    return map_bands(img, in, kEqualize, progress,
                     [&](int b, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure& f) {
                         vorn::Equalization equalization;
                         equalization.count(band, n, hook);
                         if (equalization.nan_count() > 0) {
                             return f.set(kEqualize, "`img` must not contain NA or NaN.");
                         }
                         if (equalization.out_of_range_count() > 0) {
                             return set_level_failure(f, in, b, band, "must hold grey levels that round to 0..255");
                         }
                         if (n == 0) return;
                         equalization.build_table(n);
                         equalization.map(band, n, out, hook);
                     });
}

extern "C" SEXP vorn_equalize_levels(SEXP img, SEXP range, SEXP progress) {
    const Image in = grey_image(img, kEqualize);
    const double* bounds = Rf_isNull(range) ? nullptr : pair_arg(range, kEqualize, "range");
    if (bounds && !(std::isfinite(bounds[0]) && std::isfinite(bounds[1]) && bounds[0] < bounds[1])) {
        Rf_errorcall(R_NilValue, "%s(): `range` must be two finite increasing numbers.", kEqualize);
    }
    const vorn::LevelBinning binning =
        bounds ? vorn::LevelBinning::range(bounds[0], bounds[1]) : vorn::LevelBinning::whole_levels();
    char outside[160] = "must hold whole grey levels 0..255 unless their `range` is given, "
                        "for example `range = c(0, 1)`";
    if (bounds) {
        char low[32], high[32];
        format_number(low, sizeof low, bounds[0]);
        format_number(high, sizeof high, bounds[1]);
        std::snprintf(outside, sizeof outside, "has values outside `range` = c(%s, %s)", low, high);
    }
    return map_bands(img, in, kEqualize, progress,
                     [&](int b, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure& f) {
                         if (vorn::equalize_levels(binning, band, out, n, hook).stray > 0) {
                             set_level_failure(f, in, b, band, outside);
                         }
                     });
}

namespace {

// contrast_stretch()'s default source range: that of the finite values of
// the whole stack, found natively before the map, or an R error where it
// cannot serve.
void finite_source(const Image& in, const char* fn, double* source) {
    vorn::FiniteRange range{R_PosInf, R_NegInf};
    const R_xlen_t n = in.plane() * in.bands;
    if (in.is_double()) {
        vorn::finite_range(REAL(in.sexp), n, range);
    } else {
        const int* v = INTEGER(in.sexp);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (v[i] == NA_INTEGER) continue;
            range.low = std::min(range.low, static_cast<double>(v[i]));
            range.high = std::max(range.high, static_cast<double>(v[i]));
        }
    }
    if (!(range.low <= range.high)) Rf_errorcall(R_NilValue, "%s(): `img` has no finite values: give `from`.", fn);
    if (range.low == range.high) {
        char value[64];
        format_number(value, sizeof value, range.low);
        Rf_errorcall(R_NilValue, "%s(): `img` holds the one value %s: give `from`.", fn, value);
    }
    source[0] = range.low;
    source[1] = range.high;
}

}  // namespace

// `from` NULL: the finite range of `img`.
extern "C" SEXP vorn_linear_map(SEXP img, SEXP from, SEXP to, SEXP clip, SEXP progress) {
    const char* fn = "contrast_stretch";
    const Image in = grey_image(img, fn);
    double found[2];
    const double* source = found;
    if (Rf_isNull(from)) {
        finite_source(in, fn, found);
    } else {
        source = pair_arg(from, fn, "from");
    }
    const double* target = pair_arg(to, fn, "to");
    const double* limits = pair_arg(clip, fn, "clip");
    return map_bands(img, in, fn, progress,
                     [&](int, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure&) {
                         vorn::linear_map(band, out, n, source[0], source[1], target[0], target[1],
                                          limits[0], limits[1], hook);
                     });
}

extern "C" SEXP vorn_clip_unit(SEXP img, SEXP lower, SEXP progress) {
    const char* fn = "clip_unit";
    const Image in = grey_image(img, fn);
    const bool clip_below = vorn::r::logical_arg(lower, fn, "lower");
    // NA and NaN pass through as they are.
    return map_bands(img, in, fn, progress,
                     [&](int, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure&) { vorn::clip_values(band, out, n, clip_below, hook); });
}
