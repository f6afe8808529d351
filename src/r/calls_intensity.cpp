// The .Call routines of the intensity transforms: equalize_histogram() (the
// native routine, or whole levels and ranges with NA left alone),
// contrast_stretch() and clip_unit(). Each takes a whole [row, column, band]
// stack, reads double bands where they lie and writes every band straight
// into its slice of one result. The checks that need the pixels (NaN, the
// level range) ride on the pass that reads them anyway.
#include "core/exact_fp.h"
#include "r/calls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "intensity/equalization.h"
#include "intensity/level_equalize.h"
#include "intensity/linear_map.h"
#include "intensity/unit_range.h"
#include "r/glue.h"
#include "r/operation.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

const char* const kEqualize = "equalize_histogram";

// A number as R prints it by default, near enough for a message.
void format_number(char* buf, std::size_t size, double v) {
    if (std::isinf(v)) {
        std::snprintf(buf, size, "%s", v > 0 ? "Inf" : "-Inf");
    } else {
        std::snprintf(buf, size, "%.7g", v);
    }
}

// The smallest and largest of values[0..n) that are not NaN.
void present_range(const double* values, R_xlen_t n, double& lo, double& hi) {
    lo = R_PosInf;
    hi = R_NegInf;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (ISNAN(values[i])) continue;
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
}

// "its values range from LOW to HIGH", or "the values of band K ...".
void describe_range(char* buf, std::size_t size, int bands, int band, double lo, double hi) {
    char low[32], high[32], where[48];
    format_number(low, sizeof low, lo);
    format_number(high, sizeof high, hi);
    if (bands > 1) {
        std::snprintf(where, sizeof where, "the values of band %d", band + 1);
    } else {
        std::snprintf(where, sizeof where, "its values");
    }
    std::snprintf(buf, size, "%s range from %s to %s", where, low, high);
}

void set_level_failure(Failure& failure, int bands, int band, const double* values, R_xlen_t n,
                       const char* rule) {
    char range[160], text[400];
    double lo, hi;
    present_range(values, n, lo, hi);
    describe_range(range, sizeof range, bands, band, lo, hi);
    std::snprintf(text, sizeof text, "`img` %s; %s.", rule, range);
    failure.set(kEqualize, text);
}

// equalize_histogram()'s refusal of values that are no whole levels 0..255,
// over values[0..n) of band `band` of `bands`: values inside 0..255 that
// are not whole (a grey conversion's, a mean's) are told so, with the two
// ways on.
void set_whole_level_failure(Failure& failure, int bands, int band, const double* values, R_xlen_t n) {
    double lo, hi;
    present_range(values, n, lo, hi);
    char range[160], text[480];
    describe_range(range, sizeof range, bands, band, lo, hi);
    if (lo >= 0.0 && hi <= 255.0) {
        std::snprintf(text, sizeof text,
                      "`img` must hold whole grey levels 0..255 unless their `range` is given, and some of its "
                      "values are not whole (%s): give their `range` to bin them into 256 levels, for example "
                      "`range = c(0, %s)`, or round() them.",
                      range, hi <= 1.0 ? "1" : "255");
    } else {
        std::snprintf(text, sizeof text,
                      "`img` must hold whole grey levels 0..255 unless their `range` is given, "
                      "for example `range = c(0, 1)`; %s.",
                      range);
    }
    failure.set(kEqualize, text);
}

// The rule that values of a binned equalization break.
void outside_rule(char* buf, std::size_t size, const double* bounds) {
    char low[32], high[32];
    format_number(low, sizeof low, bounds[0]);
    format_number(high, sizeof high, bounds[1]);
    std::snprintf(buf, size, "has values outside `range` = c(%s, %s)", low, high);
}

