// The frame clearing of the 3 x 3 operators, the Sobel kernels and the
// Laplacian: a helper the native contract exports (declared for it in
// plain_filters.h), defined here because the core clears with it.
#ifndef VORN_WINDOW_CLEAR_FRAME_H
#define VORN_WINDOW_CLEAR_FRAME_H

#include "core/export.h"

// Sets to 0.0 the one-cell frame of buf read row by row as b rows of a
// values: its first and last row and the first and last value of every row.
// Counts below 1 leave buf untouched. The operators pass (y, x), which
// is the frame of their own column-by-column layout: columns 0 and x - 1,
// rows 0 and y - 1.
extern "C" VORN_EXPORT void clearFrame(double* buf, int a, int b);

#endif
