#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "region_masks.h"
#include "regions/closed_polygon.h"

namespace {

struct Polygon {
    std::vector<int> x, y;
    int n() const { return static_cast<int>(x.size()); }
    std::vector<Point> points() const {
        std::vector<Point> p;
        for (size_t i = 0; i < x.size(); ++i) p.push_back({x[i], y[i]});
        return p;
    }
};

const Polygon kSquare{{0, 4, 4, 0}, {0, 0, 4, 4}};
const Polygon kTriangle{{0, 4, 0}, {0, 0, 4}};

char in_poly(const Polygon& poly, int x, int y) {
    std::vector<Point> p = poly.points();
    const Point q{x, y};
    return InPoly(&q, p.data(), poly.n());
}

struct Selection {
    std::vector<double> img, selected;
    int count;
};

// An image whose pixel values are their buffer positions, so that the
// selected values show which pixels were taken and in what order.
std::vector<double> numbered(int height, int width) {
    std::vector<double> img(static_cast<size_t>(height) * width);
    for (size_t i = 0; i < img.size(); ++i) img[i] = 10.0 + static_cast<double>(i);
    return img;
}

typedef void (*PolygonEntry)(int*, int*, int*, double*, int*, int*, double*, int*);

Selection select_polygon(PolygonEntry entry, Polygon poly, std::vector<double> img, int height,
                         int width, int n) {
    Selection s;
    s.img = std::move(img);
    s.selected.assign(s.img.size() + 1, -7.0);
    s.count = -5;
    entry(&n, poly.x.data(), poly.y.data(), s.img.data(), &height, &width, s.selected.data(),
          &s.count);
    return s;
}

Selection select_polygon(PolygonEntry entry, const Polygon& poly, int height, int width) {
    return select_polygon(entry, poly, numbered(height, width), height, width, poly.n());
}

Selection select_disc(int cx, int rx, int cy, int ry, int height, int width) {
    Selection s;
    s.img = numbered(height, width);
    s.selected.assign(s.img.size() + 1, -7.0);
    s.count = -5;
    inCircle(&cx, &rx, &cy, &ry, s.img.data(), &height, &width, s.selected.data(), &s.count);
    return s;
}

// The pixels (x, y) whose values were selected, in the order given.
std::vector<std::pair<int, int>> selected_pixels(const Selection& s, int width) {
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < s.count; ++k) {
        const int pos = static_cast<int>(s.selected[k]) - 10;
        out.push_back({pos % width, pos / width});
    }
    return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

// --- the point-in-polygon primitive ----------------------------------------

TEST(InPoly, TellsInsideEdgeVertexAndOutsideApart) {
    struct Case {
        const Polygon& poly;
        int x, y;
        char want;
    } cases[] = {
        {kSquare, 2, 2, 'i'}, {kSquare, 4, 2, 'e'}, {kSquare, 2, 0, 'e'}, {kSquare, 0, 2, 'e'},
        {kSquare, 4, 4, 'v'}, {kSquare, 0, 0, 'v'}, {kSquare, 5, 2, 'o'}, {kSquare, -1, 2, 'o'},
        {kSquare, 2, 5, 'o'}, {kSquare, 4, 5, 'o'}, {kTriangle, 2, 2, 'e'}, {kTriangle, 1, 2, 'i'},
        {kTriangle, 3, 2, 'o'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_poly(c.poly, c.x, c.y), c.want) << "(" << c.x << ", " << c.y << ")";
    }
}

TEST(InPoly, DegeneratePolygons) {
    const Polygon two{{0, 2}, {0, 0}};
    EXPECT_EQ(in_poly(two, 0, 0), 'v');
    EXPECT_EQ(in_poly(two, 2, 0), 'v');
    EXPECT_EQ(in_poly(two, 1, 0), 'o');  // neither edge straddles either side
    const Polygon one{{3}, {3}};
    EXPECT_EQ(in_poly(one, 3, 3), 'v');
    EXPECT_EQ(in_poly(one, 3, 4), 'o');
    // Zero or negative counts: no vertices, and nothing read.
    const Point q{0, 0};
    EXPECT_EQ(InPoly(&q, nullptr, 0), 'o');
    EXPECT_EQ(InPoly(&q, nullptr, -3), 'o');
}

TEST(InPoly, LeavesThePolygonTranslated) {
    std::vector<Point> p = kSquare.points();
    const Point q{2, 3};
    ASSERT_EQ(InPoly(&q, p.data(), 4), 'i');
    const std::vector<std::pair<int, int>> want = {{-2, -3}, {2, -3}, {2, 1}, {-2, 1}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::make_pair(p[i].x, p[i].y), want[i]);

    // Even when it returns 'v' early, and when the query point is one of
    // the polygon's own vertices.
    p = kSquare.points();
    ASSERT_EQ(InPoly(&p[2], p.data(), 4), 'v');
    EXPECT_EQ(std::make_pair(p[0].x, p[0].y), std::make_pair(-4, -4));
    EXPECT_EQ(std::make_pair(p[3].x, p[3].y), std::make_pair(-4, 0));

    // Differences beyond the int range wrap: adding q back restores them.
    std::vector<Point> far = {{INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}, {0, 0}};
    const Point corner{-5, 7};
    InPoly(&corner, far.data(), 3);
    EXPECT_EQ(far[0].x, INT_MIN + 4);
    EXPECT_EQ(far[0].y, INT_MAX - 6);
    EXPECT_EQ(far[1].x, INT_MIN + 5);
    EXPECT_EQ(far[2].y, -7);
}

TEST(InPoly, ExtremeCoordinatesClassifyWithoutOverflow) {
    // A triangle spanning the whole int range; differences need 33 bits.
    const Polygon huge{{INT_MIN, INT_MAX, INT_MIN}, {INT_MIN, INT_MIN, INT_MAX}};
    EXPECT_EQ(in_poly(huge, -10, -10), 'i');
    EXPECT_EQ(in_poly(huge, 1000, 1000), 'o');  // beyond the side x + y = -1
    EXPECT_EQ(in_poly(huge, INT_MAX, INT_MAX), 'o');
    EXPECT_EQ(in_poly(huge, INT_MIN, INT_MIN), 'v');
    EXPECT_EQ(in_poly(huge, INT_MIN, 0), 'e');
    EXPECT_EQ(in_poly(huge, 0, INT_MIN), 'e');
}

TEST(PolygonUtilities, CopyCompareAndCount) {
    std::vector<Point> src = kSquare.points(), dst(4, Point{9, 9});
    inpolyCopy(src.data(), dst.data(), 3);
    EXPECT_EQ(EqPoint(&src[2], &dst[2]), 1);
    EXPECT_EQ(dst[3].x, 9);
    inpolyCopy(src.data(), dst.data(), -1);  // nothing for n <= 0
    EXPECT_EQ(dst[3].x, 9);
    const Point a{1, 2}, b{1, 3}, c{2, 2};
    EXPECT_EQ(EqPoint(&a, &a), 1);
    EXPECT_EQ(EqPoint(&a, &b), 0);
    EXPECT_EQ(EqPoint(&a, &c), 0);
    PrintPoint();
    PrintPoly();

    // ReadPoly gives the count last passed to inpolyMain, whatever it was.
    for (int n : {4, 0, -3, 12000}) {
        Polygon poly;
        for (int i = 0; i < std::max(n, 0); ++i) {
            poly.x.push_back(i % 7);
            poly.y.push_back(i % 5);
        }
        select_polygon(inpolyMain, poly, numbered(2, 3), 2, 3, n);
        EXPECT_EQ(ReadPoly(), n);
        EXPECT_EQ(nvertices, n);
    }
    // It is written before the empty-image return too.
    select_polygon(inpolyMain, kSquare, {}, 0, 5, 4);
    EXPECT_EQ(ReadPoly(), 4);
}

// --- the disc --------------------------------------------------------------

TEST(InCircle, TruncatedRadiusClosedDisc) {
    // Centre (5, 5), rim (6, 6): radius trunc(sqrt 2) = 1, five pixels; the
    // rim point itself lies outside.
    Selection s = select_disc(5, 6, 5, 6, 7, 8);
    EXPECT_EQ(s.count, 5);
    const std::vector<std::pair<int, int>> want = {{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}};
    EXPECT_EQ(selected_pixels(s, 8), want);  // scan order: y, then x
    EXPECT_EQ(s.img[6 * 8 + 6], 1.0);
    EXPECT_EQ(s.img[5 * 8 + 4], 10.0 + 5 * 8 + 4);

    // The x coordinates come first: centre (1, 5), rim (1, 7) is radius 2.
    s = select_disc(1, 1, 5, 7, 8, 3);
    EXPECT_EQ(s.count, 1 + 3 + 3 + 3 + 1);  // lines 3..7, x in 0..2

    // Rim = centre: radius 0, only the centre, if it is on the image.
    s = select_disc(2, 2, 1, 1, 3, 4);
    EXPECT_EQ(selected_pixels(s, 4), (std::vector<std::pair<int, int>>{{2, 1}}));
    s = select_disc(9, 9, 1, 1, 3, 4);
    EXPECT_EQ(s.count, 0);
    for (double v : s.img) EXPECT_EQ(v, 1.0);
}

TEST(InCircle, EmptyImagesAndExtremeCoordinates) {
    for (auto hw : {std::make_pair(0, 4), std::make_pair(4, 0), std::make_pair(-1, 3)}) {
        std::vector<double> img = {3.0, 4.0};
        int cx = 0, rx = 1, cy = 0, ry = 1, h = hw.first, w = hw.second, count = -5;
        double sel[2] = {-7.0, -7.0};
        inCircle(&cx, &rx, &cy, &ry, img.data(), &h, &w, sel, &count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(img, (std::vector<double>{3.0, 4.0}));
        EXPECT_EQ(sel[0], -7.0);
    }
    // A radius of about 2^32.5 covers everything; a centre far off the
    // image with a small radius covers nothing.
    Selection s = select_disc(INT_MIN, INT_MAX, INT_MAX, INT_MIN, 3, 4);
    EXPECT_EQ(s.count, 12);
    EXPECT_TRUE(same_bits(std::vector<double>(s.selected.begin(), s.selected.begin() + 12), numbered(3, 4)));
    s = select_disc(INT_MIN, INT_MIN + 3, INT_MAX, INT_MAX, 3, 4);
    EXPECT_EQ(s.count, 0);
}

// --- polygons on images ----------------------------------------------------

TEST(InpolyMain, SelectsInsideEdgeAndVertexPixels) {
    for (PolygonEntry entry : {inpolyMain, inpolyMainPerPixel}) {
        Selection s = select_polygon(entry, kSquare, 6, 6);
        EXPECT_EQ(s.count, 25);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                const double v = s.img[y * 6 + x];
                EXPECT_EQ(v, x <= 4 && y <= 4 ? 10.0 + y * 6 + x : 1.0) << x << "," << y;
            }
        }
        s = select_polygon(entry, kTriangle, 5, 5);
        EXPECT_EQ(s.count, 15);
        for (auto p : selected_pixels(s, 5)) EXPECT_LE(p.first + p.second, 4);

        // No vertices: everything whitened, nothing selected.
        s = select_polygon(entry, Polygon{}, 3, 4);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.img, std::vector<double>(12, 1.0));
        s = select_polygon(entry, kSquare, numbered(3, 4), 3, 4, -2);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.img, std::vector<double>(12, 1.0));

        // A region covering the image selects the buffer in its own order.
        s = select_polygon(entry, Polygon{{-1, 9, 9, -1}, {-1, -1, 9, 9}}, 4, 3);
        EXPECT_EQ(s.count, 12);
        EXPECT_TRUE(same_bits(std::vector<double>(s.selected.begin(), s.selected.begin() + 12),
                              numbered(4, 3)));
        EXPECT_TRUE(same_bits(s.img, numbered(4, 3)));

        // Empty images: count 0, nothing touched.
        for (auto hw : {std::make_pair(0, 3), std::make_pair(3, 0), std::make_pair(-2, -2)}) {
            std::vector<double> img = {5.0};
            s = select_polygon(entry, kSquare, img, hw.first, hw.second, 4);
            EXPECT_EQ(s.count, 0);
            EXPECT_EQ(s.img, img);
            EXPECT_EQ(s.selected[0], -7.0);
        }
    }
}

