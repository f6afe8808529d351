/*
 * Checks how an image band is padded by a halo, and how the frame of a result is filled, against
 * cells written out by hand or derived from index rules. Most tests go through `pad`, which sizes
 * a buffer with padded_size and has pad_band fill it from the same extents, so a size that
 * disagrees with the fill shows in the comparison. Bands and buffers are column-major: padded cell
 * (i, j) lies at j * (rows + 2 * h) + i. The tests share no state and may run in any order.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "window/border.h"
#include "window_test_data.h"

using vorn::Border;
using window_test::kNaN;

namespace {

std::vector<double> pad(const std::vector<double>& band, std::int64_t rows, std::int64_t cols,
                        std::int64_t h, Border mode, double value = 0.0) {
    // No test expects -123, so a cell that pad_band leaves unwritten fails the comparison.
    std::vector<double> out(vorn::padded_size(rows, cols, h), -123.0);
    vorn::pad_band(band.data(), rows, cols, h, mode, value, out.data());
    return out;
}

}  // namespace

TEST(PadBand, FillsTheHaloAsEachModeSays) {
    // A 2 x 3 band (columns 1 2 | 3 4 | 5 6) with a halo of 2: 6 x 7 cells,
    // listed column by column. A halo of 2 tells reflect from replicate.
    const std::vector<double> band = {1, 2, 3, 4, 5, 6};
    // Reflection repeats the edge cell: the column 1 2 pads to 2 1 1 2 2 1, and the padded columns
    // come from band columns 2 1 1 2 3 3 2. Constant and frame must fill alike here.
    const struct {
        Border mode;
        std::vector<double> want;
    } cases[] = {
        {Border::replicate, {1, 1, 1, 2, 2, 2,  1, 1, 1, 2, 2, 2,  1, 1, 1, 2, 2, 2,  3, 3, 3, 4, 4, 4,
                             5, 5, 5, 6, 6, 6,  5, 5, 5, 6, 6, 6,  5, 5, 5, 6, 6, 6}},
        {Border::reflect,   {4, 3, 3, 4, 4, 3,  2, 1, 1, 2, 2, 1,  2, 1, 1, 2, 2, 1,  4, 3, 3, 4, 4, 3,
                             6, 5, 5, 6, 6, 5,  6, 5, 5, 6, 6, 5,  4, 3, 3, 4, 4, 3}},
        {Border::constant,  {9, 9, 9, 9, 9, 9,  9, 9, 9, 9, 9, 9,  9, 9, 1, 2, 9, 9,  9, 9, 3, 4, 9, 9,
                             9, 9, 5, 6, 9, 9,  9, 9, 9, 9, 9, 9,  9, 9, 9, 9, 9, 9}},
        {Border::frame,     {9, 9, 9, 9, 9, 9,  9, 9, 9, 9, 9, 9,  9, 9, 1, 2, 9, 9,  9, 9, 3, 4, 9, 9,
                             9, 9, 5, 6, 9, 9,  9, 9, 9, 9, 9, 9,  9, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad(band, 2, 3, 2, c.mode, 9.0), c.want) << static_cast<int>(c.mode);
    }
}

TEST(PadBand, ReflectsAgainWhereTheHaloIsWiderThanTheBand) {
    const std::vector<double> band = {1, 2, 3};  // one column
    // The padded buffer is 3 + 2 * 4 = 11 high and 1 + 2 * 4 = 9 wide, so column c starts at 11 *
    // c. Going up from the band, the halo reads 1 2 3 and then turns back to 3.
    const std::vector<double> once = pad(band, 3, 1, 4, Border::reflect);
    const std::vector<double> column(once.begin(), once.begin() + 11);
    EXPECT_EQ(column, (std::vector<double>{3, 3, 2, 1, 1, 2, 3, 3, 2, 1, 1}));
    // The band's only column is every padded column too.
    for (int c = 1; c < 9; ++c) {
        EXPECT_TRUE(std::equal(column.begin(), column.end(), once.begin() + 11 * c)) << c;
    }
    const std::vector<double> nearest = pad(band, 3, 1, 4, Border::replicate);
    EXPECT_EQ(std::vector<double>(nearest.begin(), nearest.begin() + 11),
              (std::vector<double>{1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3}));
    // Far out: the band in place, mirrored about its upper edge, period 6.
    const std::int64_t h = 13, n = 3 + 2 * h;
    const std::vector<double> far = pad(band, 3, 1, h, Border::reflect);
    EXPECT_EQ(std::vector<double>(far.begin() + h, far.begin() + h + 3), band);
    for (std::int64_t k = 0; k < h; ++k) EXPECT_EQ(far[h - 1 - k], far[h + k]) << k;
    for (std::int64_t k = 0; k + 6 < n; ++k) EXPECT_EQ(far[k], far[k + 6]) << k;
}

TEST(PadBand, NaPaddingKeepsTheNaItIsGiven) {
    std::uint64_t na_bits = 0x7FF00000000007A2ULL;  // R's NA_real_
    double na;
    std::memcpy(&na, &na_bits, sizeof na);
    const std::vector<double> band = {1, 2, 3, 4};
    const std::vector<double> with_na = pad(band, 2, 2, 1, Border::na, na);
    const std::vector<double> with_number = pad(band, 2, 2, 1, Border::na, 5.0);
    for (std::size_t k = 0; k < with_na.size(); ++k) {
        // The padded buffer is 4 x 4 and these four cells are its middle. Cell 9 is column 2, row
        // 1, which is band[(2 - 1) * 2 + (1 - 1)] = band[2] = 3.
        const bool inside = k == 5 || k == 6 || k == 9 || k == 10;
        if (inside) {
            EXPECT_EQ(with_na[k], band[(k / 4 - 1) * 2 + (k % 4 - 1)]) << k;
            continue;
        }
        // NaN compares unequal to itself, and only the bits tell NA from another NaN. Given an
        // ordinary number such as 5.0, this mode must still pad with a NaN.
        EXPECT_EQ(std::memcmp(&with_na[k], &na, sizeof na), 0) << k;
        EXPECT_TRUE(std::isnan(with_number[k])) << k;
    }
}

TEST(PadBand, AnEmptyBandGivesAnAllPaddingBuffer) {
    const std::vector<double> none;
    for (Border mode : {Border::replicate, Border::reflect, Border::na}) {
        const std::vector<double> out = pad(none, 0, 3, 1, mode, 2.0);
        // No rows, three columns and a halo of 1 give 2 x 5 = 10 cells. There is no band cell to
        // copy, so these modes must yield NaN and ignore the 2.0; constant still uses its value.
        ASSERT_EQ(out.size(), 10u);
        for (double v : out) EXPECT_TRUE(std::isnan(v)) << static_cast<int>(mode);
    }
    EXPECT_EQ(pad(none, 3, 0, 1, Border::constant, 2.0), std::vector<double>(10, 2.0));
}

TEST(FillFrame, SetsThePixelsCloserThanTheHaloToAnEdge) {
    // 5 x 6 with a halo of 2 keeps one row of two pixels, 3 x 7 is all frame because 2 * 2 exceeds
    // its rows, and a halo of 0 changes nothing.
    const struct {
        std::int64_t rows, cols, h;
    } cases[] = {{5, 6, 2}, {4, 5, 1}, {3, 7, 2}, {6, 6, 0}, {1, 1, 1}};
    for (const auto& c : cases) {
        std::vector<double> res(static_cast<std::size_t>(c.rows * c.cols), 1.0);
        vorn::fill_frame(res.data(), c.rows, c.cols, c.h, -2.0);
        for (std::int64_t j = 0; j < c.cols; ++j) {
            for (std::int64_t i = 0; i < c.rows; ++i) {
                const bool frame = i < c.h || i >= c.rows - c.h || j < c.h || j >= c.cols - c.h;
                EXPECT_EQ(res[j * c.rows + i], frame ? -2.0 : 1.0)
                    << c.rows << "x" << c.cols << " h " << c.h << " at " << i << "," << j;
            }
        }
    }
}

TEST(BorderArguments, BadSizesAndExtentsThrow) {
    EXPECT_EQ(vorn::window_halo(1), 0);
    EXPECT_EQ(vorn::window_halo(51), 25);
    for (std::int64_t size : {0, 2, 4, -1, -3}) EXPECT_THROW(vorn::window_halo(size), std::invalid_argument) << size;
    EXPECT_THROW(vorn::padded_size(-1, 3, 1), std::invalid_argument);
    EXPECT_THROW(vorn::padded_size(3, 3, -1), std::invalid_argument);
    // The extent 3 + 2 * big still fits in 64 bits, but the product of two such extents does not,
    // so the multiplication needs its own check. Meaningless arguments throw invalid_argument,
    // sizes too large throw length_error.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 4;
    EXPECT_THROW(vorn::padded_size(big, big, 1), std::length_error);
    EXPECT_THROW(vorn::padded_size(3, 3, big), std::length_error);
    EXPECT_EQ(vorn::padded_size(2, 3, 2), 42u);
}
