#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "laplacian.h"
#include "plain_filters.h"
#include "window/window_stats.h"

using vorn::plain_filters::Operator;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit for bit, except that any NaN equals any NaN: where a NaN meets a NaN
// of another sign in an addition, C++ leaves open which of the two (the
// compiler may swap the operands of +), so the sign of a NaN result is not
// part of any result. Every other bit is.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

// Values that make a wrong order of evaluation show: NaN, both zeros,
// infinities, subnormals, huge values whose sums overflow, and ties.
std::vector<double> adversarial(int x, int y, std::mt19937_64& rng) {
    const double pool[] = {kNaN, -0.0, 0.0, kInf, -kInf, DBL_MIN, -DBL_MIN, 5e-324,
                           DBL_MAX, -DBL_MAX, 1e16, 1.0, -1.0, 0.1, 3.0, 3.0};
    std::vector<double> img(static_cast<size_t>(x) * y);
    for (double& v : img) {
        const uint64_t u = rng();
        v = u % 3 == 0 ? pool[(u >> 8) % 16] : std::ldexp(static_cast<double>(u >> 11), -50) - 4096.0;
    }
    return img;
}

std::vector<vorn::Isa> instruction_sets() {
    std::vector<vorn::Isa> sets{vorn::Isa::portable};
    if (vorn::isa_available(vorn::Isa::avx2)) sets.push_back(vorn::Isa::avx2);
    return sets;
}

const char* name(Operator op) {
    switch (op) {
        case Operator::mean: return "mean";
        case Operator::min: return "min";
        case Operator::max: return "max";
        case Operator::sobel_v: return "sobel_v";
        case Operator::sobel_h: return "sobel_h";
    }
    return "?";
}

}  // namespace

TEST(NeighbourhoodFilters, LanesMatchThePlainLoopsToTheBit) {
    std::mt19937_64 rng(42);
    const int extents[] = {1, 2, 3, 4, 5, 6, 7, 9, 17, 34};
    int compared = 0;
    for (int x : extents) {
        for (int y : extents) {
            const std::vector<double> img = adversarial(x, y, rng);
            // The result buffer starts with a sentinel, so that cells an
            // operator must not write are checked as well.
            const std::vector<double> start(img.size(), -7.0);
            for (Operator op : {Operator::mean, Operator::min, Operator::max, Operator::sobel_v,
                                Operator::sobel_h}) {
                std::vector<double> want = start;
                vorn::plain_filters::reference(op, img.data(), x, y, want.data());
                for (vorn::Isa isa : instruction_sets()) {
                    std::vector<double> got = start;
                    ASSERT_TRUE(vorn::plain_filters::run(op, img.data(), x, y, got.data(), isa));
                    EXPECT_TRUE(same_bits(got, want)) << name(op) << " " << x << " x " << y;
                    ++compared;
                }
            }
            std::vector<double> want = start;
            vorn::laplacian::reference(img.data(), x, y, want.data());
            for (vorn::Isa isa : instruction_sets()) {
                std::vector<double> got = start;
                ASSERT_TRUE(vorn::laplacian::run(img.data(), x, y, got.data(), isa));
                EXPECT_TRUE(same_bits(got, want)) << "laplacian " << x << " x " << y;
            }
        }
    }
    EXPECT_EQ(compared, 100 * 5 * static_cast<int>(instruction_sets().size()));
}

TEST(NeighbourhoodFilters, EntryPointsTakeTheLanes) {
    std::mt19937_64 rng(7);
    int x = 37, y = 29;
    const std::vector<double> img = adversarial(x, y, rng);
    const struct {
        void (*entry)(double*, int*, int*, double*);
        Operator op;
    } cases[] = {{meanfilter, Operator::mean},
                 {minfilter, Operator::min},
                 {maxfilter, Operator::max},
                 {sobel_v, Operator::sobel_v},
                 {sobel_h, Operator::sobel_h}};
    for (const auto& c : cases) {
        std::vector<double> input = img, got(img.size(), 5.0), want(img.size(), 5.0);
        c.entry(input.data(), &x, &y, got.data());
        vorn::plain_filters::reference(c.op, img.data(), x, y, want.data());
        EXPECT_TRUE(same_bits(got, want)) << name(c.op);
    }
    std::vector<double> input = img, got(img.size(), 5.0), want(img.size(), 5.0);
    laplacian(input.data(), &x, &y, got.data());
    vorn::laplacian::reference(img.data(), x, y, want.data());
    EXPECT_TRUE(same_bits(got, want));
}

TEST(NeighbourhoodFilters, ClearTheirOwnColumnByColumnFrame) {
    // 4 columns of 6 rows: the frame is column 0 (cells 0..5), column 3
    // (18..23) and rows 0 and 5 of the columns between (6, 11, 12, 17).
    int x = 4, y = 6;
    std::vector<double> img(24, 1.0);
    std::vector<double> res(24, 7.0);
    minfilter(img.data(), &x, &y, res.data());
    for (int i = 0; i < 24; ++i) {
        const int c = i / 6, r = i % 6;
        const bool frame = c == 0 || c == 3 || r == 0 || r == 5;
        EXPECT_EQ(res[i], frame ? 0.0 : 1.0) << i;
    }
}