// --- the line-at-a-time path against the per-pixel reference ---------------

namespace {

// Families of random polygons that provoke the degenerate cases: small
// ranges (ties, vertices on pixels, collinear runs), level edges, repeated
// vertices, self-intersections, vertices off the image, coordinates near
// the 2^26 bound of the exact path, coordinates over the whole int range
// (where the double products round), and long edges through pixels (where
// that rounding decides between 'e' and a side).
enum class Family { Small, Level, Repeated, OffImage, NearBound, Huge, Mixed, Through };
const int kFamilies = 8;

// Two offsets (a, b) and (c, d), b > 0 > d, from a pixel to the ends of an
// edge: on one line through the pixel...
struct Pair {
    long long a, b, c, d;
};

Pair through_pair(std::mt19937& rng) {
    std::uniform_int_distribution<long long> step(-5, 5);
    long long u = step(rng), v = std::uniform_int_distribution<long long>(1, 5)(rng);
    const long long reach = std::max(std::abs(u), v);
    std::uniform_int_distribution<long long> far((1LL << 28) / reach, (1LL << 31) / reach - 300);
    const long long s = far(rng), t = far(rng);
    return {s * u, s * v, -t * u, -t * v};
}

// ...or with a d - b c = 1, about 2^bits long: the edge misses the pixel by
// 1 / (b - d), and for 30 bits the two products, some 2^59 each, round to
// the same double more often than not.
Pair unimodular_pair(std::mt19937& rng, int bits = 30) {
    std::uniform_int_distribution<long long> big(1LL << (bits - 1), 1LL << bits);
    for (;;) {
        const long long a = big(rng), b = big(rng);
        long long r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
        while (r1 != 0) {
            const long long q = r0 / r1;
            long long tmp = r0 - q * r1; r0 = r1; r1 = tmp;
            tmp = s0 - q * s1; s0 = s1; s1 = tmp;
            tmp = t0 - q * t1; t0 = t1; t1 = tmp;
        }
        if (r0 != 1) continue;  // a s0 + b t0 = 1
        long long c = -t0, d = s0;
        // Slide along (a, b), which keeps a d - b c, until d is in [-b, -1].
        const long long k = (-1 - d) >= 0 ? (-1 - d) / b : -((d + b) / b);
        c += k * a;
        d += k * b;
        if (d >= 0 || d < -b) continue;
        return {a, b, c, d};
    }
}

Polygon random_polygon(std::mt19937& rng, Family family, int height, int width) {
    std::uniform_int_distribution<int> count_dist(0, family == Family::Huge ? 12 : 24);
    const int n = count_dist(rng);
    auto uniform = [&rng](long long lo, long long hi) {
        return static_cast<int>(std::uniform_int_distribution<long long>(lo, hi)(rng));
    };
    const long long bound = 1LL << 26;
    Polygon p;
    for (int i = 0; i < n; ++i) {
        int x = 0, y = 0;
        switch (family) {
        case Family::Small:
            x = uniform(-1, width);
            y = uniform(-1, height);
            break;
        case Family::Level:
            x = uniform(-2, width + 1);
            y = i > 0 && uniform(0, 1) ? p.y.back() : uniform(-2, height + 1);
            break;
        case Family::Repeated:
            if (i > 0 && uniform(0, 2) == 0) {
                const int k = uniform(0, i - 1);
                x = p.x[k];
                y = p.y[k];
            } else {
                x = uniform(0, width - 1);
                y = uniform(0, height - 1);
            }
            break;
        case Family::OffImage:
            x = uniform(-3 * width, 4 * width);
            y = uniform(-3 * height, 4 * height);
            break;
        case Family::NearBound:
            // Near-misses just past the bound, where products start to round.
            if (i % 4 == 0 && i + 1 < n) {
                const int px = uniform(0, width - 1), py = uniform(0, height - 1);
                const Pair e = unimodular_pair(rng, 27);
                p.x.push_back(static_cast<int>(px + e.a));
                p.y.push_back(static_cast<int>(py + e.b));
                x = static_cast<int>(px + e.c);
                y = static_cast<int>(py + e.d);
                ++i;
                break;
            }
            x = uniform(0, 1) ? uniform(bound - 3, bound + 3) : uniform(width - bound - 3, width - bound + 3);
            y = uniform(0, 2) ? uniform(-2, height + 1) : uniform(-bound - 3, bound + 3);
            break;
        case Family::Huge:
            x = uniform(INT_MIN, INT_MAX);
            y = uniform(0, 3) ? uniform(INT_MIN, INT_MAX) : uniform(-1, height);
            break;
        case Family::Mixed:
            x = uniform(0, 3) ? uniform(-2, width + 1) : uniform(INT_MIN, INT_MAX);
            y = uniform(0, 3) ? uniform(-2, height + 1) : uniform(INT_MIN, INT_MAX);
            break;
        case Family::Through:
            // Pairs of vertices far out on both sides of a pixel: on a line
            // through it, or on one that misses it by less than the
            // products' rounding.
            if (i % 2 == 0 && i + 1 < n) {
                const int px = uniform(0, width - 1), py = uniform(0, height - 1);
                const Pair e = uniform(0, 1) ? through_pair(rng) : unimodular_pair(rng);
                p.x.push_back(static_cast<int>(px + e.a));
                p.y.push_back(static_cast<int>(py + e.b));
                x = static_cast<int>(px + e.c);
                y = static_cast<int>(py + e.d);
                ++i;
            } else {
                x = uniform(INT_MIN, INT_MAX);
                y = uniform(INT_MIN, INT_MAX);
            }
            break;
        }
        p.x.push_back(x);
        p.y.push_back(y);
    }
    return p;
}

// Every pixel's code from the line classifier, and from InPoly.
std::string scan_codes(const Polygon& poly, int height, int width) {
    vorn::regions::PolygonScan scan(poly.x.data(), poly.y.data(), poly.n(), height, width);
    EXPECT_TRUE(scan.ok());
    std::string codes(static_cast<size_t>(height) * width, '?');
    for (int y = 0; y < height; ++y) scan.next_line(&codes[static_cast<size_t>(y) * width]);
    return codes;
}

std::string reference_codes(const Polygon& poly, int height, int width) {
    std::string codes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) codes += in_poly(poly, x, y);
    return codes;
}

