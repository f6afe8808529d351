// The routines that let a tiled job equalize a scene it never holds whole:
// each tile's bands are counted apart, the counts summed per band, and each
// tile then mapped through the table of the summed counts. Counting is
// order-free, so the result is the whole band's equalization to the bit.
#include "core/exact_fp.h"
#include "r_calls.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "equalize.h"
#include "r_glue.h"

namespace {

const int kBins = vorn::Equalization::kBinCount;

vorn::r::Image grey_stack(SEXP img, const char* fn) {
    if (!(TYPEOF(img) == INTSXP || TYPEOF(img) == REALSXP)) {
        Rf_errorcall(R_NilValue, "%s(): `img` must be a numeric matrix or [row, column, band] array.", fn);
    }
    return vorn::r::image_arg(img, fn, "img");
}

}  // namespace

// The counts of rows [skip, skip + n) of each band: a tile's own rows,
// counted in the block that also holds its halo rows, uncopied.
extern "C" SEXP vorn_level_counts(SEXP img, SEXP skip_arg, SEXP n_arg) {
    const char* fn = "level_counts";
    const vorn::r::Image in = grey_stack(img, fn);
    const int skip = vorn::r::int_arg(skip_arg, fn, "skip");
    const int n = vorn::r::int_arg(n_arg, fn, "n");
    if (skip < 0 || n < 0 || static_cast<int64_t>(skip) + n > in.rows) {
        Rf_errorcall(R_NilValue, "%s(): rows %d to %d are not all in `img`'s %d rows.", fn, skip + 1, skip + n, in.rows);
    }
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, kBins, in.bands));
    double* counts = REAL(out);
    vorn::r::Failure failure;
    vorn::r::for_each_band(in, R_NilValue, failure, [&](int b, const double* band, vorn::r::Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            vorn::Equalization equalization;
            for (int c = 0; c < in.columns; ++c) equalization.count(band + static_cast<R_xlen_t>(c) * in.rows + skip, n);
            for (int i = 0; i < kBins; ++i) counts[static_cast<R_xlen_t>(b) * kBins + i] = static_cast<double>(equalization.counts()[i]);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

extern "C" SEXP vorn_equalize_by_counts(SEXP img, SEXP counts_arg) {
    const char* fn = "equalize_by_counts";
    const vorn::r::Image in = grey_stack(img, fn);
    if (TYPEOF(counts_arg) != REALSXP || XLENGTH(counts_arg) != static_cast<R_xlen_t>(kBins) * in.bands) {
        Rf_errorcall(R_NilValue, "%s(): `counts` must hold %d counts per band.", fn, kBins);
    }
    const double* counts = REAL(counts_arg);
    SEXP out = PROTECT(vorn::r::alloc_like(img, REALSXP));
    double* res = REAL(out);
    vorn::r::Failure failure;
    vorn::r::for_each_band(in, R_NilValue, failure, [&](int b, const double* band, vorn::r::Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            std::vector<std::int64_t> whole(kBins);
            std::int64_t pixels = 0;
            for (int i = 0; i < kBins; ++i) {
                whole[i] = static_cast<std::int64_t>(counts[static_cast<R_xlen_t>(b) * kBins + i]);
                pixels += whole[i];
            }
            vorn::Equalization equalization;
            equalization.add_counts(whole.data());
            if (equalization.nan_count() > 0 || equalization.out_of_range_count() > 0 || pixels == 0) {
                f.set(fn, "the counts hold NaN, levels outside 0..255 or no pixel.");
                return;
            }
            equalization.build_table(pixels);
            equalization.map(band, in.plane(), res + in.plane() * b);
        });
    });
    UNPROTECT(1);
    failure.raise();
    return out;
}

// A raw vector of `bytes` that is allocated and never written: a large
// allocation takes fresh pages from the system, which become memory only
// when touched, so it widens R's collection margin without using memory.
extern "C" SEXP vorn_untouched_reserve(SEXP bytes_arg) {
    if (TYPEOF(bytes_arg) != REALSXP || XLENGTH(bytes_arg) != 1 || !(REAL(bytes_arg)[0] >= 0) ||
        REAL(bytes_arg)[0] > 4503599627370496.0) {
        Rf_errorcall(R_NilValue, "untouched_reserve(): `bytes` must be a number of bytes.");
    }
    return Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(REAL(bytes_arg)[0]));
}

// A [row, column, band] integer array as the cells of its rows one after
// the other, a column per band: the order in which terra writes values.
// One pass, where aperm() and matrix() in R would copy twice.
extern "C" SEXP vorn_cells_by_row(SEXP x) {
    const char* fn = "cells_by_row";
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != INTSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 3) {
        Rf_errorcall(R_NilValue, "%s(): `x` must be an integer [row, column, band] array.", fn);
    }
    const R_xlen_t rows = INTEGER(dim)[0], columns = INTEGER(dim)[1], bands = INTEGER(dim)[2];
    const R_xlen_t plane = rows * columns;
    if (plane > INT_MAX) Rf_errorcall(R_NilValue, "%s(): a block of more than %d cells.", fn, INT_MAX);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(plane), static_cast<int>(bands)));
    const int* in = INTEGER(x);
    double* cells = REAL(out);
    for (R_xlen_t b = 0; b < bands; ++b) {
        for (R_xlen_t c = 0; c < columns; ++c) {
            const int* column = in + b * plane + c * rows;
            double* to = cells + b * plane + c;
            for (R_xlen_t r = 0; r < rows; ++r) to[r * columns] = column[r] == NA_INTEGER ? NA_REAL : column[r];
        }
    }
    UNPROTECT(1);
    return out;
}
