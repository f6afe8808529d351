// Histogram equalization of grey-level images with levels 0..255: the
// contract's entry point and matrix routine. The equalization itself is
// intensity/equalization.h.
#ifndef VORN_EQUALIZE_H
#define VORN_EQUALIZE_H

#include "core/export.h"
#include "intensity/equalization.h"
#include "matrix_vorn.h"

VORN_EXPORT Matrix_vorn* computeEqualization(Matrix_vorn& image);

// Reports a failure (such as exhausted memory) on R's error console as
// "in equalize::equalize()" and leaves res as it was.
extern "C" VORN_EXPORT void equalize(double* img, int* x, int* y, double* res);

#endif