// The code with the crossing abscissa's sign taken exactly (128-bit
// integers) instead of from the double formula.
char exact_code(const Polygon& poly, long long qx, long long qy) {
    const int n = poly.n();
    if (n <= 0) return 'o';
    int right = 0, left = 0;
    for (int i = 0; i < n; ++i) {
        const int j = i == 0 ? n - 1 : i - 1;
        const long long xi = poly.x[i] - qx, yi = poly.y[i] - qy, xj = poly.x[j] - qx, yj = poly.y[j] - qy;
        if (xi == 0 && yi == 0) return 'v';
        const __int128 num = static_cast<__int128>(xi) * yj - static_cast<__int128>(xj) * yi;
        const int sign = (num > 0 ? 1 : num < 0 ? -1 : 0) * (yj - yi > 0 ? 1 : -1);
        if ((yi > 0) != (yj > 0) && sign > 0) ++right;
        if ((yi < 0) != (yj < 0) && sign < 0) ++left;
    }
    if (right % 2 != left % 2) return 'e';
    return right % 2 ? 'i' : 'o';
}

}  // namespace

TEST(PolygonScan, GivesInPolysCodeForEveryPixel) {
    std::mt19937 rng(20240611);
    int compared = 0, rounding_differs = 0;
    for (int f = 0; f < kFamilies; ++f) {
        const Family family = static_cast<Family>(f);
        for (int trial = 0; trial < 400; ++trial) {
            const int height = std::uniform_int_distribution<int>(1, 11)(rng);
            const int width = std::uniform_int_distribution<int>(1, 13)(rng);
            const Polygon poly = random_polygon(rng, family, height, width);
            const std::string want = reference_codes(poly, height, width);
            ASSERT_EQ(scan_codes(poly, height, width), want)
                << "family " << static_cast<int>(family) << " trial " << trial;
            ++compared;
            if (family >= Family::Huge) {
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        rounding_differs += exact_code(poly, x, y) != want[y * width + x];
            }
        }
    }
    EXPECT_EQ(compared, kFamilies * 400);
    // The huge coordinates do reach the cases where the double formula and
    // exact arithmetic disagree, so the identity above covers them.
    EXPECT_GT(rounding_differs, 0);
}

