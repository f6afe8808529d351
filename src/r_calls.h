// The .Call routines behind the R functions, one section per topic. Each
// reads R's arrays in place and allocates its result once (see r_glue.h);
// they are registered in init.cpp and reached from R through their symbols.
#ifndef VORN_R_CALLS_H
#define VORN_R_CALLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// -- calls: intensity transforms

// -- calls: frequency masks

// -- calls: neighbourhood filters
// median_filter(img, size, progress) and the 3 x 3 operators by their entry
// points' names, window_filter(img, "meanfilter", progress) and so on:
// double results shaped like img, band by band.
SEXP vorn_median_filter(SEXP img, SEXP size, SEXP progress);
SEXP vorn_window_filter(SEXP img, SEXP routine, SEXP progress);

// -- calls: quality index

// -- calls: LAN files

// -- calls: region masks

}

#endif
