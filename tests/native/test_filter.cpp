/*
 * Checks the image filter class by building small images, running one operation and comparing the
 * outcome with values computed independently here. A filter keeps its own copy of the image in src
 * and writes to res; the mask methods put the raw mask in src and its smoothed form in res. The
 * drawing and smoothing tests come first, since the mask tests use the disc and the 5x5 reference
 * as their yardstick. Most grids are compared by value, but the 5x5 smoothing is also held to
 * exact bits. Many tests preset res with a marker such as -1 or 7, which shows the cells an
 * operation leaves alone or must overwrite.
 */
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filter.h"
#include "window/smooth5_operator.h"

namespace {

// Indexed [column][row], like the matrix. Comparing with == treats 0.0 and -0.0 as equal and a NaN
// as unequal to itself, so tests that care about either compare bytes instead.
typedef std::vector<std::vector<double>> Cells;

Cells cells(Matrix_vorn& m) {
    Cells out;
    for (int c = 0; c < m.columns; ++c) out.push_back(m[c]);
    return out;
}

Matrix_vorn filled(int columns, int rows, double v) {
    Matrix_vorn m(columns, rows);
    m.set(v);
    return m;
}

// The 5x5 weights by offset (column, row) from the centre.
const int kWeights[5][5] = {{1, 4, 0, 4, 1},
                            {4, 16, 24, 16, 4},
                            {0, 24, 36, 24, 0},
                            {4, 16, 24, 16, 4},
                            {1, 4, 0, 4, 1}};

// Cells of the raw disc (strict comparison) about (a, b) with radius r.
Cells disc(int columns, int rows, int a, int b, int r) {
    // Works in plain int, so it suits only small arguments; the tests with extreme values spell
    // out their expected grids. Squaring makes radius -2 equal to 2, and radius 0 gives an empty
    // disc because 0 < 0 is false.
    Cells out(columns, std::vector<double>(rows, 0.0));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            out[i][j] = (i - a) * (i - a) + (j - b) * (j - b) < r * r ? 1.0 : 0.0;
    return out;
}

// R's NA: a NaN with its own payload.
double rNA() {
    // The quiet bit of this pattern is clear, and ordinary arithmetic on x86 or ARM would set it.
    // A result equal to these exact bits therefore has to be the input value handed through, not
    // the outcome of a sum.
    const uint64_t bits = 0x7FF00000000007A2ULL;
    double v;
    // Copying the bytes moves the pattern unchanged, where a numeric conversion of the integer
    // would give a large finite number.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Stricter than ==: it tells 0.0 from -0.0 and one NaN payload from another, yet accepts identical
// NaNs.
bool sameBits(Matrix_vorn& a, Matrix_vorn& b) {
    if (a.columns != b.columns || a.rows != b.rows) return false;
    // The row test keeps memcmp away from empty columns, whose data() may be null; memcmp requires
    // valid pointers even for a length of zero.
    for (int c = 0; c < a.columns && a.rows > 0; ++c) {
        if (std::memcmp(a[c].data(), b[c].data(), sizeof(double) * a.rows) != 0) return false;
    }
    return true;
}

}  // namespace

TEST(Filter, StartsFromAnIndependentCopyAndAZeroResult) {
    Matrix_vorn image(3, 2);
    image[1][1] = 5.0;
    Filter f(image);
    // Changed after construction, so a filter sharing storage with the image would show 9 instead
    // of 5 below.
    image[1][1] = 9.0;
    EXPECT_EQ(cells(*f.src), (Cells{{0, 0}, {0, 5}, {0, 0}}));
    EXPECT_EQ(cells(*f.res), Cells(3, std::vector<double>(2, 0.0)));
}

TEST(Filter, CreateNewResHandsOverTheCurrentResult) {
    Matrix_vorn image(2, 2);
    Filter f(image);
    Matrix_vorn* before = f.res;
    before->set(3.0);
    // The returned pointer is the former res with its contents intact, and the caller now owns it,
    // while the filter goes on with a new zero matrix.
    Matrix_vorn* first = f.createNewRes();
    EXPECT_EQ(first, before);
    EXPECT_EQ(cells(*first), Cells(2, std::vector<double>(2, 3.0)));
    Matrix_vorn* fresh = f.res;
    Matrix_vorn* second = f.createNewRes();
    EXPECT_EQ(second, fresh);
    EXPECT_EQ(cells(*second), Cells(2, std::vector<double>(2, 0.0)));
    EXPECT_NE(f.res, first);
    EXPECT_NE(f.res, second);
    // Both matrices stay alive until the pointer comparisons are done, because freed memory could
    // be reused and make a new matrix share an old address.
    delete first;
    delete second;
}

TEST(Filter, CircleDrawsAStrictDisc) {
    Matrix_vorn image(7, 7);
    Filter f(image);
    struct Case { int a, b, r; };
    // A negative radius acts like its magnitude, 0 draws nothing and 1 draws the centre alone. The
    // centre may lie outside the image: (-2, 3) with radius 3 still reaches column 0, rows 1 to 5,
    // since 4 + 4 < 9, but not column 1, where 9 < 9 fails.
    for (const Case& k : {Case{3, 3, 2}, Case{3, 3, -2}, Case{3, 3, 0}, Case{3, 3, 1},
                          Case{0, 6, 3}, Case{-2, 3, 3}, Case{20, 20, 3}}) {
        // The 7s prove that circle writes the zeros outside the disc too, rather than only setting
        // the ones.
        f.res->set(7.0);
        f.circle(k.a, k.b, k.r);
        EXPECT_EQ(cells(*f.res), disc(7, 7, k.a, k.b, k.r)) << k.a << " " << k.b << " " << k.r;
    }
    // The 7x7 disc of radius 2: the 3x3 block about the centre, not the four
    // cells at distance exactly 2.
    f.circle(3, 3, 2);
    // Cell (2, 2) has squared distance 1 + 1 = 2, below 4, and is in; cell (1, 3) has exactly 4
    // and is out.
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j)
            EXPECT_EQ((*f.res)[i][j], (i >= 2 && i <= 4 && j >= 2 && j <= 4) ? 1.0 : 0.0);
    EXPECT_EQ((*f.src)[3][3], 0.0);  // src untouched
}

