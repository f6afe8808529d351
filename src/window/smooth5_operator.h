// The 5 x 5 smoothing over flat column-major buffers: the one kernel behind
// the Filter class's smooth5x5 (the entry point and the masks) and the R
// function. Weights 1 4 6 4 1 crossed, over 232.
//
// Sums are formed in a fixed order so that results are reproducible to the
// bit: within a group of equally weighted cells the cells are added in
// column-major order (column i - 2 first, rows ascending within a column),
// the groups in the order of their weights, the centre last.
//
// IEEE arithmetic leaves open which NaN comes out of a sum of two NaNs, and
// compilers order the operands of a sum as they see fit, so two compiled
// paths of one expression can disagree in the NaN they give. The kernel
// therefore settles it: a NaN result is the first NaN among the cells read,
// in the order of the sum (so R's NA stays NA), or the quiet NaN where the
// NaN comes from infinities of opposite signs.
#ifndef VORN_WINDOW_SMOOTH5_OPERATOR_H
#define VORN_WINDOW_SMOOTH5_OPERATOR_H

#include <cstdint>
#include <limits>

#include "core/work_hook.h"

namespace vorn::smooth5 {

// The cells that a value reads, as (column, row) offsets from the centre,
// in the order in which the sum adds them.
constexpr int kReads[21][2] = {
    {-2, -2}, {-2, 2}, {2, -2}, {2, 2},                                      // corners
    {-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1},  // weight 4
    {-1, -1}, {-1, 1}, {1, -1}, {1, 1},                                      // weight 16
    {-1, 0}, {0, -1}, {0, 1}, {1, 0},                                        // weight 24
    {0, 0}};                                                                 // weight 36

// The NaN that a NaN result carries; `at(dc, dr)` returns the input at a
// (column, row) offset from the cell.
template <class At>
double nan_of(At at) {
    for (const auto& cell : kReads) {
        const double v = at(cell[0], cell[1]);
        if (v != v) return v;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Rows 2 .. rows - 3 of one result column from the five input columns
// around it (a = column i - 2 ... e = i + 2), each `rows` long; the other
// rows of `out` are not written. The best instruction set of this processor.
void column(const double* a, const double* b, const double* c, const double* d, const double* e,
            double* out, int rows);

// The whole image, x columns of y rows: every pixel at least 2 from each
// edge smoothed, the frame two pixels wide set to 0 (all of res where x or
// y is below 5). Ticks once a column.
void filter(const double* img, int x, int y, double* res, const WorkHook* hook);

// filter() without its frame: only columns 2 .. x - 3, rows 2 .. y - 3 of
// res are written (nothing where x or y is below 5), each pixel as filter()
// computes it, so that neighbouring column blocks of one image can be
// computed at once. `y` is the column stride too. Ticks once a column.
void interior(const double* img, std::int64_t x, std::int64_t y, double* res, const WorkHook* hook);

}  // namespace vorn::smooth5

#endif
