// Histogram equalization of grey-level images with levels 0..255.
#ifndef VORN_EQUALIZE_H
#define VORN_EQUALIZE_H

#include "matrix_vorn.h"

Matrix_vorn* computeEqualization(Matrix_vorn& image);

extern "C" void equalize(double* img, int* x, int* y, double* res);

#endif
