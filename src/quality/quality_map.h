// The universal quality index as R users expect it: every position of a
// B x B window, flat windows scored by the rule of the index's authors, and
// windows with missing or infinite values left out. Window sums formed in
// blocks make the cost per pixel independent of B, and each window's sums
// hold the rounding of its own values only.
#ifndef VORN_QUALITY_MAP_H
#define VORN_QUALITY_MAP_H

#include <cstdint>

#include "core/isa.h"
#include "core/work_hook.h"

namespace vorn {
namespace quality {

struct Summary {
    double sum = 0.0;          // of the local indices of the windows used
    std::int64_t windows = 0;  // windows without a non-finite value in either image
};

// The local indices of images a and b of `rows` x `columns` doubles in R's
// column-major order, for every window position: (rows - B + 1) x
// (columns - B + 1) of them, 2 <= B <= min(rows, columns). A window is flat
// when all its values are equal, found exactly by counting unequal
// neighbours, not from the rounded variance. When `map` is not null it gets
// every local index, column-major, and `left_out` where a window holds NA,
// NaN or an infinite value. Working storage is O(min(B, columns - B + 1) * rows); `hook` runs once per
// column of window positions and may throw to stop the work. The lanes of
// `isa` (the tests force each) give the same bits; an isa this processor
// lacks computes nothing and reports no window.
Summary local_indices(const double* a, const double* b, int rows, int columns, int B,
                      double* map, double left_out, const WorkHook& hook = WorkHook(),
                      Isa isa = best_isa());

}  // namespace quality
}  // namespace vorn

#endif
