// The .Call routines of select_disc(), select_polygon() and
// point_in_polygon(). The region is found once for a whole band stack and
// applied to every band; the selected values are counted first, so that
// each result is allocated once at its size.
//
// Coordinates come 0-based from R. The core reads a band as lines of
// pixels, a line being an R column: its x is the row, its y the column.
#include "core/exact_fp.h"

#include <climits>
#include <cstring>
#include <new>

#include "r_calls.h"
#include "r_glue.h"
#include "region_masks.h"

namespace {

using vorn::r::Failure;
using vorn::r::Image;

// The R wrappers convert coordinates to integers; anything else here is a
// caller's mistake, not data.
const int* coordinates(SEXP v, const char* fn, const char* arg, R_xlen_t length = -1) {
    if (TYPEOF(v) != INTSXP || (length >= 0 && XLENGTH(v) != length)) {
        if (length >= 0) {
            Rf_errorcall(R_NilValue, "%s(): `%s` must be an integer vector of length %d.", fn, arg,
                         static_cast<int>(length));
        }
        Rf_errorcall(R_NilValue, "%s(): `%s` must be an integer vector.", fn, arg);
    }
    const int* p = INTEGER(v);
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i) {
        if (p[i] == NA_INTEGER) Rf_errorcall(R_NilValue, "%s(): `%s` must not contain NA.", fn, arg);
    }
    return p;
}

// Two coordinate vectors of one set of points, x (rows) and y (columns).
struct Coordinates {
    const int* x;
    const int* y;
    R_xlen_t n;
};

Coordinates coordinate_pair(SEXP x, SEXP y, const char* fn, const char* arg_x, const char* arg_y) {
    const Coordinates c{coordinates(x, fn, arg_x), coordinates(y, fn, arg_y), XLENGTH(x)};
    if (XLENGTH(y) != c.n) {
        Rf_errorcall(R_NilValue, "%s(): `%s` and `%s` must have the same length.", fn, arg_x, arg_y);
    }
    return c;
}

// The core counts vertices in an int.
int vertex_count(const Coordinates& polygon, const char* fn) {
    if (polygon.n > INT_MAX) Rf_errorcall(R_NilValue, "%s(): too many vertices.", fn);
    return static_cast<int>(polygon.n);
}

// The values of `count` selected pixels per band: a vector for a matrix, a
// matrix with one column per band for a stack.
SEXP alloc_values(SEXP img, const Image& in, std::int64_t count) {
    SEXP values = PROTECT(vorn::r::alloc_vector(REALSXP, static_cast<R_xlen_t>(count) * in.bands));
    if (LENGTH(Rf_getAttrib(img, R_DimSymbol)) == 3) {
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = static_cast<int>(count);
        INTEGER(dim)[1] = in.bands;
        Rf_setAttrib(values, R_DimSymbol, dim);
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return values;
}

SEXP region_result(SEXP image, SEXP values, std::int64_t count) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, image);
    SET_VECTOR_ELT(out, 1, values);
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(static_cast<int>(count)));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("image"));
    SET_STRING_ELT(names, 1, Rf_mkChar("values"));
    SET_STRING_ELT(names, 2, Rf_mkChar("count"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// Applies a region of `count` pixels to every band: `apply(band, out,
// selected, hook)` whitens one band into `out` and writes its selected values.
template <class Apply>
SEXP select_in_bands(SEXP img, const Image& in, std::int64_t count, SEXP progress, const char* fn,
                     Apply apply) {
    SEXP image = PROTECT(vorn::r::alloc_like(img, REALSXP));
    SEXP values = PROTECT(alloc_values(img, in, count));
    Failure failure;
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            vorn::r::InterruptCheck check;
            apply(band, REAL(image) + in.plane() * b, REAL(values) + count * b,
                  vorn::r::interrupt_hook(check));
        });
    });
    if (failure.kind != Failure::none) {
        UNPROTECT(2);
        failure.raise();
    }
    SEXP out = region_result(image, values, count);
    UNPROTECT(2);
    return out;
}

}  // namespace

