// The R API's equalization core: the binning of a range, whose rounded
// ratio decides only away from a level's edge, and the tables of its two
// rules; and the linear map where its widths overflow.
#include "core/exact_fp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "intensity/level_equalize.h"
#include "intensity/linear_map.h"

namespace {

// Ranges of every scale, those whose width or its reciprocal overflows
// included.
std::vector<std::pair<double, double>> test_ranges() {
    std::vector<std::pair<double, double>> ranges = {
        {0.0, 1.0}, {0.1, 0.9}, {-1.0, 1.0}, {10.0, 520.0}, {1.0, 1.0 + 1e-12}, {-1e308, 1e308},
        {0.0, 5e-324}, {-5e-324, 5e-324}, {-1.7976931348623157e308, 1.7976931348623157e308}, {1e-310, 3e-310}};
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> exponent(-300, 300), unit(-1, 1);
    for (int i = 0; i < 40; ++i) {
        const double scale = std::pow(10.0, exponent(rng));
        double a = unit(rng) * scale, b = unit(rng) * scale;
        if (a == b) continue;
        ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
    return ranges;
}

}  // namespace

// Levels grow with the value, the bounds are levels 0 and 255, and every
// edge lo + k / 256 * (hi - lo), rounded, lies within one double of a
// change of level: a fast path that decided near an edge would break one.
TEST(LevelEqualize, RangeLevelsAreMonotoneAndChangeAtTheEdges) {
    for (const auto& [lo, hi] : test_ranges()) {
        const vorn::LevelBinning binning = vorn::LevelBinning::range(lo, hi);
        EXPECT_EQ(binning.level(lo), 0);
        EXPECT_EQ(binning.level(hi), 255);
        EXPECT_EQ(binning.level(std::nextafter(lo, -HUGE_VAL)), -1);
        EXPECT_EQ(binning.level(std::nextafter(hi, HUGE_VAL)), -1);
        std::vector<double> values;
        const bool wide = !std::isfinite(hi - lo);
        for (int k = 1; k < 256; ++k) {
            const double edge = wide ? 2 * (lo / 2 + k / 256.0 * (hi / 2 - lo / 2)) : lo + k / 256.0 * (hi - lo);
            for (double v : {std::nextafter(edge, -HUGE_VAL), edge, std::nextafter(edge, HUGE_VAL)}) {
                if (v >= lo && v <= hi) values.push_back(v);
            }
        }
        std::sort(values.begin(), values.end());
        int last = 0;
        for (double v : values) {
            const int level = binning.level(v);
            ASSERT_GE(level, last) << v << " in [" << lo << ", " << hi << "]";
            last = level;
        }
        // Away from the edges, the middle of level k is in level k.
        if (((hi - lo) / std::max(std::fabs(lo), std::fabs(hi)) > 1e-10 && hi - lo > 1e-290) || wide) {
            for (int k = 0; k < 256; ++k) {
                const double middle = wide ? 2 * (lo / 2 + (k + 0.5) / 256.0 * (hi / 2 - lo / 2))
                                           : lo + (k + 0.5) / 256.0 * (hi - lo);
                ASSERT_EQ(binning.level(middle), k) << middle << " in [" << lo << ", " << hi << "]";
            }
        }
        for (int k = 0; k < 255; ++k) EXPECT_TRUE(std::isfinite(binning.value(k)));
        EXPECT_EQ(binning.value(0), lo);
        EXPECT_EQ(binning.value(255), hi);
    }
}

TEST(LevelEqualize, TablesOfBothRules) {
    std::vector<std::int64_t> levels(256, 0);
    int table[256];
    // One level: "cdf" keeps it, "below" makes it 0.
    levels[17] = 6;
    vorn::level_table(levels.data(), 6, vorn::EqualizeRule::cdf, table);
    EXPECT_EQ(table[17], 17);
    vorn::level_table(levels.data(), 6, vorn::EqualizeRule::below, table);
    EXPECT_EQ(table[17], 0);
    // 5 x 2, 9 x 1, 12 x 5: (1 / 6) * 255 = 42.5 goes to 42, the top to 255.
    levels.assign(256, 0);
    levels[5] = 2;
    levels[9] = 1;
    levels[12] = 5;
    vorn::level_table(levels.data(), 8, vorn::EqualizeRule::cdf, table);
    EXPECT_EQ(table[5], 0);
    EXPECT_EQ(table[9], 42);
    EXPECT_EQ(table[12], 255);
    vorn::level_table(levels.data(), 8, vorn::EqualizeRule::below, table);
    EXPECT_EQ(table[5], 0);
    EXPECT_EQ(table[9], 64);
    EXPECT_EQ(table[12], 96);
}

TEST(LevelEqualize, HistogramsOfPiecesGiveTheWholeResult) {
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<double> values(5000), whole(5000), pieces(5000);
    for (double& v : values) v = level(rng);
    values[7] = NAN;
    const vorn::LevelBinning binning = vorn::LevelBinning::whole_levels();
    for (const vorn::EqualizeRule rule : {vorn::EqualizeRule::cdf, vorn::EqualizeRule::below}) {
        const vorn::LevelEqualizeResult done = vorn::equalize_levels(binning, rule, values.data(), whole.data(), 5000);
        EXPECT_EQ(done.present, 4999);
        EXPECT_EQ(done.stray, 0);
        std::vector<std::int64_t> histogram(vorn::kLevelBins, 0);
        for (int start = 0; start < 5000; start += 1000) {
            vorn::count_levels(binning, values.data() + start, 1000, histogram.data());
        }
        EXPECT_EQ(histogram[vorn::kMissingSlot], 1);
        for (int start = 0; start < 5000; start += 1000) {
            ASSERT_TRUE(vorn::equalize_with_histogram(binning, rule, histogram.data(), values.data() + start,
                                                      pieces.data() + start, 1000));
        }
        EXPECT_TRUE(std::isnan(pieces[7]));
        pieces[7] = whole[7] = 0;
        EXPECT_EQ(pieces, whole);
    }
    // A value that is no whole level is refused.
    std::vector<std::int64_t> histogram(vorn::kLevelBins, 0);
    const double half[] = {1.0, 2.5};
    vorn::count_levels(binning, half, 2, histogram.data());
    EXPECT_EQ(histogram[vorn::kStraySlot], 1);
    double out[2];
    EXPECT_FALSE(vorn::equalize_with_histogram(binning, vorn::EqualizeRule::cdf, histogram.data(), half, out, 2));
}

TEST(LinearMap, FiniteValuesStayFiniteWhereWidthsOverflow) {
    struct Case {
        double from[2], to[2];
    };
    const Case cases[] = {{{-1e308, 1e308}, {0, 1}},   {{0, 5e-324}, {0, 1}},         {{0, 1}, {-1e308, 1e308}},
                          {{1e308, -1e308}, {1, 0}},   {{0, 1e300}, {0, 1e-300}},     {{-1e308, 0}, {0, 1}},
                          {{-5e-324, 5e-324}, {-1e308, 1e308}}};
    const double values[] = {-1e308, -1.0, -5e-324, 0.0, 5e-324, 0.5, 1.0, 1e300, 1e308};
    for (const Case& c : cases) {
        double out[9];
        vorn::linear_map(values, out, 9, c.from[0], c.from[1], c.to[0], c.to[1], -HUGE_VAL, HUGE_VAL);
        for (int i = 0; i < 9; ++i) EXPECT_FALSE(std::isnan(out[i])) << values[i];
        // The bounds map onto the bounds.
        double ends[2];
        vorn::linear_map(c.from, ends, 2, c.from[0], c.from[1], c.to[0], c.to[1], -HUGE_VAL, HUGE_VAL);
        EXPECT_EQ(ends[0], c.to[0]);
        EXPECT_EQ(ends[1], c.to[1]);
    }
}
