// The four-neighbour Laplacian.
#ifndef VORN_LAPLACIAN_H
#define VORN_LAPLACIAN_H

#include "core/export.h"
#include "window/laplacian_operator.h"

// Clears the frame of the result (columns 0 and x - 1, rows 0 and y - 1),
// then writes p(0,-1) + p(-1,0) + p(1,0) + p(0,1) - 4 p(0,0), left to right,
// at every interior pixel of an image of x columns and y rows (pixel (c, r)
// at c * y + r) into a separate result buffer of the same size.
extern "C" VORN_EXPORT void laplacian(double* img, int* x, int* y, double* res);

#endif
