// The .Call routine of quality_index(): a pair of images, or of band stacks
// with one index per band, read in place.
#include "core/exact_fp.h"

#include "quality_index.h"
#include "r_calls.h"
#include "r_glue.h"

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

}  // namespace

extern "C" SEXP vorn_quality_index(SEXP a, SEXP b, SEXP window, SEXP progress) {
    using namespace vorn::r;
    const Image ia = image_arg(a, kFn, "a");
    const Image ib = image_arg(b, kFn, "b");
    if (rank_of(a) != rank_of(b) || ia.rows != ib.rows || ia.columns != ib.columns ||
        ia.bands != ib.bands) {
        Rf_errorcall(R_NilValue, "%s(): `a` and `b` must have the same dimensions.", kFn);
    }
    const int B = int_arg(window, kFn, "window");
    const bool stack = rank_of(a) == 3;

    SEXP res = PROTECT(alloc_vector(REALSXP, stack ? ia.bands : 1));
    double* scratch_b = ib.is_double() ? nullptr : REAL(PROTECT(alloc_vector(REALSXP, ib.plane())));
    Failure failure;
    // The core reads row by row (index r * x + c): with x = rows and y =
    // columns a core row is one R column, so it sees the transposed images,
    // whose windows are the same and are summed in R's storage order.
    for_each_band(ia, progress, failure, [&](int k, const double* band_a, Failure& f) {
        const double* band_b = band_doubles(ib, k, scratch_b);
        double index = 0.0;
        guarded(f, kFn, [&] {
            InterruptCheck check;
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
