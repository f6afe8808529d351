// Entry points for R's .C() that hand out the frequency-domain masks, the
// 5x5 smoothing and the removal of a centred spectrum's centre cells.
#ifndef VORN_INTERFACE_H
#define VORN_INTERFACE_H

#include "filter.h"
#include "core/export.h"

extern "C" {
VORN_EXPORT void getLowPass(double* img, int* x, int* y, int* radius, double* res);
VORN_EXPORT void getHighPass(double* img, int* x, int* y, int* radius, double* res);
VORN_EXPORT void getBandPass(double* img, int* x, int* y, int* l_radius, int* h_radius, double* res);
VORN_EXPORT void smooth5(double* img, int* x, int* y, double* res);
VORN_EXPORT void getXSymmetricBandPass(double* img, int* x, int* y, int* xdist, int* ycoord, int* radius,
                           double* res);
VORN_EXPORT void getYSymmetricBandPass(double* img, int* x, int* y, int* xcoord, int* ydist, int* radius,
                           double* res);
VORN_EXPORT void getOrigSymmetricBandPass(double* img, int* x, int* y, int* dist, int* radius, double* res);
VORN_EXPORT void removeGlobalIllumination(double* img, int* x, int* y, double* res);
}

// The operation of each entry point on its filter; `params` holds the entry
// point's int arguments after x and y, in order (none for smooth5 and
// removeGlobalIllumination).
typedef void (*FilterOperation)(Filter& filter, const int* params);
void applyLowPass(Filter& filter, const int* params);
void applyHighPass(Filter& filter, const int* params);
void applyBandPass(Filter& filter, const int* params);
void applySmooth5(Filter& filter, const int* params);
void applyXSymmetricBandPass(Filter& filter, const int* params);
void applyYSymmetricBandPass(Filter& filter, const int* params);
void applyOrigSymmetricBandPass(Filter& filter, const int* params);
void applyRemoveGlobalIllumination(Filter& filter, const int* params);

// The core of every entry point above and of the R routines: copy the
// x-column, y-row image into a matrix (a zero image when img is null: the
// masks read only its size), build a Filter from it with `hook`, run
// `operation` with `params`, copy the filter's res into `res`. A failure (an
// exhausted allocation, or whatever the hook throws) propagates after
// everything made has been released, with `res` unwritten. Returns whether
// img held a NaN (R's NA included), for callers that refuse them.
bool filterImage(const double* img, int x, int y, double* res, const int* params,
                 FilterOperation operation, const vorn::WorkHook* hook);

// filterImage for the entry points: nothing escapes as an exception; a
// failure leaves `res` unwritten and writes the line
// "in interface::<entry>()" on R's error console.
void runOnFilter(const char* entry, double* img, int x, int y, double* res, const int* params,
                 FilterOperation operation);

#endif
