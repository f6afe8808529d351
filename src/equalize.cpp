// Histogram equalization through the cumulative histogram.
//
// A level maps to the share of pixels strictly darker than it, scaled to
// 255: table[i] = rint((S(i) * 255.0) * (1.0 / N)), with S(i) the count of
// the levels below i. Multiplying by the reciprocal (not dividing by N) and
// rint's halves-to-even are part of the result: 98 pixels half at 0, half
// at 1 give 127, not 128.
//
// Levels outside 0..255 never index the histogram or the table: a value is
// rounded with rint and saturated to 0..255, so -3 counts as level 0 and
// 300 or +Inf as level 255. NaN has no level: it is left out of the
// histogram and comes out as NaN. N stays the number of pixels.
//
// The pointer checks of equalize() are assertions whose reports name this
// file and their lines (32 to 35): the entry point therefore comes first.
#include "exact_fp.h"
#include "equalize.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "active_assert.h"

namespace {
int level_of(double v);
}

extern "C" void equalize(double* img, int* x, int* y, double* res) {
    // One check per pointer, in parameter order, before anything else.
    assert(img);
    assert(x);
    assert(y);
    assert(res);
    Matrix_vorn* image = mapRtoC(img, *x, *y);
    Matrix_vorn* result = computeEqualization(*image);
    mapCtoR(*result, res);
    delete image;
    delete result;
}

namespace {

const int kLevels = 256;
// NaN is counted in a bin of its own past the 256 levels, which the table
// maps to NaN; it never takes part in the cumulative sums.
const int kNaNBin = kLevels;

// rint in the default rounding mode for values inside [0, 255]: adding and
// subtracting 1.5 * 2^52 rounds to an integer, halves to even, without a
// library call per pixel.
inline double round_half_even(double v) {
    const double shift = 6755399441055744.0;
    return (v + shift) - shift;
}

// Saturating first is exact: rint of anything up to 0 is at most 0, and of
// anything from 255 up at least 255. The comparisons are false for NaN.
inline int level_of(double v) {
    if (v != v) return kNaNBin;
    const double clamped = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
    return static_cast<int>(round_half_even(clamped));
}

}  // namespace

Matrix_vorn* computeEqualization(Matrix_vorn& image) {
    const int columns = image.columns;
    const int rows = image.rows;

    std::array<int64_t, kLevels + 1> histogram{};
    for (int c = 0; c < columns; ++c) {
        const double* col = image[c].data();
        for (int r = 0; r < rows; ++r) ++histogram[level_of(col[r])];
    }

    Matrix_vorn* result = new Matrix_vorn(0, rows);
    // Without pixels the scale would be infinite; there is nothing to map.
    if (columns <= 0 || rows <= 0) {
        result->resize(columns, rows);
        return result;
    }

    // N as the contract has it, the pixel count, widened so that no extent
    // product overflows.
    const int64_t n = static_cast<int64_t>(columns) * rows;
    const double scale = 1.0 / static_cast<double>(n);
    std::array<double, kLevels + 1> table{};
    int64_t darker = 0;
    for (int i = 0; i < kLevels; ++i) {
        table[i] = static_cast<double>(static_cast<int>(
            std::rint((static_cast<double>(darker) * 255.0) * scale)));
        darker += histogram[i];
    }
    table[kNaNBin] = std::numeric_limits<double>::quiet_NaN();

    // The result's columns are built value by value rather than zero-filled
    // and then overwritten: the same matrix, one pass over fresh storage.
    result->m->reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const double* from = image[c].data();
        result->m->emplace_back();
        Matrix_vorn::Column& to = result->m->back();
        to.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) to.push_back(table[level_of(from[r])]);
    }
    result->columns = columns;
    return result;
}
