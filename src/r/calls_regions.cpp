// The .Call routines of disc_mask(), polygon_mask(), select_disc(),
// select_polygon() and point_in_polygon(). A region is a logical matrix found
// once and applied to every band of a stack; the selected values are counted
// first, so that each result is allocated once at its size.
//
// Polygons are classified exactly with their boundary closed
// (regions/closed_polygon.h), where the native interface's InPoly misses
// points on two edges at once.
//
// Coordinates come 0-based from R. The core reads a band as lines of
// pixels, a line being an R column: its x is the row, its y the column.
#include "core/exact_fp.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "r/calls.h"
#include "r/glue.h"
#include "regions/closed_polygon.h"
#include "regions/selection.h"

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

// A logical rows x columns matrix, all FALSE.
SEXP alloc_mask(int rows, int columns) {
    SEXP mask = PROTECT(vorn::r::alloc_vector(LGLSXP, static_cast<R_xlen_t>(rows) * columns));
    if (XLENGTH(mask) > 0) std::memset(LOGICAL(mask), 0, sizeof(int) * XLENGTH(mask));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = columns;
    Rf_setAttrib(mask, R_DimSymbol, dim);
    UNPROTECT(2);
    return mask;
}

// c(rows, columns) as the R wrappers hand it over; a plane must fit the
// core's int extents.
void dims_arg(SEXP dims, const char* fn, int& rows, int& columns) {
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 || INTEGER(dims)[0] < 0 || INTEGER(dims)[1] < 0 ||
        static_cast<double>(INTEGER(dims)[0]) * INTEGER(dims)[1] > INT_MAX) {
        Rf_errorcall(R_NilValue, "%s(): `dims` must be two extents >= 0 of at most %d pixels.", fn, INT_MAX);
    }
    rows = INTEGER(dims)[0];
    columns = INTEGER(dims)[1];
}

SEXP region_result(SEXP image, SEXP values, std::int64_t count, SEXP mask) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const SEXP parts[] = {image, values, Rf_ScalarInteger(static_cast<int>(count)), mask};
    const char* const labels[] = {"image", "values", "count", "mask"};
    for (int i = 0; i < 4; ++i) {
        SET_VECTOR_ELT(out, i, parts[i]);
        SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

}  // namespace

extern "C" SEXP vorn_disc_mask(SEXP dims, SEXP centre, SEXP radius, SEXP rim) {
    const char* fn = "disc_mask";
    int rows, columns;
    dims_arg(dims, fn, rows, columns);
    const int* c = coordinates(centre, fn, "centre", 2);
    vorn::regions::Disc disc(c[0], c[0], c[1], c[1]);
    if (Rf_isNull(rim)) {
        const double r = vorn::r::double_arg(radius, fn, "radius");
        if (!(r >= 0) || std::isinf(r)) {
            Rf_errorcall(R_NilValue, "%s(): `radius` must be a finite number >= 0.", fn);
        }
        disc = vorn::regions::Disc::with_radius(c[0], c[1], r);
    } else {
        const int* p = coordinates(rim, fn, "rim", 2);
        disc = vorn::regions::Disc(c[0], p[0], c[1], p[1]);
    }
    SEXP mask = PROTECT(alloc_mask(rows, columns));
    int* m = LOGICAL(mask);
    for (int y = 0; y < columns; ++y) {
        int first, end;
        disc.span(y, rows, first, end);
        int* line = m + static_cast<R_xlen_t>(y) * rows;
        for (int x = first; x < end; ++x) line[x] = TRUE;
    }
    UNPROTECT(1);
    return mask;
}

extern "C" SEXP vorn_polygon_mask(SEXP dims, SEXP vertex_x, SEXP vertex_y) {
    const char* fn = "polygon_mask";
    int rows, columns;
    dims_arg(dims, fn, rows, columns);
    const Coordinates polygon = coordinate_pair(vertex_x, vertex_y, fn, "rows", "cols");
    const int n = vertex_count(polygon, fn);
    const R_xlen_t pixels = static_cast<R_xlen_t>(rows) * columns;
    // A bit per pixel from the core's scan, in an R vector, so that nothing
    // of C++ holds memory while R allocates.
    const std::size_t bytes = vorn::regions::mask_bytes(pixels);
    SEXP bits_sexp = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes)));
    unsigned char* bits = RAW(bits_sexp);
    if (bytes > 0) std::memset(bits, 0, bytes);
    SEXP mask = PROTECT(alloc_mask(rows, columns));
    Failure failure;
    vorn::r::guarded(failure, fn, [&] {
        vorn::r::InterruptCheck check;
        if (vorn::regions::polygon_mask_closed(polygon.x, polygon.y, n, columns, rows, bits,
                                               vorn::r::interrupt_hook(check)) < 0) {
            throw std::bad_alloc();
        }
        int* m = LOGICAL(mask);
        for (R_xlen_t i = 0; i < pixels; ++i) m[i] = (bits[i >> 3] >> (i & 7)) & 1;
    });
    UNPROTECT(2);
    failure.raise();
    return mask;
}

extern "C" SEXP vorn_select_mask(SEXP img, SEXP mask, SEXP fill, SEXP progress) {
    const char* fn = "select_region";
    const Image in = vorn::r::image_arg(img, fn, "img");
    if (TYPEOF(mask) != LGLSXP || XLENGTH(mask) != in.plane()) {
        Rf_errorcall(R_NilValue, "%s(): `mask` must be a logical matrix of the image's size.", fn);
    }
    const double value = vorn::r::double_arg(fill, fn, "fill");
    const int* m = LOGICAL(mask);
    const R_xlen_t n = in.plane();
    std::int64_t count = 0;
    for (R_xlen_t i = 0; i < n; ++i) count += m[i] == TRUE;

    SEXP image = PROTECT(vorn::r::alloc_like(img, REALSXP));
    SEXP values = PROTECT(alloc_values(img, in, count));
    Failure failure;
    vorn::r::InterruptCheck check;
    vorn::r::for_each_band(in, progress, failure, [&](int b, const double* band, Failure& f) {
        vorn::r::guarded(f, fn, [&] {
            double* to = REAL(image) + n * b;
            double* kept = REAL(values) + count * b;
            for (R_xlen_t start = 0; start < n; start += vorn::kWorkChunk) {
                check.tick();
                const R_xlen_t end = start + vorn::kWorkChunk < n ? start + vorn::kWorkChunk : n;
                for (R_xlen_t i = start; i < end; ++i) {
                    if (m[i] == TRUE) {
                        to[i] = band[i];
                        *kept++ = band[i];
                    } else {
                        to[i] = value;
                    }
                }
            }
        });
    });
    if (failure.kind != Failure::none) {
        UNPROTECT(2);
        failure.raise();
    }
    SEXP out = region_result(image, values, count, mask);
    UNPROTECT(2);
    return out;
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
        const vorn::regions::VertexBounds bounds = vorn::regions::vertex_bounds(polygon.x, polygon.y, n);
        for (R_xlen_t p = 0; p < points.n; ++p) {
            check.tick();
            switch (vorn::regions::classify_point_closed(polygon.x, polygon.y, n, points.x[p], points.y[p], bounds)) {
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