TEST(ClearFrame, ClearsTheFrameOfRowsOfValues) {
    // 3 rows of 5 values: all of rows 0 and 2, and the ends of row 1.
    std::vector<double> buf(15, 1.0);
    clearFrame(buf.data(), 5, 3);
    const std::vector<double> want{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(buf, want);
    std::vector<double> one(1, 1.0), column(4, 1.0);
    clearFrame(one.data(), 1, 1);
    clearFrame(column.data(), 1, 4);
    EXPECT_EQ(one, std::vector<double>{0.0});
    EXPECT_EQ(column, std::vector<double>(4, 0.0));
}

TEST(ClearFrame, CountsBelowOneWriteNothing) {
    // Guard cells on both sides of where a buffer could be.
    for (int a : {-3, -1, 0, 1, 4}) {
        for (int b : {-2, 0, 1, 3}) {
            if (a >= 1 && b >= 1) continue;
            std::vector<double> guarded(64, 9.0);
            clearFrame(guarded.data() + 32, a, b);
            EXPECT_EQ(guarded, std::vector<double>(64, 9.0)) << a << ", " << b;
        }
    }
}

TEST(WindowStats, FollowTheirStartValuesAndStrictComparisons) {
    const double smallest_normal = 2.2250738585072014e-308;
    const struct {
        std::vector<double> v;
        double min, max;
    } cases[] = {
        {{}, DBL_MAX, smallest_normal},
        {{0.0, 0.0}, 0.0, smallest_normal},
        {{-5.0, -1.0}, -5.0, smallest_normal},
        {{kNaN, 2.0, kNaN}, 2.0, 2.0},
        {{kNaN}, DBL_MAX, smallest_normal},
        {{kInf, kInf}, DBL_MAX, kInf},
        {{3.0, -kInf, 1e300}, -kInf, 1e300},
    };
    for (const auto& c : cases) {
        std::vector<double> v = c.v;
        const int n = static_cast<int>(v.size());
        EXPECT_EQ(::min(v.data(), n), c.min);
        EXPECT_EQ(::max(v.data(), n), c.max);
    }
    // -0.0 is not smaller than 0.0: the first of two zeros stays.
    std::vector<double> zeros{0.0, -0.0};
    EXPECT_FALSE(std::signbit(::min(zeros.data(), 2)));
    std::vector<double> negative_first{-0.0, 0.0};
    EXPECT_TRUE(std::signbit(::min(negative_first.data(), 2)));
    std::vector<double> v{1.0};
    EXPECT_EQ(::min(v.data(), -4), DBL_MAX);
}

TEST(WindowStats, MeanAddsInOrderFromZero) {
    // Added in order, 1e16 swallows the 1; any other order would give 1/3.
    std::vector<double> v{1e16, 1.0, -1e16};
    EXPECT_EQ(::mean(v.data(), 3), 0.0);
    // The sum starts at +0.0, so zeros of either sign add up to +0.0.
    std::vector<double> zeros{-0.0, -0.0};
    EXPECT_FALSE(std::signbit(::mean(zeros.data(), 2)));
    EXPECT_TRUE(std::isnan(::mean(v.data(), 0)));
}

namespace {

// Operators 0..4 are the plain ones in their enumeration's order, 5 the
// Laplacian.
void run_operator(int which, const std::vector<double>& img, int x, int y, double* res,
                  vorn::WorkHook* watch) {
    if (which < 5) {
        vorn::plain_filters::filter(static_cast<Operator>(which), img.data(), x, y, res, watch);
    } else {
        vorn::laplacian::filter(img.data(), x, y, res, watch);
    }
}

struct WatchedRun {
    std::vector<double> res;
    bool nan_found;
    int ticks;
};

// Through a watch that counts its ticks and asks for NaN.
WatchedRun run_watched(int which, const std::vector<double>& img, int x, int y) {
    WatchedRun out{std::vector<double>(img.size(), -7.0), false, 0};
    vorn::WorkHook watch;
    watch.call = [](void* ticks) { ++*static_cast<int*>(ticks); };
    watch.data = &out.ticks;
    watch.find_nan = true;
    run_operator(which, img, x, y, out.res.data(), &watch);
    out.nan_found = watch.nan_found;
    return out;
}

}  // namespace

TEST(NeighbourhoodFilters, AWatchFindsNaNAtEveryPixelAndTicksOnceAColumn) {
    const int extents[][2] = {{3, 3}, {5, 6}, {2, 7}, {7, 1}, {4, 9}, {6, 2}};
    for (const auto& e : extents) {
        const int x = e[0], y = e[1];
        std::vector<double> img(static_cast<size_t>(x) * y);
        for (size_t i = 0; i < img.size(); ++i) img[i] = i % 3 == 0 ? -0.0 : (i % 3 == 1 ? kInf : 2.5);
        for (int which = 0; which < 6; ++which) {
            const WatchedRun clean = run_watched(which, img, x, y);
            EXPECT_FALSE(clean.nan_found) << which << ": " << x << " x " << y;
            EXPECT_EQ(clean.ticks, x > 2 ? x - 2 : 0);
            std::vector<double> unwatched(img.size(), -7.0);
            run_operator(which, img, x, y, unwatched.data(), nullptr);
            EXPECT_TRUE(same_bits(clean.res, unwatched));
            for (size_t at = 0; at < img.size(); ++at) {
                std::vector<double> holed = img;
                holed[at] = kNaN;
                EXPECT_TRUE(run_watched(which, holed, x, y).nan_found)
                    << which << ": " << x << " x " << y << " at " << at;
            }
        }
    }
}
