// The core of the 3 x 3 operators and the Sobel kernels (the .C entry
// points are in plain_filters.h).
#ifndef VORN_WINDOW_PLAIN_OPERATORS_H
#define VORN_WINDOW_PLAIN_OPERATORS_H

#include <cstdint>

#include "core/isa.h"
#include "core/work_hook.h"

// For the entry points, the R functions, the native tests and benchmarks:
// each operator through its plain one-pixel reference loop, or through the
// lanes of one instruction set.
namespace vorn::plain_filters {

enum class Operator { mean, min, max, sobel_v, sobel_h };

void reference(Operator op, const double* img, int x, int y, double* res);

// False, writing nothing, if the processor cannot run `isa`.
bool run(Operator op, const double* img, int x, int y, double* res, vorn::Isa isa);

// The operator as both the entry points and the R functions run it: the best
// instruction set, and with a watch (or none) that ticks once a column and,
// where asked, records whether the image holds a NaN.
void filter(Operator op, const double* img, int x, int y, double* res, vorn::WorkHook* watch);

// filter() without its frame: only columns 1 .. x - 2, rows 1 .. y - 2 of
// res are written, so that neighbouring column blocks of one image (x the
// block's columns and one on each side) can be computed at once, each
// pixel as filter() computes it. `y` is the column stride too.
void interior(Operator op, const double* img, std::int64_t x, std::int64_t y, double* res, vorn::WorkHook* watch);

}  // namespace vorn::plain_filters

#endif