TEST(Filter, CircleTakesEveryIntWithoutOverflow) {
    // Squares of these offsets and radii leave 32 bits; UBSan watches the
    // arithmetic, and the widened comparison still gives the right disc.
    Matrix_vorn image(4, 3);
    Filter f(image);
    f.circle(0, 0, INT_MAX);
    EXPECT_EQ(cells(*f.res), Cells(4, std::vector<double>(3, 1.0)));
    // INT_MIN has no positive counterpart in int, so the radius cannot simply be negated before it
    // is squared.
    f.circle(0, 0, INT_MIN);
    EXPECT_EQ(cells(*f.res), Cells(4, std::vector<double>(3, 1.0)));
    // Column 0 is already 2^31 from the centre, one more than the radius, so nothing is drawn. At
    // column 1, row 0 the squares add up to (2^31 + 1)^2 + (2^31 - 1)^2 = 2^63 + 2, which is past
    // even the signed 64-bit range.
    f.circle(INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(cells(*f.res), Cells(4, std::vector<double>(3, 0.0)));
    // 46341^2 is the first square past 2^31: the cell at exactly that
    // distance is outside, the one nearer is inside.
    Matrix_vorn line(1, 2);
    Filter g(line);
    // Row 0 lies 46340 from the centre and row 1 lies 46341, so the two cells fall on either side
    // of the strict comparison.
    g.circle(0, -46340, 46341);
    EXPECT_EQ(cells(*g.res), (Cells{{1.0, 0.0}}));
}

TEST(Filter, Smooth3x3UsesTheTwelfth) {
    Matrix_vorn ones = filled(5, 4, 1.0);
    Filter f(ones);
    f.res->set(-1.0);
    f.smooth3x3();
    // A uniform image of ones comes out as 16/12, about 1.33, and not as 1. The product is written
    // this way because the comparison below is exact.
    const double inner = 16.0 * (1.0 / 12.0);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) {
            // The one-cell frame has no full 3x3 neighbourhood and keeps its previous contents,
            // here -1.
            const bool in = i >= 1 && i <= 3 && j >= 1 && j <= 2;
            EXPECT_EQ((*f.res)[i][j], in ? inner : -1.0) << i << " " << j;
        }
    // With one or two columns no cell has neighbours on both sides, so res keeps its initial
    // zeros.
    for (int n : {1, 2}) {
        Matrix_vorn small = filled(n, 6, 1.0);
        Filter s(small);
        s.smooth3x3();
        EXPECT_EQ(cells(*s.res), Cells(n, std::vector<double>(6, 0.0)));
    }
}

