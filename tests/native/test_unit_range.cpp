// stretch() and normalize() count their elements in the contract's 32-bit
// arithmetic: extents whose product wraps to <= 0 do nothing (the sanitizer
// build shows that nothing is touched past the tiny buffers).
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

// The level conversions in place, halves to even, -0 kept, and NaN made what
// R makes of it: round() gives R's NA or R's NaN, the division keeps the
// payload, quiet; the hook runs between chunks as for the others.
TEST(UnitRange, LevelConversionsKeepNaNBitsAndRoundHalvesToEven) {
    double na;
    const std::uint64_t na_bits = 0x7FF00000000007A2ULL;  // R's NA_real_
    const std::uint64_t quiet_na_bits = na_bits | 0x0008000000000000ULL;
    std::memcpy(&na, &na_bits, sizeof na);
    double quiet_na;  // and negative, which R still tells as NA
    const std::uint64_t negative_quiet_na_bits = quiet_na_bits | 0x8000000000000000ULL;
    std::memcpy(&quiet_na, &negative_quiet_na_bits, sizeof quiet_na);
    std::vector<double> v = {na, quiet_na, -std::numeric_limits<double>::quiet_NaN(), -0.0, -1e-300, 0.5 / 255, 1.5 / 255, 2.5 / 255, 1.0, 2.0, 0.5,
                             std::numeric_limits<double>::infinity()};
    vorn::unit_to_levels(v.data(), v.data(), static_cast<std::int64_t>(v.size()));
    std::uint64_t bits;
    for (int i : {0, 1}) {
        std::memcpy(&bits, &v[i], sizeof bits);
        EXPECT_EQ(bits, na_bits) << i;
    }
    std::memcpy(&bits, &v[2], sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ULL);
    EXPECT_TRUE(std::signbit(v[3]));
    EXPECT_FALSE(std::signbit(v[4]));
    EXPECT_EQ(std::vector<double>(v.begin() + 3, v.end()),
              (std::vector<double>{0.0, 0.0, 0.0, 2.0, 2.0, 255.0, 255.0, 128.0, 255.0}));
    std::vector<double> levels = {na, 255.0, 51.0, -0.0};
    vorn::levels_to_unit(levels.data(), levels.data(), 4);
    std::memcpy(&bits, &levels[0], sizeof bits);
    EXPECT_EQ(bits, quiet_na_bits);
    EXPECT_EQ(levels[1], 1.0);
    EXPECT_EQ(levels[2], 51.0 / 255.0);
    EXPECT_TRUE(std::signbit(levels[3]));

    std::vector<double> img(vorn::kWorkChunk + 1, 0.5);
    std::vector<double> out(img.size(), -7.0);
    vorn::WorkHook stop{[](void*) { throw std::runtime_error("stop"); }, nullptr};
    EXPECT_THROW(vorn::unit_to_levels(img.data(), out.data(), static_cast<std::int64_t>(img.size()), stop),
                 std::runtime_error);
    EXPECT_EQ(out[vorn::kWorkChunk - 1], 128.0);
    EXPECT_EQ(out[vorn::kWorkChunk], -7.0);
}
