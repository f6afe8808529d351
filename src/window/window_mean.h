// The mean over a size x size window, for any odd size, on a band padded by
// pad_band() with a halo of (size - 1) / 2: the result has the band's
// rows x cols pixels, every one computed.
//
// Without na_rm a NaN in the window gives NaN (from the sum, so R's NA
// mostly stays NA) and the mean divides by the window's cell count; with
// na_rm NaN is left out and the mean divides by the count of values
// present, NaN where there is none. Infinities count as values: +Inf and
// -Inf in one window give NaN, as their sum does. A mean is never -0.0
// (sums start from 0.0).
//
// Size 1 and 3: the values are added one by one to 0.0, row by row from top
// to bottom and left to right within a row, the pixel itself last (or left
// out), then divided: for size 3 with the centre and no NaN exactly the
// 3 x 3 mean filter's interior values, bit for bit.
//
// Size 5 and more: separable block sums (see window_passes.h), no running
// sum that subtracts, so no drift and no cancellation carried from one
// window to the next. Every value passes through fewer than 2 * size
// additions, so with u = 2^-53, n cells in the window and S the sum of their
// magnitudes, |result - exact mean| <= 2 * size * u * S / n + u * |exact mean|
// (to first order in u), as long as no partial sum overflows. Sums that
// overflow the double range may give another infinity or NaN than the
// one-by-one order.
#ifndef VORN_WINDOW_MEAN_H
#define VORN_WINDOW_MEAN_H

#include <cstdint>

#include "window/window_kernel.h"

namespace vorn {

// Scratch: about two padded bands, two more with na_rm. Throws
// std::invalid_argument for a bad size or negative extents.
void window_mean(const double* padded, std::int64_t rows, std::int64_t cols,
                 const WindowOptions& options, double* result, const WorkHook& tick = {});

// The definition: every window added up one by one in the order above,
// whatever its size.
void window_mean_reference(const double* padded, std::int64_t rows, std::int64_t cols,
                           const WindowOptions& options, double* result);

}  // namespace vorn

#endif