TEST(PolygonScan, RoundedProductsOnALongLine) {
    // Edges from far away that miss a pixel of a long line by less than
    // the rounding of their products: the bisection on the double formula
    // must land where InPoly's per-pixel answer changes, which is not where
    // exact arithmetic would put it.
    std::mt19937 rng(7);
    int rounding_differs = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int width = 257, height = 3;
        const int x0 = std::uniform_int_distribution<int>(0, width - 1)(rng);
        const Pair e = unimodular_pair(rng);
        Polygon poly{{static_cast<int>(x0 + e.a), static_cast<int>(x0 + e.c), -(1 << 30)},
                     {static_cast<int>(1 + e.b), static_cast<int>(1 + e.d), 1}};
        const std::string want = reference_codes(poly, height, width);
        ASSERT_EQ(scan_codes(poly, height, width), want) << trial;
        for (int x = 0; x < width; ++x) rounding_differs += exact_code(poly, x, 1) != want[width + x];
    }
    EXPECT_GT(rounding_differs, 100);
}

TEST(InpolyMain, LineAtATimeEqualsPerPixelBitForBit) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    for (int trial = 0; trial < 1500; ++trial) {
        const Family family = static_cast<Family>(trial % kFamilies);
        const int height = std::uniform_int_distribution<int>(0, 9)(rng);
        const int width = std::uniform_int_distribution<int>(0, 9)(rng);
        const Polygon poly = random_polygon(rng, family, height, width);
        std::vector<double> img(static_cast<size_t>(height) * width);
        for (double& v : img) v = value(rng);
        if (!img.empty()) img[0] = -0.0;  // kept as it is, sign and all
        const Selection fast = select_polygon(inpolyMain, poly, img, height, width, poly.n());
        const Selection slow = select_polygon(inpolyMainPerPixel, poly, img, height, width, poly.n());
        ASSERT_EQ(fast.count, slow.count) << trial;
        ASSERT_TRUE(same_bits(fast.img, slow.img)) << trial;
        ASSERT_TRUE(same_bits(fast.selected, slow.selected)) << trial;
    }
}

