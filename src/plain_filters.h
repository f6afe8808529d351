// Plain-buffer operators: the 3x3 window filters, the Sobel kernels, the
// frame clearing they share.
#ifndef VORN_PLAIN_FILTERS_H
#define VORN_PLAIN_FILTERS_H

#include "core/isa.h"
#include "core/export.h"
#include "window/clear_frame.h"
#include "window/plain_operators.h"
#include "core/work_hook.h"

// The 3 x 3 operators read an image of x columns and y rows, pixel (c, r) at
// c * y + r, and write the interior pixels (1 <= c <= x - 2, 1 <= r <= y - 2)
// of a separate result buffer of the same size.
//
// meanfilter: the mean of the nine values, writing no other pixel.
// minfilter, maxfilter: the frame set to 0.0, then the smallest or largest
// of the eight neighbours (the pixel itself left out).
// sobel_v: rows below minus rows above, weights 1, 2, 1; sobel_h: columns
// right minus columns left. Both clear the frame first.
extern "C" VORN_EXPORT void meanfilter(double* img, int* x, int* y, double* res);
extern "C" VORN_EXPORT void minfilter(double* img, int* x, int* y, double* res);
extern "C" VORN_EXPORT void maxfilter(double* img, int* x, int* y, double* res);
extern "C" VORN_EXPORT void sobel_v(double* img, int* x, int* y, double* res);
extern "C" VORN_EXPORT void sobel_h(double* img, int* x, int* y, double* res);

// clearFrame, the frame clearing they share, is declared in
// window/clear_frame.h; min, max and mean, the array helpers, in
// window/window_stats.h.

#endif
