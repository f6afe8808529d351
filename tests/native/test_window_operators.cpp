// The neighbourhood operators with border modes (window_operators.h): each
// mode is the frame mode on the band padded by that mode, the median's
// windows with NaN follow their definition, and failures throw with
// nothing leaked (the sanitizer build checks that).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scratch.h"
#include "failing_calloc.h"
#include "median_filter.h"
#include "window/border.h"
#include "window/window_operators.h"
#include "window_test_data.h"

using vorn::Border;
using vorn::WindowKernel;
using vorn::WindowOptions;
using vorn::WindowStat;
using namespace window_test;

namespace {

// Pixels at least h from every edge of a (rows + 2h) x (cols + 2h) band.
std::vector<double> crop(const std::vector<double>& p, std::int64_t rows, std::int64_t cols, std::int64_t h) {
    std::vector<double> out(static_cast<std::size_t>(rows * cols));
    for (std::int64_t j = 0; j < cols; ++j) {
        for (std::int64_t i = 0; i < rows; ++i) out[j * rows + i] = p[(j + h) * (rows + 2 * h) + i + h];
    }
    return out;
}

// One operator as the tests call it: on `band` (rows x cols) under `mode`.
struct Operator {
    const char* name;
    std::int64_t h;
    std::vector<double> (*run)(const std::vector<double>& band, std::int64_t rows, std::int64_t cols, Border mode,
                               double value);
};

template <WindowStat stat, std::int64_t size, bool centre, bool na_rm>
std::vector<double> stat_of(const std::vector<double>& band, std::int64_t rows, std::int64_t cols, Border mode,
                            double value) {
    WindowOptions o;
    o.size = size;
    o.centre = centre;
    o.na_rm = na_rm;
    std::vector<double> out(band.size(), -7.0);
    vorn::window_stat(stat, band.data(), rows, cols, o, mode, value, out.data());
    return out;
}

template <WindowKernel kernel>
std::vector<double> kernel_of(const std::vector<double>& band, std::int64_t rows, std::int64_t cols, Border mode,
                              double value) {
    std::vector<double> out(band.size(), -7.0);
    vorn::window_kernel(kernel, band.data(), rows, cols, mode, value, out.data());
    return out;
}

const Operator kOperators[] = {
    {"mean 3", 1, stat_of<WindowStat::mean, 3, true, false>},
    {"mean 3 na_rm without centre", 1, stat_of<WindowStat::mean, 3, false, true>},
    {"min 5 na_rm", 2, stat_of<WindowStat::minimum, 5, true, true>},
    {"max 7 without centre", 3, stat_of<WindowStat::maximum, 7, false, false>},
    {"median 3", 1, stat_of<WindowStat::median, 3, true, false>},
    {"median 5 na_rm", 2, stat_of<WindowStat::median, 5, true, true>},
    {"median 11 na_rm", 5, stat_of<WindowStat::median, 11, true, true>},
    {"upper median 3 na_rm", 1, stat_of<WindowStat::upper_median, 3, true, true>},
    {"laplacian", 1, kernel_of<WindowKernel::laplacian>},
    {"sobel_v", 1, kernel_of<WindowKernel::sobel_v>},
    {"sobel_h", 1, kernel_of<WindowKernel::sobel_h>},
    {"smooth5", 2, kernel_of<WindowKernel::smooth5>},
};

// NaN with a payload of its own, so that which NaN a window gives shows.
double nan_with(std::uint64_t payload) {
    const std::uint64_t bits = 0x7ff8000000000000ULL | payload;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Stop {};

}  // namespace

TEST(WindowOperators, EachModeIsTheFrameOfTheBandPaddedByIt) {
    std::mt19937_64 rng(29);
    // Bands narrower than some halos, so that reflection turns more than once.
    const std::int64_t shapes[][2] = {{6, 9}, {1, 7}, {4, 3}, {13, 12}, {29, 22}};
    for (const auto& shape : shapes) {
        const std::int64_t rows = shape[0], cols = shape[1];
        const std::vector<double> band = image_from(rows, cols, rng, {kNaN, kInf, -kInf, 1.0, 3.0, 3.0, 0.5}, 3);
        for (const Operator& op : kOperators) {
            for (Border mode : {Border::replicate, Border::reflect, Border::constant, Border::na}) {
                const double value = mode == Border::na ? kNaN : -2.5;
                const std::vector<double> p = padded(band, rows, cols, 2 * op.h + 1, mode, value);
                const std::vector<double> want = crop(op.run(p, rows + 2 * op.h, cols + 2 * op.h, Border::frame, 99.0),
                                                      rows, cols, op.h);
                EXPECT_EQ(first_difference(op.run(band, rows, cols, mode, value), want), -1)
                    << op.name << ", mode " << static_cast<int>(mode) << ", " << rows << " x " << cols;
            }
        }
    }
}

TEST(WindowOperators, FrameModeSetsEveryPixelWithoutAFullWindow) {
    const std::vector<double> band(5 * 8, 4.0);
    for (const Operator& op : kOperators) {
        const std::vector<double> out = op.run(band, 5, 8, Border::frame, -1.0);
        for (std::int64_t j = 0; j < 8; ++j) {
            for (std::int64_t i = 0; i < 5; ++i) {
                const bool frame = i < op.h || j < op.h || i >= 5 - op.h || j >= 8 - op.h;
                if (frame) EXPECT_EQ(out[j * 5 + i], -1.0) << op.name << " at " << i << ", " << j;
                if (!frame) EXPECT_NE(out[j * 5 + i], -1.0) << op.name << " at " << i << ", " << j;
            }
        }
    }
}

namespace {

// The median of `v` as its definition reads: std::sort with -0.0 before
// +0.0 and the mean of the two middle values of an even count; or, for the
// upper median, the entry point's sort and position.
double defined_median(std::vector<double> v, bool upper) {
    const std::size_t m = v.size();
    if (upper) {
        quicksort(v.data(), 0, static_cast<int>(m) - 1);
        return v[std::min((m + 1) / 2, m - 1)];
    }
    std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (a == b && std::signbit(a) > std::signbit(b)); });
    if (m % 2 == 1) return v[m / 2];
    // As R's mean() takes it: an extended sum, then a correction.
    const long double a = v[m / 2 - 1], b = v[m / 2];
    long double mean = (a + b) / 2;
    if (std::isfinite(static_cast<double>(mean))) mean += ((a - mean) + (b - mean)) / 2;
    return static_cast<double>(mean);
}

}  // namespace

