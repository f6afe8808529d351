// Exact classification with a closed boundary. Translated coordinates need
// 33 bits and their products 66, so the cross products are formed in 128-bit
// integers.
#include "core/exact_fp.h"
#include "regions/closed_polygon.h"

#include <algorithm>
#include <cstdlib>

#include "core/scratch.h"
#include "regions/crossing.h"
#include "regions/polygon_scan.h"
#include "regions/selection.h"

namespace vorn {
namespace regions {

namespace {

typedef std::int64_t i64;
typedef __int128 i128;

// The classification with products in W, wide enough to hold those of the
// translated coordinates exactly.
template <class W>
char classify_in(const int* vertex_x, const int* vertex_y, int n, i64 qx, i64 qy) {
    bool on_edge = false;
    i64 right = 0;
    for (int i = 0; i < n; ++i) {
        const int j = i == 0 ? n - 1 : i - 1;
        const i64 xi = vertex_x[i] - qx, yi = vertex_y[i] - qy;
        if (xi == 0 && yi == 0) return 'v';
        const i64 xj = vertex_x[j] - qx, yj = vertex_y[j] - qy;
        // An edge wholly above or below the point's line neither holds the
        // point nor crosses the ray: most edges stop here.
        if ((yi > 0 && yj > 0) || (yi < 0 && yj < 0)) continue;
        const W num = static_cast<W>(xi) * yj - static_cast<W>(xj) * yi;
        if (num == 0 && std::min(xi, xj) <= 0 && std::max(xi, xj) >= 0) on_edge = true;
        // The edge crosses the ray x > 0 along y = 0 (half-open in y, so a
        // vertex on the ray counts once): where it meets the axis, at
        // (xi yj - xj yi) / (yj - yi), has the sign of that ratio.
        if ((yi > 0) != (yj > 0) && num != 0 && (num > 0) == (yj - yi > 0)) ++right;
    }
    if (on_edge) return 'e';
    return right % 2 == 1 ? 'i' : 'o';
}

i64 floor_div(i64 a, i64 b) {  // b > 0
    const i64 q = a / b;
    return q - ((a % b != 0) && (a < 0) ? 1 : 0);
}

i64 ceil_div(i64 a, i64 b) {  // b > 0
    const i64 q = a / b;
    return q + ((a % b != 0) && (a > 0) ? 1 : 0);
}

// Narrows [lo, hi] to the t with 0 <= start + t * step <= extent - 1.
void clip_steps(i64 start, i64 step, i64 extent, i64& lo, i64& hi) {
    if (step == 0) {
        if (start < 0 || start > extent - 1) hi = lo - 1;
        return;
    }
    if (step > 0) {
        lo = std::max(lo, ceil_div(-start, step));
        hi = std::min(hi, floor_div(extent - 1 - start, step));
    } else {
        lo = std::max(lo, ceil_div(start - (extent - 1), -step));
        hi = std::min(hi, floor_div(start, -step));
    }
}

i64 gcd(i64 a, i64 b) {
    while (b != 0) {
        const i64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void set_bit(unsigned char* mask, i64 i) { mask[i >> 3] |= static_cast<unsigned char>(1u << (i & 7)); }

// Sets the bits of the whole-number points of the segment from a to b that
// lie on the image: the points a + t (b - a) / g, t = 0..g, where g is the
// gcd of the extents; only the t that land on the image are visited.
void mark_segment(i64 ax, i64 ay, i64 bx, i64 by, int height, int width, unsigned char* mask) {
    const i64 dx = bx - ax, dy = by - ay;
    const i64 g = gcd(std::llabs(dx), std::llabs(dy));
    const i64 sx = g == 0 ? 0 : dx / g, sy = g == 0 ? 0 : dy / g;
    i64 lo = 0, hi = g;
    clip_steps(ax, sx, width, lo, hi);
    clip_steps(ay, sy, height, lo, hi);
    for (i64 t = lo; t <= hi; ++t) set_bit(mask, (ay + t * sy) * width + (ax + t * sx));
}

}  // namespace

VertexBounds vertex_bounds(const int* vertex_x, const int* vertex_y, int n) {
    VertexBounds b;
    if (n <= 0) return b;
    const auto x = std::minmax_element(vertex_x, vertex_x + n);
    const auto y = std::minmax_element(vertex_y, vertex_y + n);
    b = VertexBounds{*x.first, *x.second, *y.first, *y.second};
    return b;
}

char classify_point_closed(const int* vertex_x, const int* vertex_y, int n, int qx, int qy,
                           const VertexBounds& bounds) {
    if (n <= 0) return 'o';
    // Translated coordinates below 2^31 in magnitude (any image R holds, and
    // vertices near it) have products that fit 64 bits; others take 128.
    const i64 limit = i64{1} << 31;
    const bool narrow = std::max(std::llabs(bounds.lo_x - i64{qx}), std::llabs(bounds.hi_x - i64{qx})) < limit &&
                        std::max(std::llabs(bounds.lo_y - i64{qy}), std::llabs(bounds.hi_y - i64{qy})) < limit;
    return narrow ? classify_in<i64>(vertex_x, vertex_y, n, qx, qy) : classify_in<i128>(vertex_x, vertex_y, n, qx, qy);
}

char classify_point_closed(const int* vertex_x, const int* vertex_y, int n, int qx, int qy) {
    return classify_point_closed(vertex_x, vertex_y, n, qx, qy, vertex_bounds(vertex_x, vertex_y, n));
}

i64 polygon_mask_closed(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                        unsigned char* mask, const WorkHook& hook) {
    if (height <= 0 || width <= 0) return 0;
    const std::size_t nv = vertex_count(n);
    {
        // Off the boundary the exact scan's parities agree and give the
        // even-odd rule; on it they may not, and the edges mark it below.
        PolygonScan scan(vertex_x, vertex_y, n, height, width, PolygonScan::exact_everywhere);
        vorn::Scratch scratch;
        char* codes = scratch.take<char>(width);
        if (!scan.ok() || codes == nullptr) return -1;
        for (int y = 0; y < height; ++y) {
            hook();
            scan.next_line(codes);
            const i64 at = static_cast<i64>(y) * width;
            for (int x = 0; x < width; ++x) {
                if (codes[x] != 'o') set_bit(mask, at + x);
            }
        }
    }
    for (std::size_t i = 0; i < nv; ++i) {
        if (i % 4096 == 0) hook();
        const std::size_t j = i == 0 ? nv - 1 : i - 1;
        mark_segment(vertex_x[j], vertex_y[j], vertex_x[i], vertex_y[i], height, width, mask);
    }
    // The bits past the last pixel were zero and stay so.
    i64 k = 0;
    const std::size_t bytes = mask_bytes(static_cast<i64>(height) * width);
    for (std::size_t i = 0; i < bytes; ++i) k += __builtin_popcount(mask[i]);
    return k;
}

}  // namespace regions
}  // namespace vorn
