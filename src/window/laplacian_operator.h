// The core of the four-neighbour Laplacian (the .C entry point is in
// laplacian.h).
#ifndef VORN_WINDOW_LAPLACIAN_OPERATOR_H
#define VORN_WINDOW_LAPLACIAN_OPERATOR_H

#include <cstdint>

#include "core/isa.h"
#include "core/work_hook.h"

// For the native tests and benchmarks.
namespace vorn::laplacian {

// The plain one-pixel loop.
void reference(const double* img, int x, int y, double* res);

// Through the lanes of one instruction set; false, writing nothing, if the
// processor cannot run it.
bool run(const double* img, int x, int y, double* res, vorn::Isa isa);

// The operator as both the entry point and the R function run it: the best
// instruction set, and with a watch (or none) that ticks once a column and,
// where asked, records whether the image holds a NaN.
void filter(const double* img, int x, int y, double* res, vorn::WorkHook* watch);

// filter() without its frame, as plain_filters::interior().
void interior(const double* img, std::int64_t x, std::int64_t y, double* res, vorn::WorkHook* watch);

}  // namespace vorn::laplacian

#endif
