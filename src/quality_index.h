// The universal quality index of two images of the same size, averaged over
// every position of a B x B window. The buffers are read row by row: pixel
// (c, r) of an image of x columns lies at index r * x + c.
#ifndef VORN_QUALITY_INDEX_H
#define VORN_QUALITY_INDEX_H

#include <cstddef>

#include "core/scratch.h"
#include "core/work_hook.h"
#include "core/export.h"

// Writes the mean of the local indices to res[0] and nothing else. Window
// sizes with no window position (B <= 0, B >= x, B >= y) give NaN.
extern "C" VORN_EXPORT void quality(double* a, double* b, int* x, int* y, int* B, double* res);

namespace vorn {

// The mean of the local indices of two images of x columns and y rows, by
// the widest lanes that the processor has: what quality() writes, for both
// calling layers. It needs no working storage. `hook` runs once per row of
// window positions and may throw to stop the work.
double quality_index(const double* a, const double* b, int x, int y, int B,
                     const WorkHook& hook = WorkHook());

}  // namespace vorn

// The statistics of one window, held as B row buffers of B values; every sum
// starts from 0.0 and runs row by row.
VORN_EXPORT double mean_window(double** win, int B);
VORN_EXPORT double var(double** win, int B, double avg);
VORN_EXPORT double sdxy(double** wa, double** wb, int B, double ma, double mb);
VORN_EXPORT double calcQ(double ma, double mb, double va, double vb, double cab);

// Not for R: the ways quality() can compute its result, for the native tests
// and benchmarks, which prove that they agree to the bit.
namespace vorn::quality {

// One window position at a time: both windows copied out of row copies of
// the images, every statistic through the functions above, the local
// indices listed and summed at the end. The definition of the result. On an
// allocation failure it writes the diagnostic line and leaves res alone.
// `allocate` (vorn::scratch_allocator if null) lets tests fail any one of
// the working allocations.
void reference(double* a, double* b, int* x, int* y, int* B, double* res,
               Allocator allocate = nullptr);

// Several neighbouring window positions at once, one per SIMD lane, windows
// read in place. quality() takes the widest that the processor supports.
enum class Lanes { baseline, avx2 };
bool available(Lanes lanes);
void vectorised(Lanes lanes, const double* a, const double* b, const int* x, const int* y,
                const int* B, double* res, const vorn::WorkHook& hook = vorn::WorkHook());

}  // namespace vorn::quality

#endif