TEST(WindowOperators, MedianOfWindowsWithNaNAndSignedZerosFollowsItsDefinition) {
    std::mt19937_64 rng(31);
    const std::int64_t rows = 11, cols = 9, size = 5, h = 2;
    // Signed zeros with ties among them, and values whose two middles have
    // a mean that a plain sum would overflow.
    std::vector<double> band = image_from(rows, cols, rng, {1.0, 2.0, 2.0, 7.5, -0.0, 0.0, 0.0, 1e308}, 4);
    // NaN of several payloads: without na_rm a window gives its first, row by row.
    for (std::size_t k = 0; k < band.size(); k += 7) band[k] = nan_with(1 + k);
    for (WindowStat stat : {WindowStat::median, WindowStat::upper_median}) {
        for (bool na_rm : {false, true}) {
            WindowOptions o;
            o.size = size;
            o.na_rm = na_rm;
            std::vector<double> got(band.size());
            vorn::window_stat(stat, band.data(), rows, cols, o, Border::reflect, 0.0, got.data());
            const std::vector<double> p = padded(band, rows, cols, size, Border::reflect);
            int even = 0;
            for (std::int64_t j = 0; j < cols; ++j) {
                for (std::int64_t i = 0; i < rows; ++i) {
                    std::vector<double> present;
                    double first_nan = 0.0;
                    bool seen = false;
                    for (std::int64_t dr = 0; dr < size; ++dr) {
                        for (std::int64_t dc = 0; dc < size; ++dc) {
                            const double v = p[(j + dc) * (rows + 2 * h) + i + dr];
                            if (!std::isnan(v)) present.push_back(v);
                            if (std::isnan(v) && !seen) first_nan = v, seen = true;
                        }
                    }
                    double want = first_nan;
                    if (!present.empty() && (na_rm || !seen)) {
                        even += present.size() % 2 == 0;
                        want = defined_median(present, stat == WindowStat::upper_median);
                    }
                    EXPECT_TRUE(same_bits(got[j * rows + i], want))
                        << "stat " << static_cast<int>(stat) << ", na_rm " << na_rm << " at " << i << ", " << j;
                }
            }
            if (na_rm) EXPECT_GT(even, 10);
        }
    }
}

TEST(WindowOperators, TheMedianGivesMinusZeroWhenTheMiddleValueIsOne) {
    // Five -0.0 and four +0.0: the middle of the nine is -0.0; four and five: +0.0.
    for (int negatives : {5, 4}) {
        std::vector<double> band(9, 0.0);
        for (int k = 0; k < negatives; ++k) band[(k * 4) % 9] = -0.0;
        WindowOptions o;
        o.size = 3;
        std::vector<double> got(9, 7.0);
        vorn::window_stat(WindowStat::median, band.data(), 3, 3, o, Border::frame, 1.0, got.data());
        EXPECT_EQ(got[4], 0.0);
        EXPECT_EQ(std::signbit(got[4]), negatives == 5) << negatives;
    }
}

