// Disc and polygon selection, and the crossing-count point-in-polygon test.
//
// Widths. Coordinates are any 32-bit ints, so their differences are formed
// in 64 bits (a difference of two ints always fits), converted to double
// exactly, and only then multiplied; wherever the 32-bit differences would
// not have overflowed the results are the same. The disc's radius can reach
// 2^32.5 and is kept in 64 bits for the same reason.
//
// Polygons have no capacity: working storage is sized to the vertex count.
// When it cannot be had the selected count comes back as -1 and the image is
// left as it was.
#include "core/exact_fp.h"
#include "region_masks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

typedef std::int64_t i64;

std::size_t vertex_count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// A count of pixels fits an int whenever R can pass the image; a native
// caller with more than INT_MAX selected pixels gets INT_MAX.
int saturated_count(i64 k) { return k > INT_MAX ? INT_MAX : static_cast<int>(k); }

// Where the edge from (xj, yj) to (xi, yi) meets the x axis, both ends
// already translated so that the query point is the origin. The operand
// order is part of the result: products of the coordinates as doubles, the
// difference of the y's formed in integers.
inline double crossing_abscissa(i64 xi, i64 yi, i64 xj, i64 yj) {
    return (static_cast<double>(xi) * static_cast<double>(yj) -
            static_cast<double>(xj) * static_cast<double>(yi)) /
           static_cast<double>(yj - yi);
}

// The crossing-count test. `vertex(i)` gives vertex i untranslated: InPoly
// reads its own array, inpolyPoints the caller's two coordinate vectors.
template <class Vertex>
char classify(Vertex vertex, int n, i64 qx, i64 qy) {
    if (n <= 0) return 'o';
    i64 right = 0, left = 0;
    for (int i = 0; i < n; ++i) {
        const Point pi = vertex(i);
        const i64 xi = pi.x - qx, yi = pi.y - qy;
        if (xi == 0 && yi == 0) return 'v';
        const Point pj = vertex(i == 0 ? n - 1 : i - 1);
        const i64 xj = pj.x - qx, yj = pj.y - qy;
        if ((yi > 0) != (yj > 0) && crossing_abscissa(xi, yi, xj, yj) > 0) ++right;
        if ((yi < 0) != (yj < 0) && crossing_abscissa(xi, yi, xj, yj) < 0) ++left;
    }
    if (right % 2 != left % 2) return 'e';
    return right % 2 == 1 ? 'i' : 'o';
}

// a - b modulo 2^32: the translated polygon keeps int coordinates.
inline int wrapped_difference(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

}  // namespace

char InPoly(const Point* q, Point* P, int n) {
    const Point origin = *q;  // q may be one of P's own vertices
    const char code = classify([P](int i) { return P[i]; }, n, origin.x, origin.y);
    for (int i = 0; i < n; ++i) {
        P[i].x = wrapped_difference(P[i].x, origin.x);
        P[i].y = wrapped_difference(P[i].y, origin.y);
    }
    return code;
}

void inpolyCopy(const Point* source, Point* destination, int n) {
    for (int i = 0; i < n; ++i) destination[i] = source[i];
}

void inCirclePerPixel(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img,
                      int* height, int* width, double* selected, int* count) {
    const double rx = static_cast<double>(static_cast<i64>(*centre_x) - *rim_x);
    const double ry = static_cast<double>(static_cast<i64>(*centre_y) - *rim_y);
    const i64 radius = static_cast<i64>(std::sqrt(rx * rx + ry * ry));
    const double radius2 = static_cast<double>(radius) * static_cast<double>(radius);
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    const i64 cx = *centre_x, cy = *centre_y;
    i64 k = 0;
    for (int y = 0; y < lines; ++y) {
        double* line = img + static_cast<i64>(y) * pixels;
        const double dy = static_cast<double>(y - cy);
        const double dy2 = dy * dy;
        for (int x = 0; x < pixels; ++x) {
            const double dx = static_cast<double>(x - cx);
            if (dx * dx + dy2 > radius2) {
                line[x] = 1.0;
            } else {
                selected[k++] = line[x];
            }
        }
    }
    *count = saturated_count(k);
}

