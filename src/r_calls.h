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

// -- calls: quality index

// -- calls: LAN files
SEXP vorn_read_lan(SEXP file);
SEXP vorn_lan_info(SEXP file);
// `header_or_template`: the 128 header bytes as a raw vector, or a template's path.
SEXP vorn_write_lan(SEXP x, SEXP file, SEXP header_or_template);
// Test-only faults of the LAN core: "truncate_after_blocks" or "fail_write_at", and a count.
SEXP vorn_lan_test_hook(SEXP what, SEXP n);

// -- calls: region masks

}

#endif