TEST(InpolyMain, ManyVerticesBeyondAnyFixedCapacity) {
    // 25000 vertices of a spiky star about the centre of a 40 x 37 image.
    std::mt19937 rng(5);
    Polygon star;
    const int n = 25000;
    for (int i = 0; i < n; ++i) {
        const double angle = 6.283185307179586 * i / n;
        const double radius = std::uniform_real_distribution<double>(3.0, 25.0)(rng);
        star.x.push_back(static_cast<int>(18.0 + radius * std::cos(angle)));
        star.y.push_back(static_cast<int>(20.0 + radius * std::sin(angle)));
    }
    const Selection fast = select_polygon(inpolyMain, star, 40, 37);
    const Selection slow = select_polygon(inpolyMainPerPixel, star, 40, 37);
    EXPECT_GT(fast.count, 0);
    EXPECT_LT(fast.count, 40 * 37);
    EXPECT_EQ(fast.count, slow.count);
    EXPECT_TRUE(same_bits(fast.img, slow.img));
    EXPECT_TRUE(same_bits(fast.selected, slow.selected));
    EXPECT_EQ(ReadPoly(), n);
}

// --- whole images by runs and masks ----------------------------------------

namespace {

typedef void (*DiscEntry)(int*, int*, int*, int*, double*, int*, int*, double*, int*);

Selection disc_through(DiscEntry entry, std::vector<double> img, int c[4], int height, int width) {
    Selection s;
    s.img = std::move(img);
    s.selected.assign(s.img.size() + 1, -7.0);
    s.count = -5;
    entry(&c[0], &c[1], &c[2], &c[3], s.img.data(), &height, &width, s.selected.data(), &s.count);
    return s;
}

struct Stop {};

}  // namespace

