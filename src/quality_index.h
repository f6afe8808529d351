// The universal quality index of two images of the same size, averaged over
// every position of a B x B window. The buffers are read row by row: pixel
// (c, r) of an image of x columns lies at index r * x + c.
#ifndef VORN_QUALITY_INDEX_H
#define VORN_QUALITY_INDEX_H

#include <cstddef>

#include "core/scratch.h"
#include "core/export.h"
#include "quality/index_lanes.h"

// Writes the mean of the local indices to res[0] and nothing else. Window
// sizes with no window position (B <= 0, B >= x, B >= y) give NaN.
extern "C" VORN_EXPORT void quality(double* a, double* b, int* x, int* y, int* B, double* res);

// The statistics of one window, held as B row buffers of B values; every sum
// starts from 0.0 and runs row by row.
VORN_EXPORT double mean_window(double** win, int B);
VORN_EXPORT double var(double** win, int B, double avg);
VORN_EXPORT double sdxy(double** wa, double** wb, int B, double ma, double mb);
VORN_EXPORT double calcQ(double ma, double mb, double va, double vb, double cab);

// Not for R: the definition of quality()'s result, for the native tests
// and benchmarks, which prove that the lanes (quality/index_lanes.h) agree
// with it to the bit.
namespace vorn::quality {

// One window position at a time: both windows copied out of row copies of
// the images, every statistic through the functions above, the local
// indices listed and summed at the end. The definition of the result. On an
// allocation failure it writes the diagnostic line and leaves res alone.
// `allocate` (vorn::scratch_allocator if null) lets tests fail any one of
// the working allocations.
void reference(double* a, double* b, int* x, int* y, int* B, double* res,
               Allocator allocate = nullptr);

}  // namespace vorn::quality

#endif
