// Plain-buffer operators: the 3x3 window filters, the Sobel kernels, the
// frame clearing they share, and the contrast stretch.
#ifndef VORN_PLAIN_FILTERS_H
#define VORN_PLAIN_FILTERS_H

extern "C" void stretch(double* img, double* target_low, double* target_high,
                        double* source_low, double* source_high, int* first, int* second,
                        double* out);

#endif
