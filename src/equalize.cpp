// Histogram equalization through the cumulative histogram.
//
// A level maps to the share of pixels strictly darker than it, scaled to
// 255: table[i] = rint((S(i) * 255.0) * (1.0 / N)), with S(i) the count of
// the levels below i. Multiplying by the reciprocal (not dividing by N) and
// rint's halves-to-even are part of the result: 98 pixels half at 0, half
// at 1 give 127, not 128.
//
// Levels outside 0..255 never index the histogram or the table: -3 counts
// as level 0, 300 or +Inf as level 255. NaN has no level: it is left out of
// the histogram and comes out as NaN. N stays the number of pixels.
//
// The pointer checks of equalize() are assertions whose reports name this
// file and their lines (32 to 35): the entry point therefore comes first.
#include "core/exact_fp.h"
#include "equalize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/console.h"
#include "core/active_assert.h"

// No exception may reach R's frames: a failure (exhausted memory, say) is
// reported on the console, and res keeps what it held, since it is written
// only once the result is complete. unique_ptr frees both matrices on
// either path.
extern "C" void equalize(double* img, int* x, int* y, double* res) {
    assert(img);
    assert(x);
    assert(y);
    assert(res);
    try {
        std::unique_ptr<Matrix_vorn> image(mapRtoC(img, *x, *y));
        std::unique_ptr<Matrix_vorn> result(computeEqualization(*image));
        mapCtoR(*result, res);
        image.reset();
        result.reset();
    } catch (...) {
        Rcerr << "in equalize::equalize()" << std::endl;
    }
}

Matrix_vorn* computeEqualization(Matrix_vorn& image) {
    const int columns = image.columns;
    const int rows = image.rows;

    vorn::Equalization equalization;
    for (int c = 0; c < columns; ++c) equalization.count(image[c].data(), rows);

    std::unique_ptr<Matrix_vorn> result(new Matrix_vorn(0, rows));
    // Without pixels the scale would be infinite; there is nothing to map.
    if (columns <= 0 || rows <= 0) {
        result->resize(columns, rows);
        return result.release();
    }
    // N, the pixel count, widened so that no extent product overflows.
    equalization.build_table(static_cast<std::int64_t>(columns) * rows);

    // The result's columns are built value by value rather than zero-filled
    // and then overwritten: the same matrix, one pass over fresh storage.
    result->m->reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const double* from = image[c].data();
        result->m->emplace_back();
        Matrix_vorn::Column& to = result->m->back();
        to.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) to.push_back(equalization.level(from[r]));
    }
    result->columns = columns;
    return result.release();
}
