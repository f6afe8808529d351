// The sorted-window (median) filter of the native interface; its core is
// median/median.h.
#ifndef VORN_MEDIAN_FILTER_H
#define VORN_MEDIAN_FILTER_H

#include "core/export.h"

// Every pixel at least (w - 1) / 2 pixels from each edge becomes the value
// at position (w * w + 1) / 2 of its sorted w x w window; the others become
// 1.0. Only odd window sizes of at least 3 are filtered: any other size
// writes a line to R's error console and leaves the result untouched.
extern "C" VORN_EXPORT void median(double* img, int* x, int* y, int* w, double* res);

// Sorts v[left] .. v[right], both included, in place, by the module's own
// steps: they fix where equal values such as -0.0 and +0.0, and NaN, end up.
extern "C" VORN_EXPORT void quicksort(double* v, int left, int right);

#endif
