// The crossing-count point-in-polygon test, shared by the native interface's
// InPoly, the point classifier and the line-at-a-time scan.
//
// Widths. Coordinates are any 32-bit ints, so their differences are formed
// in 64 bits (a difference of two ints always fits), converted to double
// exactly, and only then multiplied; wherever the 32-bit differences would
// not have overflowed the results are the same.
#ifndef VORN_REGIONS_CROSSING_H
#define VORN_REGIONS_CROSSING_H

#include "core/exact_fp.h"

#include <cstddef>
#include <cstdint>

#include "regions/point.h"

namespace vorn::regions {

// Vertex counts of 0 or less are polygons without vertices.
inline std::size_t vertex_count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Where the edge from (xj, yj) to (xi, yi) meets the x axis, both ends
// already translated so that the query point is the origin. The operand
// order is part of the result: products of the coordinates as doubles, the
// difference of the y's formed in integers.
inline double crossing_abscissa(std::int64_t xi, std::int64_t yi, std::int64_t xj, std::int64_t yj) {
    return (static_cast<double>(xi) * static_cast<double>(yj) -
            static_cast<double>(xj) * static_cast<double>(yi)) /
           static_cast<double>(yj - yi);
}

// The crossing-count test. `vertex(i)` gives vertex i untranslated: InPoly
// reads its own array, inpolyPoints the caller's two coordinate vectors.
template <class Vertex>
char classify(Vertex vertex, int n, std::int64_t qx, std::int64_t qy) {
    if (n <= 0) return 'o';
    std::int64_t right = 0, left = 0;
    for (int i = 0; i < n; ++i) {
        const Point pi = vertex(i);
        const std::int64_t xi = pi.x - qx, yi = pi.y - qy;
        if (xi == 0 && yi == 0) return 'v';
        const Point pj = vertex(i == 0 ? n - 1 : i - 1);
        const std::int64_t xj = pj.x - qx, yj = pj.y - qy;
        if ((yi > 0) != (yj > 0) && crossing_abscissa(xi, yi, xj, yj) > 0) ++right;
        if ((yi < 0) != (yj < 0) && crossing_abscissa(xi, yi, xj, yj) < 0) ++left;
    }
    if (right % 2 != left % 2) return 'e';
    return right % 2 == 1 ? 'i' : 'o';
}

}  // namespace vorn::regions

#endif
