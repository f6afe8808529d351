// The three array functions of the window filters: the smallest, the
// largest and the mean of v[0] .. v[n - 1], exactly as the filters compute
// them over a neighbourhood. Helpers the native contract exports, defined
// here because the operators' reference stands on them.
//
// They are exported with C names min, max and mean, which an unqualified
// call to std::min or std::max would also find: only code that means these
// includes this header, and code beside them calls std::min qualified.
#ifndef VORN_WINDOW_WINDOW_STATS_H
#define VORN_WINDOW_WINDOW_STATS_H

#include "core/export.h"

// Starts at the largest finite double; a value replaces it only if it is
// strictly smaller, so NaN never does and n <= 0 gives 1.7976931348623157e308.
extern "C" VORN_EXPORT double min(double* v, int n);

// Starts at 2.2250738585072014e-308, the smallest positive normal double,
// not at the most negative one: values all at or below it (all 0, or all
// negative) give 2.2250738585072014e-308. NaN never replaces the running value.
extern "C" VORN_EXPORT double max(double* v, int n);

// v[0] + v[1] + ... added in that order to 0.0, divided by n.
extern "C" VORN_EXPORT double mean(double* v, int n);

#endif