extern "C" SEXP vorn_select_disc(SEXP img, SEXP centre, SEXP rim, SEXP progress) {
    const char* fn = "select_disc";
    const Image in = vorn::r::image_arg(img, fn, "img");
    const int* c = coordinates(centre, fn, "center", 2);
    const int* r = coordinates(rim, fn, "rim", 2);
    const int lines = in.columns, width = in.rows;
    const vorn::regions::Disc disc(c[0], r[0], c[1], r[1]);
    return select_in_bands(img, in, disc.count(lines, width), progress, fn,
                           [&](const double* band, double* out, double* selected,
                               const vorn::WorkHook& hook) {
                               vorn::regions::select_disc(disc, band, out, lines, width, selected, hook);
                           });
}

extern "C" SEXP vorn_select_polygon(SEXP img, SEXP vertex_x, SEXP vertex_y, SEXP progress) {
    const char* fn = "select_polygon";
    const Image in = vorn::r::image_arg(img, fn, "img");
    const Coordinates polygon = coordinate_pair(vertex_x, vertex_y, fn, "rows", "cols");
    const int n = vertex_count(polygon, fn);
    const int lines = in.columns, width = in.rows;

    // A bit per pixel, shared by every band: an R vector, so that nothing of
    // C++ holds memory while R allocates the results.
    const std::size_t bytes = vorn::regions::mask_bytes(in.plane());
    SEXP mask_sexp = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes)));
    unsigned char* mask = RAW(mask_sexp);
    if (bytes > 0) std::memset(mask, 0, bytes);

    Failure failure;
    std::int64_t count = 0;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check;
        count = vorn::regions::polygon_mask(polygon.x, polygon.y, n, lines, width, mask,
                                            vorn::r::interrupt_hook(check));
        if (count < 0) throw std::bad_alloc();
    });
    if (failure.kind != Failure::none) {
        UNPROTECT(1);
        failure.raise();
    }
    SEXP result = select_in_bands(img, in, count, progress, fn,
                                  [&](const double* band, double* out, double* selected,
                                      const vorn::WorkHook& hook) {
                                      vorn::regions::apply_mask(mask, band, out, lines, width,
                                                                selected, hook);
                                  });
    UNPROTECT(1);
    return result;
}

extern "C" SEXP vorn_point_in_polygon(SEXP point_x, SEXP point_y, SEXP vertex_x, SEXP vertex_y) {
    const char* fn = "point_in_polygon";
    const Coordinates points = coordinate_pair(point_x, point_y, fn, "rows", "cols");
    const Coordinates polygon = coordinate_pair(vertex_x, vertex_y, fn, "polygon_rows", "polygon_cols");
    const int n = vertex_count(polygon, fn);

    // Levels in the order outside, inside, edge, vertex.
    SEXP out = PROTECT(vorn::r::alloc_vector(INTSXP, points.n));
    int* level = INTEGER(out);
    Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        // A point costs a pass over the vertices: read the clock about every
        // 2^16 vertex visits.
        vorn::r::InterruptCheck check(n > 0 ? (std::int64_t{1} << 16) / n : 1 << 16);
        for (R_xlen_t p = 0; p < points.n; ++p) {
            check.tick();
            switch (vorn::regions::classify_point(polygon.x, polygon.y, n, points.x[p], points.y[p])) {
                case 'i': level[p] = 2; break;
                case 'e': level[p] = 3; break;
                case 'v': level[p] = 4; break;
                default: level[p] = 1; break;
            }
        }
    });
    if (failure.kind != Failure::none) {
        UNPROTECT(1);
        failure.raise();
    }
    SEXP levels = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* const labels[] = {"outside", "inside", "edge", "vertex"};
    for (int i = 0; i < 4; ++i) SET_STRING_ELT(levels, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_LevelsSymbol, levels);
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("factor"));
    UNPROTECT(2);
    return out;
}