void inCircle(int* centre_x, int* rim_x, int* centre_y, int* rim_y, double* img, int* height,
              int* width, double* selected, int* count) {
    const vorn::regions::Disc disc(*centre_x, *rim_x, *centre_y, *rim_y);
    *count = saturated_count(vorn::regions::select_disc(disc, img, img, *height, *width, selected));
}

void inpolyMainPerPixel(int* n, int* vertex_x, int* vertex_y, double* img, int* height,
                        int* width, double* selected, int* count) {
    nvertices = *n;
    const std::size_t nv = vertex_count(*n);
    vorn::Scratch scratch;
    Point* polygon = scratch.take<Point>(static_cast<i64>(nv));
    Point* saved = polygon != nullptr ? scratch.take<Point>(static_cast<i64>(nv)) : nullptr;
    if (saved == nullptr) {
        *count = -1;
        return;
    }
    for (std::size_t j = 0; j < nv; ++j) polygon[j] = Point{vertex_x[j], vertex_y[j]};
    inpolyCopy(polygon, saved, *n);
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    i64 k = 0;
    for (int y = 0; y < lines; ++y) {
        double* line = img + static_cast<i64>(y) * pixels;
        for (int x = 0; x < pixels; ++x) {
            const Point q{x, y};
            if (InPoly(&q, polygon, *n) == 'o') {
                line[x] = 1.0;
            } else {
                selected[k++] = line[x];
            }
            inpolyCopy(saved, polygon, *n);
        }
    }
    *count = saturated_count(k);
}

void inpolyMain(int* n, int* vertex_x, int* vertex_y, double* img, int* height, int* width,
                double* selected, int* count) {
    nvertices = *n;
    const int lines = *height, pixels = *width;
    if (lines <= 0 || pixels <= 0) {
        *count = 0;
        return;
    }
    vorn::Scratch scratch;
    unsigned char* mask = scratch.take<unsigned char>(
        static_cast<i64>(vorn::regions::mask_bytes(static_cast<i64>(lines) * pixels)));
    const i64 k = mask != nullptr
                      ? vorn::regions::polygon_mask(vertex_x, vertex_y, *n, lines, pixels, mask)
                      : -1;
    if (k < 0) {
        *count = -1;
        return;
    }
    vorn::regions::apply_mask(mask, img, img, lines, pixels, selected);
    *count = saturated_count(k);
}

void inpolyPoints(int* n, int* vertex_x, int* vertex_y, int* npoints, int* point_x,
                  int* point_y, int* codes) {
    for (int p = 0; p < *npoints; ++p) {
        codes[p] = vorn::regions::classify_point(vertex_x, vertex_y, *n, point_x[p], point_y[p]);
    }
}

// ---------------------------------------------------------------------------
// The line-at-a-time classifier.
//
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

struct PolygonScan::Edge {
    int xi, yi, xj, yj;  // vertex i and the vertex before it
    int first, last;     // the lines it straddles, within the image
    bool exact;
};