TEST(Filter, Smooth5x5OfAnImpulseIsTheWeightTable) {
    Matrix_vorn image(11, 11);
    // The impulse is far enough from the edge that its whole footprint, 3 to 7 on both axes, lies
    // within the computed cells 2 to 8. Every weight therefore shows up once.
    image[5][5] = 1.0;
    Filter f(image);
    f.res->set(-1.0);
    f.smooth5x5();
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j) {
            const bool inner = i >= 2 && i <= 8 && j >= 2 && j <= 8;
            const int di = i - 5, dj = j - 5;
            double want = -1.0;
            if (inner) {
                // Interior cells beyond the footprint must be written as 0, while the two-cell
                // frame keeps the -1.
                want = (std::abs(di) <= 2 && std::abs(dj) <= 2)
                           ? kWeights[di + 2][dj + 2] * (1.0 / 232.0) : 0.0;
            }
            EXPECT_EQ((*f.res)[i][j], want) << i << " " << j;
        }
    EXPECT_EQ((*f.res)[5][5], 36.0 * (1.0 / 232.0));
    // Offset (-2, 0) has weight 0 in the table.
    EXPECT_EQ((*f.res)[3][5], 0.0);
}

TEST(Filter, Smooth5x5KeepsAUniformAreaAndSkipsItsZeroWeights) {
    Matrix_vorn ones = filled(9, 7, 1.0);
    // NaN in the four cells of weight 0 around (4, 3) must not reach it.
    for (auto cell : {std::make_pair(2, 3), std::make_pair(6, 3), std::make_pair(4, 1),
                      std::make_pair(4, 5)})
        ones[cell.first][cell.second] = std::numeric_limits<double>::quiet_NaN();
    Filter f(ones);
    f.res->set(-1.0);
    f.smooth5x5();
    // The zero-weight cells have to be left out of the sum, not multiplied by 0, because 0 times
    // NaN is NaN.
    EXPECT_EQ((*f.res)[4][3], 1.0);
    // Here the NaN at (2, 3) is the direct neighbour, with weight 24, so it does come through.
    EXPECT_TRUE(std::isnan((*f.res)[3][3]));
    EXPECT_EQ((*f.res)[0][3], -1.0);
    EXPECT_EQ((*f.res)[4][1], -1.0);

    Matrix_vorn plain = filled(9, 7, 1.0);
    Filter g(plain);
    g.res->set(-1.0);
    // The weights add up to 4*1 + 8*4 + 4*16 + 4*24 + 36 = 232, so scaling by 1/232 keeps a
    // uniform area at exactly 1.
    g.smooth5x5();
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 7; ++j) {
            const bool inner = i >= 2 && i <= 6 && j >= 2 && j <= 4;
            EXPECT_EQ((*g.res)[i][j], inner ? 1.0 : -1.0);
        }
    // An extent of 4 leaves no cell with two neighbours on each side, so the method writes nothing
    // and the markers survive.
    for (auto size : {std::make_pair(4, 9), std::make_pair(9, 4)}) {
        Matrix_vorn small = filled(size.first, size.second, 1.0);
        Filter s(small);
        s.res->set(-1.0);
        s.smooth5x5();
        EXPECT_EQ(cells(*s.res), Cells(size.first, std::vector<double>(size.second, -1.0)));
    }
}

