// Histogram equalization of grey-level images with levels 0..255.
#ifndef VORN_EQUALIZE_H
#define VORN_EQUALIZE_H

#include "matrix_vorn.h"

#include "vorn_export.h"

VORN_EXPORT Matrix_vorn* computeEqualization(Matrix_vorn& image);

extern "C" VORN_EXPORT void equalize(double* img, int* x, int* y, double* res);

#endif