namespace {

const i64 kExactBound = i64{1} << 26;

// Whether v - p stays within +-2^26 for every p in [0, extent - 1].
bool exact_on_image(int v, int extent) {
    return v <= kExactBound && static_cast<i64>(v) - (extent - 1) >= -kExactBound;
}

int clamp_to(i64 v, int hi) { return v < 0 ? 0 : v > hi ? hi : static_cast<int>(v); }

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

PolygonScan::PolygonScan(const int* vertex_x, const int* vertex_y, int n, int height, int width)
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
        const bool exact = exact_on_image(xi, width_) && exact_on_image(xj, width_) &&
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
            i64 num = e.xi * yj - e.xj * yi, den = yj - yi;
            if (den < 0) {
                num = -num;
                den = -den;
            }
            const i64 rem = num % den;
            const i64 floor_q = num / den - (rem < 0 ? 1 : 0);
            right_end = clamp_to(floor_q + (rem != 0 ? 1 : 0), width);
            left_start = clamp_to(floor_q + 1, width);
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

// ---------------------------------------------------------------------------
// Whole images: the disc by runs, the polygon through a selection mask.

namespace vorn {
namespace regions {

Disc::Disc(int centre_x, int rim_x, int centre_y, int rim_y) : cx_(centre_x), cy_(centre_y) {
    const double rx = static_cast<double>(static_cast<i64>(centre_x) - rim_x);
    const double ry = static_cast<double>(static_cast<i64>(centre_y) - rim_y);
    const i64 radius = static_cast<i64>(std::sqrt(rx * rx + ry * ry));
    radius2_ = static_cast<double>(radius) * static_cast<double>(radius);
}

Disc Disc::with_radius(int centre_x, int centre_y, double radius) {
    Disc disc;
    disc.cx_ = centre_x;
    disc.cy_ = centre_y;
    disc.radius2_ = radius * radius;
    return disc;
}

void Disc::span(int y, int width, int& first, int& end) const {
    first = end = 0;
    if (width <= 0) return;
    const double dy = static_cast<double>(y - cy_);
    const double dy2 = dy * dy;
    // The per-pixel test at distance d along the line, in its own operations.
    const auto inside = [dy2, this](i64 d) {
        const double dx = static_cast<double>(d);
        return !(dx * dx + dy2 > radius2_);
    };
    if (!inside(0)) return;
    // The largest distance still inside, searched up to the farthest pixel.
    i64 lo = 0, hi = std::max(cx_, static_cast<i64>(width - 1) - cx_) + 1;
    while (hi - lo > 1) {
        const i64 mid = lo + (hi - lo) / 2;
        if (inside(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const i64 from = std::max<i64>(cx_ - lo, 0), to = std::min<i64>(cx_ + lo + 1, width);
    if (from < to) {
        first = static_cast<int>(from);
        end = static_cast<int>(to);
    }
}

i64 Disc::count(int height, int width) const {
    i64 k = 0;
    for (int y = 0; y < height; ++y) {
        int first, end;
        span(y, width, first, end);
        k += end - first;
    }
    return k;
}

i64 select_disc(const Disc& disc, const double* in, double* out, int height, int width,
                double* selected, const WorkHook& hook) {
    i64 k = 0;
    if (height <= 0 || width <= 0) return 0;
    for (int y = 0; y < height; ++y) {
        hook();
        const i64 at = static_cast<i64>(y) * width;
        const double* from = in + at;
        double* to = out + at;
        int first, end;
        disc.span(y, width, first, end);
        std::fill(to, to + first, 1.0);
        std::copy(from + first, from + end, selected + k);
        if (to != from) std::copy(from + first, from + end, to + first);
        std::fill(to + end, to + width, 1.0);
        k += end - first;
    }
    return k;
}

std::size_t mask_bytes(i64 pixels) {
    return pixels > 0 ? static_cast<std::size_t>((pixels + 7) / 8) : 0;
}

i64 polygon_mask(const int* vertex_x, const int* vertex_y, int n, int height, int width,
                 unsigned char* mask, const WorkHook& hook) {
    if (height <= 0 || width <= 0) return 0;
    PolygonScan scan(vertex_x, vertex_y, n, height, width);
    vorn::Scratch scratch;
    char* codes = scratch.take<char>(width);
    if (!scan.ok() || codes == nullptr) return -1;
    i64 k = 0;
    for (int y = 0; y < height; ++y) {
        hook();
        scan.next_line(codes);
        const i64 at = static_cast<i64>(y) * width;
        const char* code = codes;
        for (int x = 0; x < width; ++x) {
            if (code[x] != 'o') {
                const i64 i = at + x;
                mask[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
                ++k;
            }
        }
    }
    return k;
}

i64 apply_mask(const unsigned char* mask, const double* in, double* out, int height, int width,
               double* selected, const WorkHook& hook) {
    if (height <= 0 || width <= 0) return 0;
    i64 k = 0;
    for (int y = 0; y < height; ++y) {
        hook();
        const i64 at = static_cast<i64>(y) * width;
        for (i64 i = at; i < at + width; ++i) {
            if ((mask[i >> 3] >> (i & 7)) & 1) {
                selected[k++] = in[i];
                out[i] = in[i];
            } else {
                out[i] = 1.0;
            }
        }
    }
    return k;
}

char classify_point(const int* vertex_x, const int* vertex_y, int n, int qx, int qy) {
    const auto vertex = [vertex_x, vertex_y](int i) { return Point{vertex_x[i], vertex_y[i]}; };
    return classify(vertex, n, qx, qy);
}

}  // namespace regions
}  // namespace vorn
