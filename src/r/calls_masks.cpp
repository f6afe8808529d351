// The .Call routines of the frequency masks and remove_dc(). The masks run
// the entry points' own operations through filterImage (interface.h), so
// both layers give the same bits; remove_dc
// only copies and clears cells, which it does on R's buffers directly. Here
// a failure is an R error that names the R function, and a long call can be
// interrupted.
#include "core/exact_fp.h"

#include "r/calls.h"

#include <climits>
#include <complex>
#include <cstring>

#include "fft/fft_filter.h"
#include "interface.h"
#include "r/glue.h"

namespace {

using vorn::r::Failure;

// Ticks are columns of work; the clock is read every few of them.
const int kTicksPerPoll = 8;

struct Extents {
    int rows;
    int columns;
};

// c(rows, columns) as the R wrappers pass it: two whole numbers >= 0 whose
// product fits the native int extents.
Extents dims_arg(SEXP dims, const char* fn) {
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 || INTEGER(dims)[0] == NA_INTEGER ||
        INTEGER(dims)[1] == NA_INTEGER || INTEGER(dims)[0] < 0 || INTEGER(dims)[1] < 0) {
        Rf_errorcall(R_NilValue, "%s(): `dims` must be c(rows, columns) as two whole numbers >= 0.", fn);
    }
    const Extents e{INTEGER(dims)[0], INTEGER(dims)[1]};
    if (static_cast<double>(e.rows) * e.columns > INT_MAX) {
        Rf_errorcall(R_NilValue, "%s(): `dims` asks for too many pixels (at most %d).", fn, INT_MAX);
    }
    return e;
}

// A radius or an offset in cells.
int cells_arg(SEXP x, const char* fn, const char* arg) {
    const int v = vorn::r::int_arg(x, fn, arg);
    if (v < 0) Rf_errorcall(R_NilValue, "%s(): `%s` must be a single whole number >= 0, not %d.", fn, arg, v);
    return v;
}

// A mask of `dims`: the masks read the image's size only, so the core gets
// no image and builds a zero one.
SEXP mask_call(const char* fn, SEXP dims, FilterOperation operation, const int* params) {
    const Extents e = dims_arg(dims, fn);
    SEXP out = PROTECT(vorn::r::alloc_vector(REALSXP, static_cast<R_xlen_t>(e.rows) * e.columns));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = e.rows;
    INTEGER(dim)[1] = e.columns;
    Rf_setAttrib(out, R_DimSymbol, dim);
    double* res = REAL(out);
    Failure failure;
    {
        vorn::r::InterruptCheck check(kTicksPerPoll);
        const vorn::WorkHook hook = vorn::r::interrupt_hook(check);
        vorn::r::guarded(failure, fn, [&] {
            filterImage(nullptr, e.columns, e.rows, res, params, operation, &hook);
        });
    }
    UNPROTECT(2);
    failure.raise();
    return out;
}


}  // namespace

extern "C" SEXP vorn_lowpass_mask(SEXP dims, SEXP radius) {
    const int params[] = {cells_arg(radius, "lowpass_mask", "radius")};
    return mask_call("lowpass_mask", dims, applyLowPass, params);
}

extern "C" SEXP vorn_highpass_mask(SEXP dims, SEXP radius) {
    const int params[] = {cells_arg(radius, "highpass_mask", "radius")};
    return mask_call("highpass_mask", dims, applyHighPass, params);
}

extern "C" SEXP vorn_bandpass_mask(SEXP dims, SEXP inner_radius, SEXP outer_radius) {
    // In the entry point's order: the inner (l_radius) first.
    const int params[] = {cells_arg(inner_radius, "bandpass_mask", "inner_radius"),
                          cells_arg(outer_radius, "bandpass_mask", "outer_radius")};
    return mask_call("bandpass_mask", dims, applyBandPass, params);
}