TEST(InCircle, RunsEqualPerPixelBitForBit) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    const int far[] = {INT_MIN, INT_MIN + 1, -70000, 70000, INT_MAX - 1, INT_MAX};
    for (int trial = 0; trial < 3000; ++trial) {
        const int height = std::uniform_int_distribution<int>(0, 12)(rng);
        const int width = std::uniform_int_distribution<int>(0, trial % 50 == 0 ? 300 : 12)(rng);
        std::uniform_int_distribution<int> near(-4, 16);
        int c[4];
        for (int& v : c) v = near(rng);
        // Now and then a far centre or rim: radii near 2^31 and beyond, where
        // the squares round and the runs must end where the test says.
        if (trial % 7 == 0) c[trial % 4] = far[trial % 6];
        if (trial % 11 == 0) c[(trial + 1) % 4] = far[(trial / 11) % 6];
        std::vector<double> img(static_cast<size_t>(height) * width);
        for (double& v : img) v = value(rng);
        if (!img.empty()) img[0] = -0.0;
        const Selection runs = disc_through(inCircle, img, c, height, width);
        const Selection plain = disc_through(inCirclePerPixel, img, c, height, width);
        ASSERT_EQ(runs.count, plain.count) << trial;
        ASSERT_TRUE(same_bits(runs.img, plain.img)) << trial;
        ASSERT_TRUE(same_bits(runs.selected, plain.selected)) << trial;
    }
}

