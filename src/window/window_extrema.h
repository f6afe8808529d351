// The minimum and maximum over a size x size window, for any odd size, on a
// band padded by pad_band() with a halo of (size - 1) / 2: the result has the
// band's rows x cols pixels, every one computed.
//
// The order is exact and total: -Inf and +Inf take part as values, and -0.0
// counts as smaller than +0.0, so the maximum of {-0.0, +0.0} is +0.0 and the
// minimum -0.0 whatever their places. Without na_rm any NaN in the window
// gives a NaN (one of the window's, so R's NA stays NA where it is the only
// one); with na_rm NaN is left out, and a window of NaN only gives NaN.
// With centre false the pixel itself is left out (size 1 then leaves nothing:
// NaN everywhere).
#ifndef VORN_WINDOW_EXTREMA_H
#define VORN_WINDOW_EXTREMA_H

#include <cstdint>

#include "window/window_kernel.h"

namespace vorn {

enum class Extremum { minimum, maximum };

// Size 3 folds three cells down each column once and each window from
// those of its left and right columns; larger sizes run separable passes
// (blocks of prefix and suffix extrema) at about the same cost per pixel for
// every size. Scratch: about three padded bands.
// Throws std::invalid_argument for a bad size or negative extents.
void window_extremum(Extremum which, const double* padded, std::int64_t rows, std::int64_t cols,
                     const WindowOptions& options, double* result, const WorkHook& tick = {});

// The definition: every window visited cell by cell.
void window_extremum_reference(Extremum which, const double* padded, std::int64_t rows,
                               std::int64_t cols, const WindowOptions& options, double* result);

}  // namespace vorn

#endif