TEST(WindowOperators, BadSizesAndBandsTooLargeToPadThrow) {
    const std::vector<double> band(12, 1.0);
    std::vector<double> out(12);
    WindowOptions o;
    o.size = 4;
    EXPECT_THROW(vorn::window_stat(WindowStat::median, band.data(), 3, 4, o, Border::replicate, 0, out.data()),
                 std::invalid_argument);
    EXPECT_THROW(vorn::window_stat(WindowStat::mean, band.data(), 3, 4, o, Border::replicate, 0, out.data()),
                 std::invalid_argument);
    o.size = 1;
    EXPECT_THROW(vorn::window_stat(WindowStat::median, band.data(), 3, 4, o, Border::replicate, 0, out.data()),
                 std::invalid_argument);
    // The median indexes its padded band with 32-bit ints.
    o.size = 200001;
    EXPECT_THROW(vorn::window_stat(WindowStat::median, band.data(), 3, 4, o, Border::replicate, 0, out.data()),
                 std::length_error);
    EXPECT_THROW(vorn::window_stat(WindowStat::median, band.data(), -3, 4, o, Border::replicate, 0, out.data()),
                 std::invalid_argument);
}

TEST(WindowOperators, ATickThatThrowsAbandonsTheWork) {
    std::mt19937_64 rng(37);
    std::vector<double> band = image_from(40, 30, rng, {kNaN, 1.0}, 2);
    std::vector<double> out(band.size());
    int ticks = 0;
    const vorn::WorkHook tick{[](void* c) {
                              if (++*static_cast<int*>(c) == 3) throw Stop{};
                          },
                          &ticks};
    WindowOptions o;
    o.size = 5;
    o.na_rm = true;
    for (WindowStat stat : {WindowStat::median, WindowStat::mean, WindowStat::maximum}) {
        ticks = 0;
        EXPECT_THROW(vorn::window_stat(stat, band.data(), 40, 30, o, Border::na, kNaN, out.data(), tick), Stop);
    }
    ticks = 0;
    EXPECT_THROW(vorn::window_kernel(WindowKernel::smooth5, band.data(), 40, 30, Border::reflect, 0, out.data(), tick),
                 Stop);
}

using namespace failure_test;

TEST(WindowOperators, EveryFailedAllocationThrowsBadAllocAndLeavesNothingTakenInMemoryOrInATilesPool) {
    // Signed zeros and NaN send the median through its windows done again;
    // the mean of 9 with na_rm sums values and counts in blocks of its own.
    std::vector<Operator> ops(std::begin(kOperators), std::end(kOperators));
    ops.push_back({"mean 9 na_rm", 4, stat_of<WindowStat::mean, 9, true, true>});
    std::mt19937_64 rng(41);
    // Padded whole (smaller than four halos) and through the frame's strips.
    const std::int64_t shapes[][2] = {{7, 6}, {40, 30}};
    for (const auto& shape : shapes) {
        const std::int64_t rows = shape[0], cols = shape[1];
        const std::vector<double> band = image_from(rows, cols, rng, {kNaN, -0.0, 0.0, 2.0}, 3);
        for (const Operator& op : ops) {
            for (Border mode : {Border::reflect, Border::frame}) {
                const std::vector<double> want = op.run(band, rows, cols, mode, -2.5);
                const bool may_pass_over = std::strstr(op.name, "median") != nullptr;
                for (bool pooled : {false, true}) {
                    int failures = 0;
                    for (fail_at = 1;; ++fail_at) {
                        // A fresh pool, which has to draw every block from the hook.
                        vorn::BufferPool pool;
                        std::unique_ptr<vorn::PoolScope> scope(pooled ? new vorn::PoolScope(pool) : nullptr);
                        std::vector<double> got;
                        bool threw = false;
                        allocations = 0;
                        vorn::scratch_allocator = failing_calloc;
                        try {
                            got = op.run(band, rows, cols, mode, -2.5);
                        } catch (const std::bad_alloc&) {
                            threw = true;
                        }
                        vorn::scratch_allocator = std::calloc;
                        const std::string where = std::string(op.name) + ", mode " +
                                                  std::to_string(static_cast<int>(mode)) + ", " +
                                                  std::to_string(rows) + " rows, pooled " + std::to_string(pooled) +
                                                  ", allocation " + std::to_string(fail_at);
                        EXPECT_EQ(pool.in_use(), 0u) << where;
                        if (allocations < fail_at) {
                            // The call needed fewer: it ran to the end.
                            EXPECT_FALSE(threw) << where;
                            EXPECT_EQ(first_difference(got, want), -1) << where;
                            break;
                        }
                        if (threw) {
                            ++failures;
                        } else {
                            // Only the median passes one over (room for keys
                            // that its survey can do without), and then its
                            // result is whole.
                            EXPECT_TRUE(may_pass_over) << where;
                            EXPECT_EQ(first_difference(got, want), -1) << where;
                        }
                    }
                    // A padded band at least is drawn from the hook, in a pool too.
                    if (mode == Border::reflect) EXPECT_GT(failures, 0) << op.name << ", pooled " << pooled;
                }
            }
        }
    }
}
