// The neighbourhood operators as the R functions define them: every pixel
// of a band computed through a border mode (see border.h), and NaN in a
// window giving NaN unless the operator leaves it out.
//
// The mean, minimum and maximum run their cores in tiles on the library's
// threads (core/threads.h), each tile on a strip of the padded band sized
// by the tile and the window. The median runs in column blocks on the
// library's threads, on the band where it lies and through small strips of
// the padded band at its edges (window_median.h).
// The fixed kernels run on the band itself, where it lies, in column blocks
// on the library's threads (core/threads.h), and only their frame through
// small strips of the padded band; small bands are padded whole.
// Either way every pixel reads the same values in the same order, so the
// results are the same bits. The frame mode runs the cores on the band
// itself, as the native entry points do, and then sets the result's border
// to the mode's value: with the entry points' value (1 for the median, 0
// for the others) that is their result, bit for bit, wherever their
// arithmetic and ours agree.
//
// Scratch lives in owning containers, so a tick that throws leaks nothing.
// Failures throw: std::invalid_argument for a bad size, std::length_error
// for a padded band beyond what the cores can index, std::bad_alloc.
#ifndef VORN_WINDOW_OPERATORS_H
#define VORN_WINDOW_OPERATORS_H

#include <cstdint>

#include "window/border.h"
#include "window/window_kernel.h"

namespace vorn {

// `median` is the middle value; `upper_median` the native entry point's
// position, one above it.
enum class WindowStat { mean, minimum, maximum, median, upper_median };

// The fixed kernels: the Laplacian and the Sobel pair (3 x 3), the 5 x 5 smoothing.
enum class WindowKernel { laplacian, sobel_v, sobel_h, smooth5 };

// The halo that a kernel reads: 1, or 2 for smooth5.
std::int64_t kernel_halo(WindowKernel kernel);

// Mean, minimum and maximum take any odd size and the centre and NaN
// options of window_kernel.h. The medians take odd sizes of at least 3 and
// always their centre. A window with NaN gives its first NaN (row by row)
// unless na_rm, which takes the n values present; a window of NaN only
// gives its first NaN.
// - median: the middle of the n sorted values, -0.0 sorted before +0.0;
//   for an even n (only with na_rm) the mean of the two middle values.
// - upper_median: the value at position (n + 1) / 2 (from 0, at most n - 1)
//   of the values sorted by the entry point's own sort: with n = size^2 the
//   median entry point's result, which zero included.
// `value` is the constant of the constant and frame modes and the NaN of
// the na mode.
void window_stat(WindowStat stat, const double* band, std::int64_t rows, std::int64_t cols,
                 const WindowOptions& options, Border mode, double value, double* result,
                 const WorkHook& tick = {});

// A kernel's signed response at every pixel; a NaN spreads to the pixels
// whose kernel reads it with a weight other than 0, and a NaN pixel keeps its
// own NaN (but for the frame of the frame mode, which gets `value`).
void window_kernel(WindowKernel kernel, const double* band, std::int64_t rows, std::int64_t cols,
                   Border mode, double value, double* result, const WorkHook& tick = {});

}  // namespace vorn

#endif