TEST(Filter, Smooth5x5SumsGroupByGroup) {
    // Values of very different magnitudes, so that any other order of the
    // additions gives other bits: corners, 4 x the weight-4 cells, 16 x the
    // weight-16 cells, 24 x the weight-24 cells, each group in column-major
    // order, then 36 x the centre, times 1/232.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> mant(1.0, 2.0);
    std::uniform_int_distribution<int> expo(-30, 30);
    for (int trial = 0; trial < 200; ++trial) {
        // A 5x5 image has a single computed cell, (2, 2), whose neighbourhood is the whole image.
        Matrix_vorn image(5, 5);
        // Magnitudes run from 2^-30 to just under 2^31 with random signs, so rounding and
        // cancellation depend on the order of addition.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) image[i][j] = std::ldexp(mant(gen), expo(gen)) * (gen() & 1 ? 1 : -1);
        auto s = [&](int di, int dj) { return image[2 + di][2 + dj]; };
        const double corners = s(-2, -2) + s(-2, 2) + s(2, -2) + s(2, 2);
        const double fours = s(-2, -1) + s(-2, 1) + s(-1, -2) + s(-1, 2) + s(1, -2) + s(1, 2) +
                             s(2, -1) + s(2, 1);
        const double sixteens = s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1);
        const double twentyfours = s(-1, 0) + s(0, -1) + s(0, 1) + s(1, 0);
        // Evaluated left to right. Regrouping these terms, or folding the centre in earlier, is
        // equal on paper but can change the last bits that the test compares.
        const double sum = corners + 4.0 * fours + 16.0 * sixteens + 24.0 * twentyfours;
        const double want = (sum + 36.0 * s(0, 0)) * 0.004310344827586207;
        Filter f(image);
        f.smooth5x5();
        ASSERT_EQ((*f.res)[2][2], want) << trial;
    }
}

TEST(Filter, Smooth5x5FastPathMatchesTheReferenceBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, 1.0, -1.0, inf, -inf, nan, -nan, rNA(), 1e308,
                               -1e308, 4.9e-324, 0.5, 255.0};
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> any(-300.0, 300.0);
    // The bounds are the first and last index of specials, which has 14 entries; change both
    // together.
    std::uniform_int_distribution<int> pick(0, 13);
    auto check = [&](int columns, int rows, int mode) {
        Matrix_vorn image(columns, rows);
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j) {
                // Mode 0 keeps these plain values. Mode 1 reduces them to whole numbers from -3 to
                // 3, including -0.0, and mode 2 replaces about a quarter with specials. Among
                // those, 1e308 overflows to infinity once multiplied by 4 or more, so finite input
                // also reaches the infinity and NaN paths.
                double v = any(gen);
                if (mode == 1) v = std::round(v / 100.0);   // ties: few distinct values
                if (mode == 2 && gen() % 4 == 0) v = specials[pick(gen)];
                image[i][j] = v;
            }
        Filter f(image);
        f.res->set(-3.0);
        f.smooth5x5();
        Matrix_vorn want(columns, rows);
        // Both matrices start from the same marker, so the comparison also demands that the frame
        // is left alone.
        want.set(-3.0);
        smooth5x5Reference(image, want);
        EXPECT_TRUE(sameBits(*f.res, want)) << columns << "x" << rows << " mode " << mode;
        // The flat-buffer filter of the R functions, which runs two columns
        // at a time: the same bits inside, a frame of 0.
        std::vector<double> flat, out(static_cast<std::size_t>(columns) * rows, -3.0);
        // Columns are laid end to end, which puts cell (i, j) at i * rows + j.
        for (int i = 0; i < columns; ++i) flat.insert(flat.end(), image[i].begin(), image[i].end());
        vorn::smooth5::filter(flat.data(), columns, rows, out.data(), nullptr);
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j) {
                const bool inside = i >= 2 && i < columns - 2 && j >= 2 && j < rows - 2;
                // Unlike the method, the flat filter writes its frame: the -3 put into out
                // beforehand must become +0.0, as -0.0 would fail the byte comparison.
                const double expected = inside ? want[i][j] : 0.0;
                const double got = out[static_cast<std::size_t>(i) * rows + j];
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << columns << "x" << rows << " mode " << mode << " at " << i << ", " << j;
            }
    };
    // The small sizes cover empty images, images without computed cells, and both odd and even
    // numbers of computed columns, which matters where columns are handled in pairs.
    for (int columns = 0; columns <= 12; ++columns)
        for (int rows = 0; rows <= 13; ++rows)
            for (int mode = 0; mode < 3; ++mode) check(columns, rows, mode);
    for (int mode = 0; mode < 3; ++mode) {
        // Four columns belong to the frame, so widths 37 and 5 leave 33 and 1 computed columns,
        // with one left over after pairing, while 130 and 38 leave 126 and 34.
        check(37, 53, mode);
        check(5, 201, mode);
        check(130, 6, mode);
        check(38, 29, mode);
    }
}

