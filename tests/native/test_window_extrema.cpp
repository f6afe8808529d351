/*
 * Checks the moving-window minimum and maximum in three ways: bit for bit against a reference
 * implementation, against small cases worked by hand, and against the native 3 x 3 filters away
 * from the edges. A band is a matrix stored column by column; it is first padded by size / 2
 * pixels on each side, and the window functions read that padded copy and write an output of the
 * original extents. Outputs mostly start from filler values, so that a pixel left unwritten shows
 * up. The last tests cover rejected arguments and a work hook that throws midway.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "window/border.h"
#include "plain_filters.h"
#include "window/window_extrema.h"
#include "window_test_data.h"

using vorn::Border;
using vorn::Extremum;
using vorn::WindowOptions;
using namespace window_test;

namespace {

// The two results for the same input, in the same order, so they can be compared element by
// element.
struct Paths {
    std::vector<double> fast, reference;
};

// The fillers differ on purpose: a pixel that neither function writes stays -7 in one and -8 in
// the other and still counts as a difference.
Paths both(Extremum which, const std::vector<double>& padded_band, std::int64_t rows, std::int64_t cols,
         const WindowOptions& o) {
    Paths r{std::vector<double>(static_cast<std::size_t>(rows * cols), -7.0),
          std::vector<double>(static_cast<std::size_t>(rows * cols), -8.0)};
    vorn::window_extremum(which, padded_band.data(), rows, cols, o, r.fast.data());
    vorn::window_extremum_reference(which, padded_band.data(), rows, cols, o, r.reference.data());
    return r;
}

// Pads the band and runs window_extremum alone, for cases whose answer is known. The band must
// hold rows * cols values in column order; value matters to the constant border.
std::vector<double> fast(Extremum which, const std::vector<double>& band, std::int64_t rows,
                         std::int64_t cols, const WindowOptions& o, Border mode = Border::replicate,
                         double value = 0.0) {
    const std::vector<double> p = padded(band, rows, cols, o.size, mode, value);
    std::vector<double> out(band.size(), -7.0);
    vorn::window_extremum(which, p.data(), rows, cols, o, out.data());
    return out;
}

// Comparing with == would take -0.0 and 0.0 as equal, which is the very distinction the order test
// needs.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(WindowExtrema, PassesMatchTheReferenceToTheBit) {
    std::mt19937_64 rng(13);
    // The extents include single rows and columns, and with sizes up to 41 many windows are wider
    // than the whole image.
    const std::int64_t extents[] = {1, 2, 3, 5, 8, 13, 31};
    for (std::int64_t rows : extents) {
        for (std::int64_t cols : extents) {
            // Ties are frequent in the half drawn from the pool: both zeros
            // meet in many windows, and so do NaN and the infinities.
            const std::vector<double> band = image_from(rows, cols, rng, adversarial_pool(), 4);
            for (std::int64_t size : {1, 3, 5, 7, 9, 15, 41}) {
                // Sizes 1, 5, 9 and 41 leave remainder 1 and use the reflect border; 3, 7 and 15
                // use na, which puts missing values into the windows at the edge.
                const std::vector<double> p = padded(band, rows, cols, size, size % 4 == 1 ? Border::reflect : Border::na);
                for (Extremum which : {Extremum::minimum, Extremum::maximum}) {
                    for (bool centre : {true, false}) {
                        for (bool na_rm : {false, true}) {
                            const Paths r = both(which, p, rows, cols, {size, centre, na_rm});
                            // The result is -1 when nothing differs. The message below indexes
                            // with it, but gtest evaluates a message only on failure, when it is a
                            // real position.
                            const std::int64_t at = first_difference(r.fast, r.reference);
                            ASSERT_EQ(at, -1) << describe(rows, cols, size, centre, na_rm)
                                              << (which == Extremum::maximum ? " max" : " min") << " at " << at
                                              << ": " << r.fast[at] << " vs " << r.reference[at];
                        }
                    }
                }
            }
        }
    }
}

TEST(WindowExtrema, OrderIsExactAndTotal) {
    // One row of two pixels, size 3, padded with copies of the edge.
    const struct {
        // With a and b as the pixels, the windows hold (a a b) and (a b b), so both outputs see
        // both values and must equal want. Listing the zeros in either order shows that -0.0 ranks
        // below 0.0 and that the first one met does not win.
        std::vector<double> band;
        Extremum which;
        double want;
    } cases[] = {
        {{-0.0, 0.0}, Extremum::maximum, 0.0},
        {{0.0, -0.0}, Extremum::maximum, 0.0},
        {{-0.0, 0.0}, Extremum::minimum, -0.0},
        {{0.0, -0.0}, Extremum::minimum, -0.0},
        {{-0.0, -0.0}, Extremum::maximum, -0.0},
        {{-kInf, -kInf}, Extremum::maximum, -kInf},  // no floor
        {{-5.0, -3.0}, Extremum::maximum, -3.0},
        {{0.0, 0.0}, Extremum::maximum, 0.0},
        {{kInf, kInf}, Extremum::minimum, kInf},
        {{kInf, -kInf}, Extremum::minimum, -kInf},
        {{DBL_MAX, kInf}, Extremum::maximum, kInf},
        {{5e-324, 0.0}, Extremum::maximum, 5e-324},
    };
    for (const auto& c : cases) {
        // No case holds a NaN, so removing them must change nothing.
        for (bool na_rm : {false, true}) {
            const std::vector<double> got = fast(c.which, c.band, 1, 2, {3, true, na_rm});
            for (double v : got) EXPECT_TRUE(same_bits(v, c.want)) << c.band[0] << "," << c.band[1] << " gave " << v;
        }
    }
}

TEST(WindowExtrema, NaSpreadsUnlessRemoved) {
    // 1 x 5, size 3, reflect: windows (a a b) (a b c) (b c d) (c d e) (d e e).
    const std::vector<double> band = {1.0, kNaN, 3.0, 4.0, kNaN};
    // With NaN at b and e, each of the five windows contains at least one of them. Once removed,
    // what remains is (1 1), (1 3), (3 4), (3 4) and (4), whose maxima are expected below.
    const std::vector<double> spread = fast(Extremum::maximum, band, 1, 5, {3, true, false}, Border::reflect);
    for (double v : spread) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(fast(Extremum::maximum, band, 1, 5, {3, true, true}, Border::reflect),
              (std::vector<double>{1.0, 3.0, 4.0, 4.0, 4.0}));
    // The na border: windows reaching outside give NA unless removed.
    const std::vector<double> full = {1, 2, 3, 4, 5};
    // The image is one row high, so even the middle windows reach outside, above and below it, and
    // all five results are NA.
    const std::vector<double> na_edge = fast(Extremum::minimum, full, 1, 5, {3, true, false}, Border::na);
    for (double v : na_edge) EXPECT_TRUE(std::isnan(v));
    // The same values as a column. The outside is dropped, so the first window keeps 1 and 2 and
    // gives 1, and the last keeps 4 and 5 and gives 4.
    EXPECT_EQ(fast(Extremum::minimum, full, 5, 1, {3, true, true}, Border::na),
              (std::vector<double>{1, 1, 2, 3, 4}));
    // No value present at all: NaN even with na.rm.
    const std::vector<double> none = fast(Extremum::minimum, {kNaN, kNaN}, 2, 1, {3, true, true});
    for (double v : none) EXPECT_TRUE(std::isnan(v));
}

TEST(WindowExtrema, CentreLeftOutUsesTheNeighboursOnly) {
    // A single 0 in an area of 1.
    std::vector<double> band(7 * 7, 1.0);
    // The zero lies in the middle, column 3 and row 3. The replicated edges are all 1, so padding
    // adds no second zero.
    band[3 * 7 + 3] = 0.0;
    for (std::int64_t size : {3, 5, 7}) {
        const std::vector<double> without = fast(Extremum::minimum, band, 7, 7, {size, false, false});
        const std::vector<double> with = fast(Extremum::minimum, band, 7, 7, {size, true, false});
        const std::int64_t h = size / 2;
        for (std::int64_t j = 0; j < 7; ++j) {
            for (std::int64_t i = 0; i < 7; ++i) {
                // A window sees the zero when its pixel is at most h away in both directions. For
                // size 3, pixel (2, 2) does and (1, 3) does not; for size 7 all 49 do, and without
                // the centre only the middle pixel itself stays 1.
                const bool reaches = std::abs(i - 3) <= h && std::abs(j - 3) <= h;
                const bool is_centre = i == 3 && j == 3;
                EXPECT_EQ(without[j * 7 + i], reaches && !is_centre ? 0.0 : 1.0) << size << " " << i << "," << j;
                EXPECT_EQ(with[j * 7 + i], reaches ? 0.0 : 1.0) << size << " " << i << "," << j;
            }
        }
    }
    // Size 1: the pixel itself, or nothing at all.
    const std::vector<double> small = {4.0, -2.0, 7.5};
    EXPECT_EQ(fast(Extremum::maximum, small, 3, 1, {1, true, false}), small);
    // Without its centre a window of size 1 is empty, which gives NaN just as a window with all
    // values removed does.
    for (double v : fast(Extremum::maximum, small, 3, 1, {1, false, true})) EXPECT_TRUE(std::isnan(v));
}

TEST(WindowExtrema, AgreeWithTheEightNeighbourFiltersInTheInterior) {
    // Where the native floors and start values cannot show (values above
    // the smallest normal double, no NaN), the 3 x 3 window without its
    // centre is the native filters' interior.
    std::mt19937_64 rng(5);
    // Unequal extents, so that swapping rows and columns would show.
    const int rows = 23, cols = 17;
    std::vector<double> band(rows * cols);
    // The repeated 2.0 makes ties more likely. Nothing drawn here or below is under 1.0, which
    // keeps to the range described above.
    const double pool[] = {1.0, 2.0, 2.0, 1e300, 3.5, kInf};
    for (double& v : band) v = rng() % 3 == 0 ? pool[rng() % 6] : 1.0 + static_cast<double>(rng() % 1000) / 7.0;
    const struct {
        Extremum which;
        void (*native)(double*, int*, int*, double*);
    } cases[] = {{Extremum::minimum, minfilter}, {Extremum::maximum, maxfilter}};
    for (const auto& c : cases) {
        // The native filters take a pointer to non-const data, so each gets its own copy of the
        // band.
        std::vector<double> input = band, want(band.size(), 0.0);
        int x = cols, y = rows;
        c.native(input.data(), &x, &y, want.data());
        // A NaN border that is not removed turns the outer ring into NaN but cannot reach interior
        // windows. The loops below therefore skip the first and last row and column.
        const std::vector<double> got = fast(c.which, band, rows, cols, {3, false, false}, Border::constant, kNaN);
        for (int j = 1; j + 1 < cols; ++j) {
            for (int i = 1; i + 1 < rows; ++i) EXPECT_EQ(got[j * rows + i], want[j * rows + i]) << i << "," << j;
        }
    }
}

TEST(WindowExtrema, BadSizesThrow) {
    // 25 values are a 3 x 3 image padded by one on each side, the right input for size 3. A size
    // must be odd and positive; the last check has a valid size but a negative extent.
    const std::vector<double> p(25, 1.0);
    std::vector<double> out(9);
    for (std::int64_t size : {0, 2, -1}) {
        EXPECT_THROW(vorn::window_extremum(Extremum::maximum, p.data(), 3, 3, {size, true, false}, out.data()),
                     std::invalid_argument);
        EXPECT_THROW(vorn::window_extremum_reference(Extremum::maximum, p.data(), 3, 3, {size, true, false}, out.data()),
                     std::invalid_argument);
    }
    EXPECT_THROW(vorn::window_extremum(Extremum::maximum, p.data(), -3, 3, {3, true, false}, out.data()),
                 std::invalid_argument);
}

TEST(WindowExtrema, TickIsCalledAndMayAbandonTheWork) {
    std::mt19937_64 rng(3);
    const std::vector<double> band = image_from(40, 30, rng, adversarial_pool(), 2);
    const std::vector<double> p = padded(band, 40, 30, 9, Border::replicate);
    std::vector<double> out(band.size());
    // Calls count up from 1, so a stop_at of -1 is never met and the hook only counts.
    struct Counter {
        int calls = 0, stop_at = -1;
    } counter;
    // The lambda captures nothing, since the hook takes a plain function and a pointer; the
    // counter travels through that pointer and must outlive the calls.
    vorn::WorkHook tick{[](void* c) {
                        auto* k = static_cast<Counter*>(c);
                        if (++k->calls == k->stop_at) throw std::runtime_error("stop");
                    },
                    &counter};
    for (bool centre : {true, false}) {
        // Starts again from zero for each setting of centre, so calls from the earlier run cannot
        // satisfy the check: 30 columns need at least 15.
        counter = Counter{};
        vorn::window_extremum(Extremum::minimum, p.data(), 40, 30, {9, centre, false}, out.data(), tick);
        EXPECT_GE(counter.calls, 15);  // at least once for every two columns
        // Thrown from deep inside a pass: the scratch is released on the way out.
        counter = Counter{0, 20};
        // The twentieth call throws, and the exception must come out of window_extremum as it was
        // thrown.
        EXPECT_THROW(vorn::window_extremum(Extremum::minimum, p.data(), 40, 30, {9, centre, true}, out.data(), tick),
                     std::runtime_error);
    }
}
