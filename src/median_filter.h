// The sorted-window (median) filter and the in-place range clipping.
#ifndef VORN_MEDIAN_FILTER_H
#define VORN_MEDIAN_FILTER_H

extern "C" void normalize(double* img, int* first, int* second, float* clip_negative);

#endif
