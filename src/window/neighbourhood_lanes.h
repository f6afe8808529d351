// The loop shared by the 3 x 3 operators (window mean, minimum, maximum,
// Laplacian, Sobel): down each interior column, several neighbouring rows at
// once in SIMD lanes, each lane evaluating its pixel's expression in the
// operator's own fixed order, so that every pixel gets exactly the value
// of the plain one-pixel loop. The rows left over at the end of a column go
// through the same expression one at a time.
#ifndef VORN_NEIGHBOURHOOD_LANES_H
#define VORN_NEIGHBOURHOOD_LANES_H

#include <cstdint>

#include "core/lanes.h"
#include "core/work_hook.h"

namespace vorn::neighbourhood {

// The nine values around a pixel (c, r): at(dc, dr) is pixel (c + dc, r + dr).
// Only the taps an operator reads are loaded: the compiler drops the others.
template <class V>
struct Taps {
    V v[3][3];  // [dc + 1][dr + 1]
    VORN_INLINE const V& at(int dc, int dr) const { return v[dc + 1][dr + 1]; }
};

template <class V>
VORN_INLINE Taps<V> taps_at(const double* left, const double* centre, const double* right,
                            int64_t r) {
    Taps<V> t;
    const double* columns[3] = {left, centre, right};
#pragma GCC unroll 3
    for (int dc = 0; dc < 3; ++dc) {
#pragma GCC unroll 3
        for (int dr = 0; dr < 3; ++dr) t.v[dc][dr] = lanes::load<V>(columns[dc] + r + dr - 1);
    }
    return t;
}

// Whether a column of y values holds a NaN, several rows at once.
template <class V>
VORN_INLINE bool column_has_nan(const double* column, int64_t y) {
    constexpr int per = lanes::count<V, double>();
    typedef decltype(V{} != V{}) Mask;
    Mask seen{};
    int64_t r = 0;
    for (; r + per <= y; r += per) {
        const V v = lanes::load<V>(column + r);
        seen |= v != v;
    }
    bool found = false;
    for (int j = 0; j < per; ++j) found |= seen[j] != 0;
    for (; r < y; ++r) found |= column[r] != column[r];
    return found;
}

// The rows of every interior column; with FindNaN also whether the input
// holds a NaN. Each step then compares the right neighbour tap it has loaded
// anyway, which sees rows 1 .. y - 2 of columns 2 .. x - 1; the first two
// columns and the two outer rows are looked at apart. No extra pass over the
// image, and the test stays out of the loop that does not ask for it.
template <class Op, class V, bool FindNaN>
VORN_INLINE void interior_pass(const double* img, int64_t x, int64_t y, double* res,
                               WorkHook* watch) {
    constexpr int per = lanes::count<V, double>();
    typedef decltype(V{} != V{}) Mask;
    Mask seen{};
    bool found = FindNaN && (column_has_nan<V>(img, y) || column_has_nan<V>(img + y, y));
    for (int64_t c = 1; c + 1 < x; ++c) {
        const double* left = img + (c - 1) * y;
        const double* centre = img + c * y;
        const double* right = img + (c + 1) * y;
        double* out = res + c * y;
        tick(watch);
        if (FindNaN) found |= right[0] != right[0] || right[y - 1] != right[y - 1];
        int64_t r = 1;
        for (; r + per <= y - 1; r += per) {
            const Taps<V> t = taps_at<V>(left, centre, right, r);
            if (FindNaN) seen |= t.at(1, 0) != t.at(1, 0);
            V value;
            Op::apply(t, value);
            lanes::store(out + r, value);
        }
        for (; r < y - 1; ++r) {
            if (FindNaN) found |= right[r] != right[r];
            double value;
            Op::apply(taps_at<double>(left, centre, right, r), value);
            out[r] = value;
        }
    }
    if (!FindNaN) return;
    for (int j = 0; j < per; ++j) found |= seen[j] != 0;
    watch->nan_found |= found;
}

// Op::apply<V>(taps, value) sets the pixel's value; interior pixels only
// (1 <= c <= x - 2, 1 <= r <= y - 2), each written once; x is at least 3.
// With a watch, it ticks once a column and, where asked, records whether
// the image holds a NaN.
template <class Op, class V>
VORN_INLINE void interior(const double* img, int64_t x, int64_t y, double* res,
                          WorkHook* watch) {
    if (wants_nan_check(watch)) {
        interior_pass<Op, V, true>(img, x, y, res, watch);
    } else {
        interior_pass<Op, V, false>(img, x, y, res, watch);
    }
}

}  // namespace vorn::neighbourhood

#endif