// equalize_histogram()'s refusal of values[0..n) of band `band` that have no
// level of the operation's: outside its range, or no whole level 0..255.
void set_equalize_failure(Failure& failure, const vorn::Operation& op, int bands, int band, const double* values,
                          R_xlen_t n) {
    if (!op.equalize_binned) return set_whole_level_failure(failure, bands, band, values, n);
    char outside[160];
    outside_rule(outside, sizeof outside, op.equalize_range);
    set_level_failure(failure, bands, band, values, n, outside);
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
    const Image in = vorn::r::numeric_image_arg(img, kEqualize, "img");
    return map_bands(img, in, kEqualize, progress,
                     [&](int b, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure& f) {
                         vorn::Equalization equalization;
                         equalization.count(band, n, hook);
                         if (equalization.nan_count() > 0) {
                             return f.set(kEqualize, "`img` must not contain NA or NaN.");
                         }
                         if (equalization.out_of_range_count() > 0) {
                             return set_level_failure(f, in.bands, b, band, in.plane(),
                                                      "must hold grey levels that round to 0..255");
                         }
                         if (n == 0) return;
                         equalization.build_table(n);
                         equalization.map(band, n, out, hook);
                     });
}

// equalize_histogram() of whole levels or of a range's values, as described
// (see R/operations.R).
extern "C" SEXP vorn_equalize_levels(SEXP img, SEXP operation, SEXP progress) {
    const vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    if (op.op != vorn::OpKind::equalize) Rf_errorcall(R_NilValue, "%s(): the operation is no equalization.", kEqualize);
    const Image in = vorn::r::numeric_image_arg(img, kEqualize, "img");
    const vorn::LevelBinning binning = vorn::level_binning(op);
    const vorn::EqualizeRule rule = op.equalize_below ? vorn::EqualizeRule::below : vorn::EqualizeRule::cdf;
    return map_bands(img, in, kEqualize, progress,
                     [&](int b, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure& f) {
                         if (vorn::equalize_levels(binning, rule, band, out, n, hook).stray == 0) return;
                         set_equalize_failure(f, op, in.bands, b, band, n);
                     });
}