TEST(Filter, Smooth5x5NaNIsTheFirstNaNRead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<std::pair<std::pair<int, int>, double>> cells;  // offset, value
        double want;
    };
    // In the third case offset (0, 1) precedes (1, 1) in column order but has weight 24 against
    // 16, so it is the group order that decides.
    const Case cases[] = {
        // NA at a corner is read before the NaN of the centre.
        {{{{-2, -2}, rNA()}, {{0, 0}, nan}}, rNA()},
        {{{{-2, -2}, nan}, {{0, 0}, rNA()}}, nan},
        // The weight-16 group comes before the weight-24 group.
        {{{{0, 1}, nan}, {{1, 1}, rNA()}}, rNA()},
        // Opposite infinities make the quiet NaN, whatever sign the
        // hardware gives their sum.
        {{{{-1, 0}, inf}, {{1, 0}, -inf}}, nan},
    };
    for (const Case& c : cases) {
        Matrix_vorn image(5, 5);
        for (const auto& cell : c.cells) image[2 + cell.first.first][2 + cell.first.second] = cell.second;
        Filter f(image);
        f.smooth5x5();
        Matrix_vorn reference(5, 5);
        smooth5x5Reference(image, reference);
        // The fast method and the reference are held to the same rule, so they cannot agree on a
        // wrong NaN unnoticed.
        for (Matrix_vorn* m : {f.res, &reference}) {
            const double got = (*m)[2][2];
            EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0);
        }
    }
}

TEST(FilterMasks, CentreIsTheCeilingOfHalfTheExtent) {
    // One raw cell: the disc of radius 1 about the mask centre; src keeps
    // the raw mask after the method.
    for (int n : {15, 16}) {
        Matrix_vorn image(n, n);
        Filter f(image);
        f.computeLowPass(1);
        EXPECT_EQ(cells(*f.src), disc(n, n, 8, 8, 1)) << n;
    }
    Matrix_vorn odd(7, 6);
    Filter f(odd);
    f.computeLowPass(1);
    // Each axis is rounded by itself: 7 columns give 4, 6 rows give 3.
    EXPECT_EQ((*f.src)[4][3], 1.0);
}

