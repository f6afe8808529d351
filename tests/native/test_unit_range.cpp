// stretch() and normalize() count their elements in the contract's 32-bit
// arithmetic: extents whose product wraps to <= 0 do nothing (the sanitizer
// build shows that nothing is touched past the tiny buffers).
#include <climits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "intensity.h"
#include "median_filter.h"
#include "plain_filters.h"
#include "intensity/unit_range.h"

namespace {

struct Extents {
    int first, second;
};

// Products that wrap to 0 or below in 32 bits, or are <= 0 to begin with.
const Extents kNothingToDo[] = {{65536, 65536}, {46341, 46341}, {-65536, -65536}, {INT_MIN, -1},
                                {INT_MAX, 2},   {0, INT_MAX},   {-1, 5},          {3, 0}};

}  // namespace

TEST(UnitRange, ContractCountWrapsLikeThirtyTwoBitArithmetic) {
    EXPECT_EQ(vorn::contract_count(65536, 65536), 0);
    EXPECT_EQ(vorn::contract_count(46341, 46341), -2147479015);
    EXPECT_EQ(vorn::contract_count(65537, 65537), 131073);
    EXPECT_EQ(vorn::contract_count(INT_MIN, -1), INT_MIN);
    EXPECT_EQ(vorn::contract_count(-3, 7), -21);
    EXPECT_EQ(vorn::contract_count(46340, 46340), 2147395600);
}

TEST(UnitRange, WrappedExtentsWriteNothing) {
    for (const Extents& e : kNothingToDo) {
        std::vector<double> img = {0.5, 1.5, -0.5, 0.25};
        std::vector<double> out(4, -7.0);
        double tl = 0, th = 1, sl = 0.25, sh = 0.75;
        int first = e.first, second = e.second;
        stretch(img.data(), &tl, &th, &sl, &sh, &first, &second, out.data());
        EXPECT_EQ(out, std::vector<double>(4, -7.0)) << e.first << " x " << e.second;
        float selector = -1.0f;
        normalize(img.data(), &first, &second, &selector);
        EXPECT_EQ(img, (std::vector<double>{0.5, 1.5, -0.5, 0.25})) << e.first << " x " << e.second;
    }
}

// A product that wraps to a positive count covers exactly that many elements.
TEST(UnitRange, WrappedPositiveCountCoversThatManyElements) {
    const int n = 131073;
    std::vector<double> img(n + 1, 2.0);
    std::vector<double> out(n + 1, -7.0);
    double tl = 0, th = 1, sl = 0.25, sh = 0.75;
    int first = 65537, second = 65537;
    stretch(img.data(), &tl, &th, &sl, &sh, &first, &second, out.data());
    EXPECT_EQ(out[n - 1], 1.0);
    EXPECT_EQ(out[n], -7.0);
    float selector = 0.0f;
    normalize(img.data(), &first, &second, &selector);
    EXPECT_EQ(img[n - 1], 1.0);
    EXPECT_EQ(img[n], 2.0);
}

TEST(UnitRange, CoresReportNaNInputAndStopAtTheHook) {
    std::vector<double> img(2 * vorn::kWorkChunk + 3, 0.5);
    std::vector<double> out(img.size());
    const std::int64_t n = static_cast<std::int64_t>(img.size());
    EXPECT_FALSE(vorn::stretch_values(img.data(), out.data(), n, 0, 1, 0.25, 0.75));
    EXPECT_FALSE(vorn::clip_values(img.data(), out.data(), n, true));
    for (std::int64_t at : {std::int64_t(0), std::int64_t(1), n - 1, vorn::kWorkChunk}) {
        std::vector<double> with_nan = img;
        with_nan[at] = -std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE(vorn::stretch_values(with_nan.data(), out.data(), n, 0, 1, 0.25, 0.75)) << at;
        EXPECT_TRUE(vorn::clip_values(with_nan.data(), out.data(), n, false)) << at;
    }
    // A NaN made from other values (Inf times a zero scale) is no NaN input.
    const double inf[] = {std::numeric_limits<double>::infinity()};
    double res[1];
    EXPECT_FALSE(vorn::stretch_values(inf, res, 1, 0.3, 0.3, 0.25, 0.75));
    EXPECT_NE(res[0], res[0]);

    vorn::WorkHook stop{[](void*) { throw std::runtime_error("stop"); }, nullptr};
    std::vector<double> untouched(img.size(), -7.0);
    EXPECT_THROW(vorn::clip_values(img.data(), untouched.data(), n, true, stop), std::runtime_error);
    EXPECT_EQ(untouched[vorn::kWorkChunk - 1], 0.5);
    EXPECT_EQ(untouched[vorn::kWorkChunk], -7.0);
}