// What a tiled job's first pass gathers for a global operation on the R
// path (see operations/operation.h): each tile's own rows [skip, skip + n)
// of each band, as level counts (kLevelBins x bands, doubles, refused with
// equalize_histogram()'s message where a value is no whole level) or the
// finite range (2 x bands). The equalization then maps every tile by the
// summed counts of its bands.
extern "C" SEXP vorn_tile_gather(SEXP img, SEXP skip_arg, SEXP n_arg, SEXP operation) {
    const vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    const char* fn = vorn::r::function_of(op);
    const vorn::Gather kind = vorn::gather_of(op);
    if (kind == vorn::Gather::none) Rf_errorcall(R_NilValue, "%s(): the operation gathers nothing.", fn);
    const Image in = vorn::r::numeric_image_arg(img, fn, "img");
    const int skip = vorn::r::int_arg(skip_arg, fn, "skip");
    const int n = vorn::r::int_arg(n_arg, fn, "n");
    // The bounds in 64 bits: skip + n of two ints can pass INT_MAX.
    const std::int64_t first = static_cast<std::int64_t>(skip) + 1, last = static_cast<std::int64_t>(skip) + n;
    if (skip < 0 || n < 0 || last > in.rows) {
        Rf_errorcall(R_NilValue, "%s(): rows %lld to %lld are not all in the tile's %d rows.", fn,
                     static_cast<long long>(first), static_cast<long long>(last), in.rows);
    }
    const int per_band = vorn::gathered_per_band(kind);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, per_band, in.bands));
    double* parts = REAL(out);
    Failure failure;
    vorn::r::for_each_band(in, R_NilValue, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            double* part = parts + static_cast<R_xlen_t>(b) * per_band;
            vorn::Gathering::clear(kind, part);
            vorn::Gathering gathering(kind, vorn::level_binning(op));
            // The tile's own rows, column by column, where they lie.
            for (int c = 0; c < in.columns; ++c) gathering.add(band + static_cast<R_xlen_t>(c) * in.rows + skip, n);
            if (!gathering.merge_into(part)) {
                // The message describes the own rows alone.
                std::vector<double> own(static_cast<std::size_t>(n) * static_cast<std::size_t>(in.columns));
                for (int c = 0; c < in.columns; ++c) {
                    const double* column = band + static_cast<R_xlen_t>(c) * in.rows + skip;
                    std::copy(column, column + n, own.begin() + static_cast<std::ptrdiff_t>(c) * n);
                }
                set_equalize_failure(f, op, in.bands, b, own.data(), static_cast<R_xlen_t>(own.size()));
            }
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

extern "C" SEXP vorn_tile_equalize(SEXP img, SEXP counts_arg, SEXP operation) {
    const vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    if (op.op != vorn::OpKind::equalize) Rf_errorcall(R_NilValue, "%s(): the operation is no equalization.", kEqualize);
    const Image in = vorn::r::numeric_image_arg(img, kEqualize, "img");
    const int bins = vorn::kLevelBins;
    if (TYPEOF(counts_arg) != REALSXP || XLENGTH(counts_arg) != static_cast<R_xlen_t>(bins) * in.bands) {
        Rf_errorcall(R_NilValue, "%s(): `counts` must hold %d counts per band.", kEqualize, bins);
    }
    const double* counts = REAL(counts_arg);
    for (R_xlen_t i = 0; i < XLENGTH(counts_arg); ++i) {
        if (!(counts[i] >= 0 && counts[i] <= 9007199254740992.0 && counts[i] == std::floor(counts[i]))) {
            Rf_errorcall(R_NilValue, "%s(): `counts` must be whole numbers of at least 0.", kEqualize);
        }
    }
    const vorn::LevelBinning binning = vorn::level_binning(op);
    const vorn::EqualizeRule rule = op.equalize_below ? vorn::EqualizeRule::below : vorn::EqualizeRule::cdf;
    return map_bands(img, in, kEqualize, R_NilValue,
                     [&](int b, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure& f) {
                         std::vector<std::int64_t> histogram(bins);
                         for (int i = 0; i < bins; ++i) {
                             histogram[i] = static_cast<std::int64_t>(counts[static_cast<R_xlen_t>(b) * bins + i]);
                         }
                         if (!vorn::equalize_with_histogram(binning, rule, histogram.data(), band, out, n, hook)) {
                             set_equalize_failure(f, op, in.bands, b, band, n);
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

// contrast_stretch()'s map and clip_unit()'s clip, as described (see
// R/operations.R); a map without `from` maps from the finite range of `img`.
extern "C" SEXP vorn_map_apply(SEXP img, SEXP operation, SEXP progress) {
    vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    const char* fn = vorn::r::function_of(op);
    if (op.op != vorn::OpKind::linear_map && op.op != vorn::OpKind::clip) {
        Rf_errorcall(R_NilValue, "%s(): the operation is no map or clip.", fn);
    }
    const Image in = vorn::r::numeric_image_arg(img, fn, "img");
    if (op.from_band) {
        finite_source(in, fn, op.from);
        op.from_band = false;
    }
    // NA and NaN pass through as they are.
    return map_bands(img, in, fn, progress,
                     [&](int, const double* band, double* out, R_xlen_t n, const vorn::WorkHook& hook,
                         Failure&) { vorn::apply_operation(op, nullptr, band, n, 1, out, hook); });
}

// unit_to_levels() and levels_to_unit(): a described levels operation on the
// values of a numeric vector of any shape (R keeps its attributes), as a
// plain double vector of the same length.
extern "C" SEXP vorn_levels_apply(SEXP x, SEXP operation) {
    const vorn::Operation op = vorn::r::operation_arg(operation, nullptr);
    const char* fn = vorn::r::function_of(op);
    if (op.op != vorn::OpKind::levels) Rf_errorcall(R_NilValue, "%s(): the operation is no levels operation.", fn);
    if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) Rf_errorcall(R_NilValue, "%s(): `x` must be numeric.", fn);
    const R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(vorn::r::alloc_vector(REALSXP, n));
    double* v = REAL(out);
    const double* in = v;
    if (TYPEOF(x) == REALSXP) {
        in = REAL(x);
    } else {
        const int* k = INTEGER(x);
        for (R_xlen_t i = 0; i < n; ++i) v[i] = k[i] == NA_INTEGER ? NA_REAL : static_cast<double>(k[i]);
    }
    Failure failure;
    vorn::r::InterruptCheck check;
    vorn::r::guarded(failure, fn, [&] { vorn::apply_operation(op, nullptr, in, n, 1, v, vorn::r::interrupt_hook(check)); });
    UNPROTECT(1);
    failure.raise();
    return out;
}
