// The .C entry point of the Laplacian; its core is window/laplacian_operator.
#include "core/exact_fp.h"
#include "laplacian.h"

extern "C" void laplacian(double* img, int* x, int* y, double* res) {
    vorn::laplacian::filter(img, *x, *y, res, nullptr);
}
