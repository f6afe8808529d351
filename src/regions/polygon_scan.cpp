// The line-at-a-time polygon classifier behind the polygon selections.
#include "core/exact_fp.h"
#include "regions/polygon_scan.h"

#include <algorithm>
#include <cstdint>

#include "regions/crossing.h"

// On line Y an edge straddles the positive side for Y in [min y, max y - 1]
// and the negative side for Y in [min y + 1, max y], whatever x the pixel
// has: which edges take part is a property of the line. What depends on the
// pixel's x = X is the sign of the crossing abscissa c(X), and c(X) > 0
// holds on a prefix of the X's and c(X) < 0 on a suffix:
//
// - exactly, c(X) = N / D - X with D = yj - yi and N = xi (yj - Y) -
//   xj (yi - Y), so c(X) > 0 for X < ceil(N / D) and c(X) < 0 for
//   X >= floor(N / D) + 1;
// - when every translated coordinate an edge can have on the image is at
//   most 2^26 in magnitude, each product is below 2^52 and their difference
//   at most 2^53, so the double arithmetic is exact, the division cannot
//   change a sign, and the integer thresholds above are the test's own;
// - otherwise the thresholds are found by bisection on the test's own
//   formula: with yi and yj fixed, each rounded product is monotone in X
//   (rounding is monotone) and the two move in opposite directions when the
//   edge straddles, so the sign of their difference changes at most once.
//
// A pixel's code then needs only the parities of the two counts: each edge
// flips the right parity on [0, right end) and the left parity on
// [left start, width), flips that a running xor over the line collects.
// Vertices on the line override with 'v', as InPoly returns 'v' whenever a
// vertex is the query point.

namespace vorn::regions {

typedef std::int64_t i64;

struct PolygonScan::Edge {
    int xi, yi, xj, yj;  // vertex i and the vertex before it
    int first, last;     // the lines it straddles, within the image
    bool exact;
    bool wide;  // exact, but its products need more than 64 bits
};

namespace {

const i64 kExactBound = i64{1} << 26;

// Whether v - p stays within +-2^26 for every p in [0, extent - 1].
bool exact_on_image(int v, int extent) {
    return v <= kExactBound && static_cast<i64>(v) - (extent - 1) >= -kExactBound;
}

typedef __int128 i128;

template <class I>
int clamp_to(I v, int hi) { return v < 0 ? 0 : v > hi ? hi : static_cast<int>(v); }

// c(X) > 0 for X < ceil(num / den), c(X) < 0 for X >= floor(num / den) + 1.
template <class I>
void exact_thresholds(I num, I den, int width, int& right_end, int& left_start) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const I rem = num % den;
    const I floor_q = num / den - (rem < 0 ? 1 : 0);
    right_end = clamp_to<I>(floor_q + (rem != 0 ? 1 : 0), width);
    left_start = clamp_to<I>(floor_q + 1, width);
}

// The first X in [0, width) for which `holds(X)`, or width; `holds` is
// false and then true along the line.
template <class Pred>
int first_holding(int width, Pred holds) {
    int lo = 0, hi = width;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (holds(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

const char kCodeOfParities[4] = {'o', 'e', 'e', 'i'};  // bit 0 right, bit 1 left

}  // namespace

PolygonScan::PolygonScan(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                         Arithmetic arithmetic)
    : height_(std::max(height, 0)), width_(std::max(width, 0)) {
    const std::size_t nv = vertex_count(n);
    edges_ = scratch_.take<Edge>(static_cast<i64>(nv));
    active_ = scratch_.take<std::size_t>(static_cast<i64>(nv));
    corners_ = scratch_.take<Point>(static_cast<i64>(nv));
    toggles_ = scratch_.take<unsigned char>(static_cast<i64>(width_) + 1);
    if (!edges_ || !active_ || !corners_ || !toggles_) return;

    for (std::size_t i = 0; i < nv; ++i) {
        const std::size_t j = i == 0 ? nv - 1 : i - 1;
        const int xi = vertex_x[i], yi = vertex_y[i], xj = vertex_x[j], yj = vertex_y[j];
        if (xi >= 0 && xi < width_ && yi >= 0 && yi < height_) corners_[n_corners_++] = {xi, yi};
        if (yi == yj) continue;  // a level edge straddles no side of any line
        const int first = std::max(std::min(yi, yj), 0);
        const int last = std::min(std::max(yi, yj), height_ - 1);
        if (first > last) continue;
        const bool exact = arithmetic == exact_everywhere || exact_on_image(xi, width_) && exact_on_image(xj, width_) &&
                           exact_on_image(yi, height_) && exact_on_image(yj, height_);
        edges_[n_edges_++] = Edge{xi, yi, xj, yj, first, last, exact};
    }
    std::sort(edges_, edges_ + n_edges_,
              [](const Edge& a, const Edge& b) { return a.first < b.first; });
    std::sort(corners_, corners_ + n_corners_, [](const Point& a, const Point& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    ok_ = true;
}

void PolygonScan::next_line(char* codes) {
    const int y = line_++;
    const int width = width_;
    unsigned char* toggles = toggles_;

    while (next_edge_ < n_edges_ && edges_[next_edge_].first <= y) active_[n_active_++] = next_edge_++;
    std::size_t kept = 0;
    for (std::size_t a = 0; a < n_active_; ++a) {
        const Edge& e = edges_[active_[a]];
        if (e.last < y) continue;
        active_[kept++] = active_[a];

        const i64 yi = static_cast<i64>(e.yi) - y, yj = static_cast<i64>(e.yj) - y;
        const bool positive = (yi > 0) != (yj > 0);
        const bool negative = (yi < 0) != (yj < 0);
        int right_end, left_start;  // c > 0 on [0, right_end), c < 0 on [left_start, width)
        if (e.exact) {
            // Within the bound of exact_on_image() the products fit 64 bits;
            // the R API's edges of any int coordinates take 128.
            const i128 num = static_cast<i128>(e.xi) * yj - static_cast<i128>(e.xj) * yi;
            const i64 den = yj - yi;
            if (e.wide) {
                exact_thresholds<i128>(num, den, width, right_end, left_start);
            } else {
                exact_thresholds<i64>(static_cast<i64>(num), den, width, right_end, left_start);
            }
        } else {
            const auto c = [&e, yi, yj](int x) {
                return crossing_abscissa(static_cast<i64>(e.xi) - x, yi, static_cast<i64>(e.xj) - x, yj);
            };
            right_end = positive ? first_holding(width, [&c](int x) { return !(c(x) > 0); }) : 0;
            left_start = negative ? first_holding(width, [&c](int x) { return c(x) < 0; }) : width;
        }
        if (positive) {
            toggles[0] ^= 1;
            toggles[right_end] ^= 1;
        }
        if (negative) toggles[left_start] ^= 2;
    }
    n_active_ = kept;

    unsigned parities = 0;
    for (int x = 0; x < width; ++x) {
        parities ^= toggles[x];
        toggles[x] = 0;
        codes[x] = kCodeOfParities[parities];
    }
    toggles[width] = 0;

    while (next_corner_ < n_corners_ && corners_[next_corner_].y < y) ++next_corner_;
    while (next_corner_ < n_corners_ && corners_[next_corner_].y == y) codes[corners_[next_corner_++].x] = 'v';
}

}  // namespace vorn::regions