extern "C" SEXP vorn_symmetric_bandpass_mask(SEXP dims, SEXP offset, SEXP radius, SEXP direction) {
    const char* fn = "symmetric_bandpass_mask";
    const int d = cells_arg(offset, fn, "offset");
    const int r = cells_arg(radius, fn, "radius");
    const char* dir = vorn::r::string_arg(direction, fn, "direction");
    // The vertical pair is displaced along rows (ycoord), the horizontal one
    // along columns (xcoord); the distance that a pair does not read is 0.
    if (std::strcmp(dir, "vertical") == 0) {
        const int params[] = {0, d, r};
        return mask_call(fn, dims, applyXSymmetricBandPass, params);
    }
    if (std::strcmp(dir, "horizontal") == 0) {
        const int params[] = {d, 0, r};
        return mask_call(fn, dims, applyYSymmetricBandPass, params);
    }
    if (std::strcmp(dir, "diagonal") == 0) {
        const int params[] = {d, r};
        return mask_call(fn, dims, applyOrigSymmetricBandPass, params);
    }
    Rf_errorcall(R_NilValue, "%s(): `direction` must be one of \"vertical\", \"horizontal\" or \"diagonal\".", fn);
    return R_NilValue;  // not reached
}

// Copies each band where it lies and clears its centre cells: the entry
// point's result to the bit, without the Filter class's copies, and for
// complex spectra too (both parts checked for NA and NaN in the copy).
extern "C" SEXP vorn_remove_dc(SEXP spectrum, SEXP progress) {
    const char* fn = "remove_dc";
    if (TYPEOF(spectrum) != CPLXSXP) {
        const vorn::r::Image in = vorn::r::numeric_image_arg(spectrum, fn, "spectrum", "");
        SEXP out = PROTECT(vorn::r::alloc_like(spectrum, REALSXP));
        double* const res = REAL(out);
        Failure failure;
        vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
            double* o = res + in.plane() * b;
            bool saw_nan = false;
            for (R_xlen_t i = 0, n = in.plane(); i < n; ++i) {
                o[i] = band[i];
                saw_nan |= band[i] != band[i];
            }
            if (saw_nan) f.set(fn, "`spectrum` must not contain NA or NaN.");
            else vorn::clear_centre_cells(o, in.rows, in.columns);
        });
        UNPROTECT(1);
        failure.raise();
        return out;
    }
    SEXP dim = Rf_getAttrib(spectrum, R_DimSymbol);
    const int rank = Rf_isNull(dim) ? 0 : LENGTH(dim);
    if (rank != 2 && rank != 3) {
        Rf_errorcall(R_NilValue, "%s(): `spectrum` must be a numeric or complex matrix or [row, column, band] array.", fn);
    }
    const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1], bands = rank == 3 ? INTEGER(dim)[2] : 1;
    const R_xlen_t plane = static_cast<R_xlen_t>(rows) * cols;
    if (plane > INT_MAX) Rf_errorcall(R_NilValue, "%s(): `spectrum` has too many pixels per band (at most %d).", fn, INT_MAX);
    SEXP out = PROTECT(vorn::r::alloc_like(spectrum, CPLXSXP));
    const Rcomplex* in = COMPLEX(spectrum);
    Rcomplex* res = COMPLEX(out);
    Failure failure;
    for (int b = 0; b < bands && failure.kind == Failure::none; ++b) {
        const Rcomplex* band = in + plane * b;
        Rcomplex* o = res + plane * b;
        bool saw_nan = false;
        for (R_xlen_t i = 0; i < plane; ++i) {
            o[i] = band[i];
            saw_nan |= band[i].r != band[i].r || band[i].i != band[i].i;
        }
        if (saw_nan) {
            failure.set(fn, "`spectrum` must not contain NA or NaN.");
            break;
        }
        vorn::clear_centre_cells(reinterpret_cast<std::complex<double>*>(o), rows, cols);
        vorn::r::report_progress(progress, b + 1, failure);
    }
    UNPROTECT(1);
    failure.raise();
    return out;
}