TEST(FilterMasks, RawMasksAndTheirSmoothing) {
    const int n = 16;  // centre (8, 8)
    // The value 42 must leave no trace, because a mask depends on the image size and not on its
    // contents.
    Matrix_vorn image = filled(n, n, 42.0);
    struct Case {
        const char* name;
        void (*run)(Filter&);
        Cells raw;
    };
    Cells ones(n, std::vector<double>(n, 1.0));
    Cells zeros(n, std::vector<double>(n, 0.0));
    // Subtracts without clamping. For the band 6..2 the ring between the radii is therefore
    // expected to hold -1: the bounds are not swapped.
    auto minus = [](Cells a, const Cells& b) {
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < a[i].size(); ++j) a[i][j] -= b[i][j];
        return a;
    };
    auto unite = [](std::vector<Cells> parts) {
        Cells out = parts[0];
        for (size_t i = 0; i < out.size(); ++i)
            for (size_t j = 0; j < out[i].size(); ++j) {
                double s = 0;
                for (const Cells& p : parts) s += p[i][j];
                // Capped at 1, so cells covered by several discs count once.
                out[i][j] = std::min(1.0, s);
            }
        return out;
    };
    const Case cases[] = {
        {"low 5", [](Filter& f) { f.computeLowPass(5); }, disc(n, n, 8, 8, 5)},
        {"low 0", [](Filter& f) { f.computeLowPass(0); }, zeros},
        {"high 5", [](Filter& f) { f.computeHighPass(5); }, minus(ones, disc(n, n, 8, 8, 5))},
        {"high 0", [](Filter& f) { f.computeHighPass(0); }, ones},
        {"band 2..6", [](Filter& f) { f.computeBandPass(2, 6); },
         minus(disc(n, n, 8, 8, 6), disc(n, n, 8, 8, 2))},
        {"band 6..2", [](Filter& f) { f.computeBandPass(6, 2); },
         minus(disc(n, n, 8, 8, 2), disc(n, n, 8, 8, 6))},
        {"band 4..4", [](Filter& f) { f.computeBandPass(4, 4); }, zeros},
        {"x pair", [](Filter& f) { f.computeXSymmetricBandPass(99, 3, 4); },
         unite({disc(n, n, 8, 5, 4), disc(n, n, 8, 11, 4)})},
        {"y pair", [](Filter& f) { f.computeYSymmetricBandPass(3, -99, 4); },
         unite({disc(n, n, 5, 8, 4), disc(n, n, 11, 8, 4)})},
        {"diagonals", [](Filter& f) { f.computeOrigSymmetricBandPass(3, 3); },
         unite({disc(n, n, 5, 5, 3), disc(n, n, 5, 11, 3), disc(n, n, 11, 5, 3),
                disc(n, n, 11, 11, 3)})},
    };
    for (const Case& c : cases) {
        Filter f(image);
        c.run(f);
        EXPECT_EQ(cells(*f.src), c.raw) << c.name;
        // res is the raw mask smoothed, with a zero frame two cells wide.
        Matrix_vorn want(n, n);
        smooth5x5Reference(*f.src, want);
        EXPECT_TRUE(sameBits(*f.res, want)) << c.name;
    }
}

TEST(FilterMasks, ParametersThatMustNotMatter) {
    const int n = 21;
    Matrix_vorn image(n, n);
    // Each run gets a new filter, so no state carries over between the compared masks.
    auto result = [&](void (*run)(Filter&, int), int v) {
        Filter f(image);
        run(f, v);
        return cells(*f.res);
    };
    auto low = [](Filter& f, int) { f.computeLowPass(4); };
    auto x = [](Filter& f, int v) { f.computeXSymmetricBandPass(v, 0, 4); };
    auto y = [](Filter& f, int v) { f.computeYSymmetricBandPass(0, v, 4); };
    auto diag = [](Filter& f, int) { f.computeOrigSymmetricBandPass(0, 4); };
    // At offset 0 the two or four discs all coincide with the low-pass disc. Their capped union
    // must equal it, and the extra parameter v must have no effect, even at the ends of the int
    // range.
    const Cells lowpass = result(low, 0);
    for (int v : {0, 7, -3, INT_MAX, INT_MIN}) {
        EXPECT_EQ(result(x, v), lowpass) << v;
        EXPECT_EQ(result(y, v), lowpass) << v;
    }
    EXPECT_EQ(result(diag, 0), lowpass);
}

TEST(FilterMasks, OverlappingDiscsPassFullyAndTheFrameStaysZero) {
    const int n = 24;  // centre (12, 12)
    Matrix_vorn image(n, n);
    Filter f(image);
    // The discs are centred on rows 10 and 14 and both contain the whole 5x5 neighbourhood of (12,
    // 12): its corner (10, 10) has squared distance 4 + 16 = 20 from the farther centre, below 64.
    // Uncapped addition would give 2 there.
    f.computeXSymmetricBandPass(0, 2, 8);
    double top = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double v = (*f.res)[i][j];
            if (i < 2 || j < 2 || i >= n - 2 || j >= n - 2) {
                EXPECT_EQ(v, 0.0) << i << " " << j;
            }
            top = std::max(top, v);
        }
    EXPECT_EQ((*f.res)[12][12], 1.0);  // in both discs, the raw mask is 1 there
    EXPECT_EQ(top, 1.0);

    Filter h(image);
    h.computeHighPass(3);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ((*h.res)[i][0], 0.0);
        EXPECT_EQ((*h.res)[i][1], 0.0);
        EXPECT_EQ((*h.res)[0][i], 0.0);
        EXPECT_EQ((*h.res)[n - 1][i], 0.0);
    }
    // The first cell inside the frame sees only ones, as the removed disc is far away, so the step
    // from 0 to 1 comes from the frame alone.
    EXPECT_EQ((*h.res)[2][2], 1.0);

    // A second mask on the same filter is built from the size alone.
    f.computeLowPass(3);
    Filter fresh(image);
    fresh.computeLowPass(3);
    EXPECT_EQ(cells(*f.res), cells(*fresh.res));
}