TEST(InCircle, RunsFollowTheRoundedTestNotExactGeometry) {
    // Radius 2^31, and line 10 lies exactly 2^31 from the centre: there
    // dx^2 + 2^62 rounds back to 2^62 for |dx| <= 22, so 45 pixels are
    // inside where exact arithmetic would keep the one under the centre.
    const int height = 11, width = 200;
    int c[4] = {100, 100, INT_MIN + 10, 10};
    const std::vector<double> img = numbered(height, width);
    const Selection runs = disc_through(inCircle, img, c, height, width);
    const Selection plain = disc_through(inCirclePerPixel, img, c, height, width);
    EXPECT_EQ(runs.count, plain.count);
    EXPECT_TRUE(same_bits(runs.img, plain.img));
    EXPECT_TRUE(same_bits(runs.selected, plain.selected));
    int on_last_line = 0;
    for (int x = 0; x < width; ++x) on_last_line += runs.img[10 * width + x] != 1.0;
    EXPECT_EQ(on_last_line, 45);
    EXPECT_EQ(runs.img[10 * width + 100 - 22], img[10 * width + 100 - 22]);
    EXPECT_EQ(runs.img[10 * width + 100 + 23], 1.0);
}

TEST(RegionHooks, RunOncePerLineAndStopTheWorkCleanly) {
    const Polygon star{{1, 9, 2, 12, 0}, {0, 3, 5, 9, 7}};
    const int height = 11, width = 13;
    std::vector<unsigned char> mask(vorn::regions::mask_bytes(height * width));
    int calls = 0;
    vorn::WorkHook counting{[](void* n) { ++*static_cast<int*>(n); }, &calls};
    const std::int64_t k = vorn::regions::polygon_mask(star.x.data(), star.y.data(), star.n(),
                                                       height, width, mask.data(), counting);
    EXPECT_EQ(calls, height);
    Selection per_pixel = select_polygon(inpolyMainPerPixel, star, height, width);
    EXPECT_EQ(k, per_pixel.count);

    // A hook that throws on the fourth line: the scan's storage is released
    // as the exception leaves (the sanitizer build checks for leaks).
    int lines = 0;
    vorn::WorkHook stopping{[](void* n) {
                                if (++*static_cast<int*>(n) == 4) throw Stop();
                            },
                            &lines};
    std::vector<unsigned char> other(mask.size());
    EXPECT_THROW(vorn::regions::polygon_mask(star.x.data(), star.y.data(), star.n(), height, width,
                                             other.data(), stopping),
                 Stop);
    std::vector<double> img = numbered(height, width), out(img.size()), selected(img.size());
    lines = 0;
    EXPECT_THROW(vorn::regions::apply_mask(mask.data(), img.data(), out.data(), height, width,
                                           selected.data(), stopping),
                 Stop);
    lines = 0;
    const vorn::regions::Disc disc(5, 9, 6, 6);
    EXPECT_THROW(vorn::regions::select_disc(disc, img.data(), out.data(), height, width,
                                            selected.data(), stopping),
                 Stop);
}

