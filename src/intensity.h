// The intensity transforms of the native interface that work on flat runs
// of doubles: the contrast stretch and the unit-range clipping. Their core is
// intensity/unit_range.h; the histogram equalization is in equalize.h.
#ifndef VORN_INTENSITY_H
#define VORN_INTENSITY_H

#include "core/export.h"

extern "C" VORN_EXPORT void stretch(double* img, double* target_low, double* target_high,
                                    double* source_low, double* source_high, int* first,
                                    int* second, double* out);

extern "C" VORN_EXPORT void normalize(double* img, int* first, int* second, float* clip_negative);

#endif
