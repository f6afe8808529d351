/*
 * Checks the padded-window mean against results obtained by other routes: a native 3 x 3 mean
 * filter, the one-by-one reference sum, a compensated long double sum and values worked out by
 * hand. A column-major band is first padded by half the window size, then handed with its unpadded
 * rows and cols to the kernel, which fills one output per band pixel. Small windows are held to
 * bit equality and larger ones to a rounding bound. The random tests seed their own generator, so
 * their images do not depend on which other tests ran.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "window/border.h"
#include "plain_filters.h"
#include "window/window_mean.h"
#include "window_test_data.h"

using vorn::Border;
using vorn::WindowOptions;
using namespace window_test;

namespace {

// p must already be padded for o.size, while rows and cols are those of the band without its halo.
// The output starts at -7.0 so that a pixel left unwritten shows up against an expected value.
std::vector<double> run(const std::vector<double>& p, std::int64_t rows, std::int64_t cols,
                        const WindowOptions& o, bool reference = false) {
    std::vector<double> out(static_cast<std::size_t>(rows * cols), -7.0);
    if (reference) {
        vorn::window_mean_reference(p.data(), rows, cols, o, out.data());
    } else {
        vorn::window_mean(p.data(), rows, cols, o, out.data());
    }
    return out;
}

std::vector<double> mean_of(const std::vector<double>& band, std::int64_t rows, std::int64_t cols,
                            const WindowOptions& o, Border mode = Border::replicate) {
    return run(padded(band, rows, cols, o.size, mode), rows, cols, o);
}

// The window's exact mean to far below double rounding (compensated sum in
// long double), with S, the sum of the magnitudes, for the error bound.
struct Exact {
    double mean, magnitude, count;
};

// Pixel (i, j) of the band sits at (i + h, j + h) in the padded array and its window starts h
// earlier, so (i, j) is also the window's first padded cell. Meant for finite windows with at
// least one value: an infinity would turn the carry into NaN.
Exact exact_mean(const std::vector<double>& p, std::int64_t rows, std::int64_t i, std::int64_t j,
                 const WindowOptions& o) {
    const std::int64_t h = o.size / 2, padded_rows = rows + 2 * h;
    long double sum = 0, carry = 0, magnitude = 0, count = 0;
    for (std::int64_t dj = 0; dj < o.size; ++dj) {
        for (std::int64_t di = 0; di < o.size; ++di) {
            if (!o.centre && di == h && dj == h) continue;
            const long double v = p[(j + dj) * padded_rows + i + di];
            // Skipped whatever na_rm says. Without na_rm a NaN makes the reference result NaN, and
            // the caller then never asks for the exact mean.
            if (std::isnan(v)) continue;
            const long double t = sum + v;
            // Recovers what rounding dropped from t, subtracting from the larger operand first. If
            // v is so small that t == sum, (sum - t) + v gives back the whole of v.
            carry += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
            sum = t;
            magnitude += std::fabs(v);
            count += 1;
        }
    }
    return {static_cast<double>((sum + carry) / count), static_cast<double>(magnitude),
            static_cast<double>(count)};
}

}  // namespace

TEST(WindowMean, Size3IsTheNativeMeanFilterInTheInterior) {
    std::mt19937_64 rng(21);
    for (int rows : {3, 4, 7, 16}) {
        for (int cols : {3, 5, 12}) {
            const std::vector<double> band = image_from(rows, cols, rng, adversarial_pool(), 3);
            // The native filter takes a mutable pointer, so it works on a copy, and it takes its
            // dimensions by address, columns first.
            std::vector<double> input = band, native(band.size(), 0.0);
            int x = cols, y = rows;
            meanfilter(input.data(), &x, &y, native.data());
            const std::vector<double> p = padded(band, rows, cols, 3, Border::reflect);
            for (bool reference : {false, true}) {
                const std::vector<double> got = run(p, rows, cols, {3, true, false}, reference);
                std::vector<double> interior = native;
                for (int j = 0; j < cols; ++j) {
                    for (int i = 0; i < rows; ++i) {
                        // Edge pixels depend on the border rule, so they are copied from the
                        // result under test and compare equal. A 3 x 3 band therefore checks just
                        // its middle pixel.
                        if (i == 0 || j == 0 || i == rows - 1 || j == cols - 1) interior[j * rows + i] = got[j * rows + i];
                    }
                }
                EXPECT_EQ(first_difference(got, interior), -1) << rows << "x" << cols << (reference ? " reference" : "");
            }
        }
    }
}

TEST(WindowMean, SmallWindowsFollowTheReferenceToTheBit) {
    std::mt19937_64 rng(8);
    for (std::int64_t rows : {1, 2, 5, 11}) {
        for (std::int64_t cols : {1, 3, 8}) {
            const std::vector<double> band = image_from(rows, cols, rng, adversarial_pool(), 3);
            for (std::int64_t size : {1, 3}) {
                // The NaN halo gives edge windows missing cells, so na_rm has to divide by a
                // smaller count there. Size 1 without its centre leaves a window with no cells at
                // all.
                const std::vector<double> p = padded(band, rows, cols, size, Border::na);
                for (bool centre : {true, false}) {
                    for (bool na_rm : {false, true}) {
                        const WindowOptions o{size, centre, na_rm};
                        EXPECT_EQ(first_difference(run(p, rows, cols, o), run(p, rows, cols, o, true)), -1)
                            << describe(rows, cols, size, centre, na_rm);
                    }
                }
            }
        }
    }
}

TEST(WindowMean, LargeWindowsStayWithinTheErrorBound) {
    std::mt19937_64 rng(34);
    // Cancelling magnitudes, tiny values and ties; non-finite values in the
    // second image, where the result must match the one-by-one sum's class.
    const std::vector<double> finite = {1e16, -1e16, 1e300, -1e300, 1.0, -1.0, 0.1, -0.0, 0.0, 5e-324, 3.0, 3.0};
    const std::vector<double> special = {kNaN, kInf, -kInf, 1e16, -1e16, 1.0, -0.0, 0.1};
    // Unit roundoff of a double: the largest relative error of one correctly rounded operation.
    const double u = std::ldexp(1.0, -53);
    for (const auto* pool : {&finite, &special}) {
        for (std::int64_t rows : {1, 6, 19}) {
            for (std::int64_t cols : {2, 17}) {
                // The smaller share for the special pool leaves more windows free of NaN and
                // infinities.
                const std::vector<double> band = image_from(rows, cols, rng, *pool, pool == &finite ? 4 : 1);
                for (std::int64_t size : {5, 7, 9, 15, 41}) {
                    const std::vector<double> p = padded(band, rows, cols, size, Border::reflect);
                    for (bool centre : {true, false}) {
                        for (bool na_rm : {false, true}) {
                            const WindowOptions o{size, centre, na_rm};
                            const std::vector<double> got = run(p, rows, cols, o);
                            const std::vector<double> ref = run(p, rows, cols, o, true);
                            for (std::int64_t j = 0; j < cols; ++j) {
                                for (std::int64_t i = 0; i < rows; ++i) {
                                    const double g = got[j * rows + i], r = ref[j * rows + i];
                                    // An error bound means nothing here, so both must be NaN or
                                    // the same infinity.
                                    if (!std::isfinite(r) || !std::isfinite(g)) {
                                        EXPECT_EQ(first_difference({g}, {r}), -1) << describe(rows, cols, size, centre, na_rm)
                                                                              << " at " << i << "," << j << ": " << g << " vs " << r;
                                        continue;
                                    }
                                    const Exact e = exact_mean(p, rows, i, j, o);
                                    // The first term allows for rounding in the sum, growing with
                                    // size rather than with its square; the second is for the
                                    // division. For 25 ones at size 5 it is 10u + u = 11u, about
                                    // 1.2e-15. A window of zeros has bound 0 and must give exactly
                                    // 0.
                                    const double bound = 2.0 * size * u * e.magnitude / e.count + u * std::fabs(e.mean);
                                    EXPECT_LE(std::fabs(g - e.mean), bound) << describe(rows, cols, size, centre, na_rm)
                                                                            << " at " << i << "," << j;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(WindowMean, FarLargeValuesLeaveNoTrace) {
    // Huge values in the first 16 rows and columns: windows clear of them hold
    // small integers, whose sums are exact, so their means are too.
    std::mt19937_64 rng(2);
    const std::int64_t n = 64, size = 9;
    std::vector<double> band(n * n);
    for (std::int64_t j = 0; j < n; ++j) {
        for (std::int64_t i = 0; i < n; ++i) {
            const bool far = i < 16 || j < 16;
            // Far values are 53-bit integers times 16, so they reach almost 2^57, where doubles
            // lie 16 apart. A running sum that had taken one in and out again could lose the low
            // digits of the small integers.
            band[j * n + i] = far ? std::ldexp(static_cast<double>(rng() >> 11), 4) * (rng() % 2 ? 1 : -1)
                                  : static_cast<double>(rng() % 100);
        }
    }
    for (bool na_rm : {false, true}) {
        const std::vector<double> got = mean_of(band, n, n, {size, true, na_rm});
        // 20 is the first index whose window, 16 to 24, misses the far values.
        for (std::int64_t j = 20; j < n; ++j) {
            for (std::int64_t i = 20; i < n; ++i) {
                double sum = 0;
                for (std::int64_t dj = -4; dj <= 4; ++dj) {
                    for (std::int64_t di = -4; di <= 4; ++di) {
                        // Clamping to n - 1 repeats the replicate border that mean_of uses by
                        // default. The low side needs no clamp, as indices start at 16.
                        sum += band[std::min(j + dj, n - 1) * n + std::min(i + di, n - 1)];
                    }
                }
                ASSERT_EQ(got[j * n + i], sum / 81.0) << i << "," << j;
            }
        }
    }
}

TEST(WindowMean, NaRemovedDividesByTheValuesPresent) {
    // One row; windows of size 5 see the row's reflection 5 times over.
    const std::vector<double> band = {1.0, kNaN, 3.0, 4.0, kNaN};
    // Reflection repeats the edge pixel. At size 5 the first pixel sees NaN, 1, 1, NaN, 3 in each
    // row, hence 5/3; the last sees 3, 4, NaN, NaN, 4, hence 11/3.
    const struct {
        std::int64_t size;
        std::vector<double> want;
    } cases[] = {{3, {1.0, 2.0, 3.5, 3.5, 4.0}}, {5, {5.0 / 3.0, 9.0 / 4.0, 8.0 / 3.0, 3.5, 11.0 / 3.0}}};
    for (const auto& c : cases) {
        EXPECT_EQ(mean_of(band, 1, 5, {c.size, true, true}, Border::reflect), c.want) << c.size;
        // Each window reaches column 1 or column 4, both NaN, so without na_rm no pixel has a
        // mean.
        for (double v : mean_of(band, 1, 5, {c.size, true, false}, Border::reflect)) EXPECT_TRUE(std::isnan(v));
        for (double v : mean_of({kNaN, kNaN}, 2, 1, {c.size, true, true})) EXPECT_TRUE(std::isnan(v));
        // The na border counts as missing.
        EXPECT_EQ(mean_of({2.0, 4.0}, 2, 1, {c.size, true, true}, Border::na), (std::vector<double>{3.0, 3.0}));
    }
}

TEST(WindowMean, InfinitiesAndZerosAsTheirSum) {
    const struct {
        std::vector<double> band;
        double want;
    } cases[] = {
        {{kInf, 1.0, 2.0}, kInf},
        {{-kInf, 1.0, -kInf}, -kInf},
        {{kInf, 1.0, -kInf}, kNaN},
        {{-0.0, -0.0, -0.0}, 0.0},  // never -0.0: sums start from 0.0
    };
    for (const auto& c : cases) {
        for (std::int64_t size : {3, 5}) {
            // na_rm drops NaN inputs only; the NaN that arises from adding opposite infinities
            // must remain.
            for (bool na_rm : {false, true}) {
                // The middle pixel's window holds all three values.
                const double v = mean_of(c.band, 3, 1, {size, true, na_rm})[1];
                // Bitwise comparison, since == would accept -0.0 for 0.0 and would reject NaN
                // against NaN.
                EXPECT_EQ(first_difference({v}, {c.want}), -1) << size << ": " << v;
            }
        }
    }
}

TEST(WindowMean, CentreLeftOutAveragesTheNeighbours) {
    std::vector<double> band(7 * 7, 1.0);
    band[3 * 7 + 3] = 10.0;
    for (std::int64_t size : {3, 5, 7}) {
        const double cells = static_cast<double>(size * size - 1);
        for (bool na_rm : {false, true}) {
            const std::vector<double> got = mean_of(band, 7, 7, {size, false, na_rm});
            EXPECT_DOUBLE_EQ(got[3 * 7 + 3], 1.0) << size;
            // The neighbour's window does include the 10: at size 3 that is (7 + 10) / 8 = 2.125.
            EXPECT_DOUBLE_EQ(got[3 * 7 + 2], (cells - 1.0 + 10.0) / cells) << size;
            // The corner is three pixels from the 10 in both directions, so only the halo of 3 at
            // size 7 reaches it.
            EXPECT_DOUBLE_EQ(got[0], size == 7 ? (cells - 1.0 + 10.0) / cells : 1.0) << size;
        }
    }
    // A window of one cell without its centre is empty, and its mean is NaN rather than 0.
    for (double v : mean_of({1.0, 2.0}, 2, 1, {1, false, false})) EXPECT_TRUE(std::isnan(v));
}

TEST(WindowMean, BadSizesThrowAndTickMayAbandonTheWork) {
    const std::vector<double> p(25, 1.0);
    std::vector<double> out(9);
    for (std::int64_t size : {0, 4, -5}) {
        EXPECT_THROW(vorn::window_mean(p.data(), 3, 3, {size, true, false}, out.data()), std::invalid_argument);
    }
    std::mt19937_64 rng(1);
    const std::vector<double> band = image_from(30, 40, rng, adversarial_pool(), 2);
    const std::vector<double> big = padded(band, 30, 40, 11, Border::na);
    std::vector<double> res(band.size());
    int calls = 0;
    // The hook carries its state through a void pointer, here the call counter, and throws on the
    // 50th call. The kernel must therefore tick at least 50 times on this band and let the
    // exception through.
    vorn::WorkHook tick{[](void* c) {
                        if (++*static_cast<int*>(c) == 50) throw std::runtime_error("stop");
                    },
                    &calls};
    for (bool centre : {true, false}) {
        // The hook throws only when the count equals 50, so a second run that carried on from
        // there would never stop.
        calls = 0;
        EXPECT_THROW(vorn::window_mean(big.data(), 30, 40, {11, centre, true}, res.data(), tick), std::runtime_error);
    }
}