// The R API's closed classification: the mask from the exact line scan and
// the segments' lattice points is the point classifier's, pixel by pixel, for
// every family of polygons (huge coordinates, repeats, level edges, lines
// through pixels); and off the boundary it agrees with InPoly wherever
// InPoly's arithmetic is exact.
TEST(ClosedPolygon, MaskIsThePointClassifierEverywhere) {
    std::mt19937 rng(20270102);
    int on_boundary = 0, compared = 0;
    for (int f = 0; f < kFamilies; ++f) {
        const Family family = static_cast<Family>(f);
        for (int trial = 0; trial < 300; ++trial) {
            const int height = std::uniform_int_distribution<int>(1, 11)(rng);
            const int width = std::uniform_int_distribution<int>(1, 13)(rng);
            const Polygon poly = random_polygon(rng, family, height, width);
            std::vector<unsigned char> mask(vorn::regions::mask_bytes(static_cast<std::int64_t>(height) * width));
            const std::int64_t k = vorn::regions::polygon_mask_closed(poly.x.data(), poly.y.data(), poly.n(), height,
                                                                       width, mask.data());
            std::int64_t counted = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::int64_t i = static_cast<std::int64_t>(y) * width + x;
                    const char code = vorn::regions::classify_point_closed(poly.x.data(), poly.y.data(), poly.n(), x, y);
                    const bool selected = (mask[i >> 3] >> (i & 7)) & 1;
                    ASSERT_EQ(selected, code != 'o') << "family " << f << " trial " << trial << " at " << x << ", " << y;
                    counted += selected;
                    on_boundary += code == 'e' || code == 'v';
                    if (code == 'i' || code == 'o') {
                        const char exact = exact_code(poly, x, y);
                        if (exact == 'i' || exact == 'o') EXPECT_EQ(code, exact);
                    }
                    ++compared;
                }
            }
            EXPECT_EQ(k, counted);
        }
    }
    EXPECT_GT(on_boundary, 0);
    EXPECT_GT(compared, 0);
}
