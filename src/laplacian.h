// The four-neighbour Laplacian.
#ifndef VORN_LAPLACIAN_H
#define VORN_LAPLACIAN_H

#include "core/isa.h"
#include "core/export.h"
#include "core/work_hook.h"

// Clears the frame of the result (columns 0 and x - 1, rows 0 and y - 1),
// then writes p(0,-1) + p(-1,0) + p(1,0) + p(0,1) - 4 p(0,0), left to right,
// at every interior pixel of an image of x columns and y rows (pixel (c, r)
// at c * y + r) into a separate result buffer of the same size.
extern "C" VORN_EXPORT void laplacian(double* img, int* x, int* y, double* res);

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

}  // namespace vorn::laplacian

#endif
