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
SEXP vorn_lowpass_mask(SEXP dims, SEXP radius);
SEXP vorn_highpass_mask(SEXP dims, SEXP radius);
SEXP vorn_bandpass_mask(SEXP dims, SEXP inner_radius, SEXP outer_radius);
SEXP vorn_symmetric_bandpass_mask(SEXP dims, SEXP offset, SEXP radius, SEXP direction);
SEXP vorn_smooth5(SEXP img, SEXP progress);
SEXP vorn_remove_dc(SEXP spectrum, SEXP progress);

// -- calls: neighbourhood filters

// -- calls: quality index

// -- calls: LAN files

// -- calls: region masks

}

#endif
