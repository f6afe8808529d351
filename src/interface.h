// Entry points for R's .C() that hand out the frequency-domain masks, the
// 5x5 smoothing and the removal of a centred spectrum's centre cells.
#ifndef VORN_INTERFACE_H
#define VORN_INTERFACE_H

#include "filter.h"
#include "vorn_export.h"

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

// The steps that every entry point above shares after its pointer checks:
// copy the x-column, y-row image into a matrix, build a Filter from it, run
// `operation` with `params`, copy the filter's res into `res`. Nothing
// escapes as an exception: a failure (an exhausted allocation above all)
// releases what was made, leaves `res` unwritten and writes the line
// "in interface::<entry>()" on R's error console.
typedef void (*FilterOperation)(Filter& filter, const int* params);
void runOnFilter(const char* entry, double* img, int x, int y, double* res, const int* params,
                 FilterOperation operation);

#endif
