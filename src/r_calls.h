// The .Call routines behind the R functions, one section per topic. Each
// reads R's arrays in place and allocates its result once (see r_glue.h);
// they are registered in init.cpp and reached from R through their symbols.
#ifndef VORN_R_CALLS_H
#define VORN_R_CALLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// -- calls: intensity transforms
// progress: NULL or an R function of the number of bands done.
SEXP vorn_equalize(SEXP img, SEXP progress);
SEXP vorn_stretch(SEXP img, SEXP from, SEXP to, SEXP progress);
SEXP vorn_clip_unit(SEXP img, SEXP lower, SEXP progress);

// -- calls: frequency masks

// -- calls: neighbourhood filters

// -- calls: quality index

// -- calls: LAN files

// -- calls: region masks

}

#endif
