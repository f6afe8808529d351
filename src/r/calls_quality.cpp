// The .Call routines of quality_index(): a pair of images, or of band
// stacks with one index per band, read in place; the native index, or the
// index of every window position with the flat-window rule and its map.
#include "core/exact_fp.h"

#include "quality_index.h"
#include "quality/quality_map.h"
#include "r/calls.h"
#include "r/glue.h"

namespace {

const char* const kFn = "quality_index";

int rank_of(SEXP x) { return LENGTH(Rf_getAttrib(x, R_DimSymbol)); }

bool has_nan(const double* v, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (ISNAN(v[i])) return true;
    }
    return false;
}

// Whether a band of `rows` x `columns` holds NA or NaN, given the index that
// it gave. A NaN pixel in any window makes the index NaN, and every pixel but
// those of the last row and the last column lies in a window: so a number
// leaves only those to look at, and the full scan runs only for NaN.
bool has_nan(const double* v, int rows, int columns, double index) {
    if (ISNAN(index)) return has_nan(v, static_cast<R_xlen_t>(rows) * columns);
    const R_xlen_t last_column = static_cast<R_xlen_t>(rows) * (columns - 1);
    if (has_nan(v + last_column, rows)) return true;
    for (int c = 0; c < columns - 1; ++c) {
        if (ISNAN(v[static_cast<R_xlen_t>(rows) * c + rows - 1])) return true;
    }
    return false;
}

// The two images, of the same dimensions.
struct Pair {
    vorn::r::Image a, b;
};

Pair image_pair(SEXP a, SEXP b) {
    const vorn::r::Image ia = vorn::r::image_arg(a, kFn, "a");
    const vorn::r::Image ib = vorn::r::image_arg(b, kFn, "b");
    if (rank_of(a) != rank_of(b) || ia.rows != ib.rows || ia.columns != ib.columns ||
        ia.bands != ib.bands) {
        Rf_errorcall(R_NilValue, "%s(): `a` and `b` must have the same dimensions.", kFn);
    }
    return Pair{ia, ib};
}

}  // namespace

extern "C" SEXP vorn_quality_index(SEXP a, SEXP b, SEXP window, SEXP progress) {
    using namespace vorn::r;
    const Pair pair = image_pair(a, b);
    const Image& ia = pair.a;
    const Image& ib = pair.b;
    const int B = int_arg(window, kFn, "window");
    const bool stack = rank_of(a) == 3;

    SEXP res = PROTECT(alloc_vector(REALSXP, stack ? ia.bands : 1));
    double* scratch_b = ib.is_double() ? nullptr : REAL(PROTECT(alloc_vector(REALSXP, ib.plane())));
    Failure failure;
    // One clock for the whole stack: bands shorter than its period must not
    // each start it afresh and so never look for an interrupt.
    InterruptCheck check;
    // The core reads row by row (index r * x + c): with x = rows and y =
    // columns a core row is one R column, so it sees the transposed images,
    // whose windows are the same and are summed in R's storage order.
    for_each_band(ia, progress, failure, [&](int k, const double* band_a, Failure& f) {
        const double* band_b = band_doubles(ib, k, scratch_b);
        double index = 0.0;
        guarded(f, kFn, [&] {
            index = vorn::quality_index(band_a, band_b, ia.rows, ia.columns, B,
                                        interrupt_hook(check));
        });
        if (f.kind != Failure::none) return;
        if (has_nan(band_a, ia.rows, ia.columns, index)) return f.set(kFn, "`a` must not contain NA or NaN.");
        if (has_nan(band_b, ib.rows, ib.columns, index)) return f.set(kFn, "`b` must not contain NA or NaN.");
        REAL(res)[k] = index;
    });
    UNPROTECT(scratch_b ? 2 : 1);
    failure.raise();
    return res;
}

extern "C" SEXP vorn_quality_map(SEXP a, SEXP b, SEXP window, SEXP map, SEXP progress) {
    using namespace vorn::r;
    const Pair pair = image_pair(a, b);
    const Image& ia = pair.a;
    const Image& ib = pair.b;
    const int B = int_arg(window, kFn, "window");
    if (B < 2 || B > ia.rows || B > ia.columns) {
        Rf_errorcall(R_NilValue, "%s(): `window` must be from 2 to the smaller image extent.", kFn);
    }
    const bool want_map = logical_arg(map, kFn, "map");
    const bool stack = rank_of(a) == 3;
    const int down = ia.rows - B + 1, across = ia.columns - B + 1;
    const R_xlen_t positions = static_cast<R_xlen_t>(down) * across;

    SEXP res = PROTECT(alloc_vector(REALSXP, want_map ? positions * ia.bands : (stack ? ia.bands : 1)));
    if (want_map) {
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, stack ? 3 : 2));
        INTEGER(dim)[0] = down;
        INTEGER(dim)[1] = across;
        if (stack) INTEGER(dim)[2] = ia.bands;
        Rf_setAttrib(res, R_DimSymbol, dim);
        UNPROTECT(1);
    }
    double* scratch_b = ib.is_double() ? nullptr : REAL(PROTECT(alloc_vector(REALSXP, ib.plane())));
    Failure failure;
    InterruptCheck check;
    for_each_band(ia, progress, failure, [&](int k, const double* band_a, Failure& f) {
        const double* band_b = band_doubles(ib, k, scratch_b);
        guarded(f, kFn, [&] {
            double* out = want_map ? REAL(res) + positions * k : nullptr;
            const vorn::quality::Summary s = vorn::quality::local_indices(
                band_a, band_b, ia.rows, ia.columns, B, out, NA_REAL, interrupt_hook(check));
            if (!want_map) REAL(res)[k] = s.windows > 0 ? s.sum / static_cast<double>(s.windows) : NA_REAL;
        });
    });
    UNPROTECT(scratch_b ? 2 : 1);
    failure.raise();
    return res;
}
