// The loop shared by the 3 x 3 operators (window mean, minimum, maximum,
// Laplacian, Sobel): down each interior column, several neighbouring rows at
// once in SIMD lanes, each lane evaluating its pixel's expression in the
// operator's own fixed order, so that every pixel gets exactly the value
// of the plain one-pixel loop. The rows left over at the end of a column go
// through the same expression one at a time.
#ifndef VORN_NEIGHBOURHOOD_LANES_H
#define VORN_NEIGHBOURHOOD_LANES_H

#include <cstdint>

#include "simd_lanes.h"

namespace neighbourhood {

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

// Op::apply<V>(taps, value) sets the pixel's value; interior pixels only
// (1 <= c <= x - 2, 1 <= r <= y - 2), each written once.
template <class Op, class V>
VORN_INLINE void interior(const double* img, int64_t x, int64_t y, double* res) {
    constexpr int per = lanes::count<V, double>();
    for (int64_t c = 1; c + 1 < x; ++c) {
        const double* left = img + (c - 1) * y;
        const double* centre = img + c * y;
        const double* right = img + (c + 1) * y;
        double* out = res + c * y;
        int64_t r = 1;
        for (; r + per <= y - 1; r += per) {
            V value;
            Op::apply(taps_at<V>(left, centre, right, r), value);
            lanes::store(out + r, value);
        }
        for (; r < y - 1; ++r) {
            double value;
            Op::apply(taps_at<double>(left, centre, right, r), value);
            out[r] = value;
        }
    }
}

}  // namespace neighbourhood

#endif