TEST(FilterMasks, SmallImagesGiveZeroMasks) {
    for (auto size : {std::make_pair(4, 9), std::make_pair(9, 4), std::make_pair(0, 0),
                      std::make_pair(1, 1)}) {
        Matrix_vorn image = filled(size.first, size.second, 1.0);
        Filter f(image);
        // Radius 0 makes the raw mask all ones, so the zeros expected in res come from having no
        // cell with a full neighbourhood.
        f.computeHighPass(0);
        EXPECT_EQ(cells(*f.res), Cells(size.first, std::vector<double>(size.second, 0.0)));
    }
}

TEST(FilterMasks, FarOffsetsAndRadiiStayInRange) {
    // Disc centres beyond the int range: formed in 64 bits, the discs miss.
    Matrix_vorn image(16, 16);
    const Cells zeros(16, std::vector<double>(16, 0.0));
    {
        Filter f(image);
        f.computeXSymmetricBandPass(0, INT_MAX, 3);
        EXPECT_EQ(cells(*f.src), zeros);
    }
    {
        Filter f(image);
        f.computeYSymmetricBandPass(INT_MIN, 0, 3);
        EXPECT_EQ(cells(*f.src), zeros);
    }
    {
        Filter f(image);
        // Along one axis column 15 is only 2^31 - 7 from a centre, within the radius of 2^31 - 1.
        // Both axes together take the distance to about 1.41 times 2^31, so every disc misses.
        f.computeOrigSymmetricBandPass(INT_MIN, INT_MAX);
        // Radius INT_MAX about centres 2^31 away along both axes.
        EXPECT_EQ(cells(*f.src), zeros);
    }
    {
        Filter f(image);
        // The two discs each fill the image, and their difference is 1 - 1 = 0 in each cell.
        f.computeBandPass(INT_MIN, INT_MAX);
        EXPECT_EQ(cells(*f.src), zeros);  // both radii cover everything
        f.computeLowPass(INT_MIN);
        EXPECT_EQ(cells(*f.src), Cells(16, std::vector<double>(16, 1.0)));
    }
}

TEST(FilterMasks, RemoveGlobalIlluminationZeroesTheCentreCells) {
    struct Case {
        int columns, rows;
        std::vector<std::pair<int, int>> zeroed;
    };
    // An even extent n has one centre index, n/2, and an odd one has two, n/2 rounded down and the
    // next. Thus 4 gives 2, while 5 gives 2 and 3; an extent of 1 keeps only index 0.
    const Case cases[] = {
        {4, 6, {{2, 3}}},
        {5, 5, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
        {4, 5, {{2, 2}, {2, 3}}},
        // One column or row: only the centre cells that exist.
        {1, 4, {{0, 2}}},
        {3, 1, {{1, 0}, {2, 0}}},
        {1, 1, {{0, 0}}},
        {0, 3, {}},
        {2, 0, {}},
    };
    for (const Case& c : cases) {
        Matrix_vorn image(c.columns, c.rows);
        // Values start at 1, so no cell is zero beforehand and each cleared cell stands out.
        for (int i = 0; i < c.columns; ++i)
            for (int j = 0; j < c.rows; ++j) image[i][j] = 1 + i * 10 + j;
        Filter f(image);
        f.removeGlobalIllumination();
        Cells want = cells(image);
        for (auto cell : c.zeroed) want[cell.first][cell.second] = 0.0;
        EXPECT_EQ(cells(*f.res), want) << c.columns << "x" << c.rows;
        // Unlike the mask methods, this one leaves src as the image and writes only to res.
        EXPECT_EQ(cells(*f.src), cells(image));
    }
}
