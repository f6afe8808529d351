// Console streams that print through R: Rcout to R's output, Rcerr to its
// error console; std::endl flushes, which calls R_FlushConsole.
//
// One pair serves the whole library (core/console.cpp). Rcpp's own header
// defines the pair as static objects, so that every module including it
// would carry its own copy and its stream classes' debugging information,
// a quarter of the library's installed size at seven modules.
#ifndef VORN_CONSOLE_H
#define VORN_CONSOLE_H

#include <ostream>

namespace vorn {
extern std::ostream& Rcout;
extern std::ostream& Rcerr;
}  // namespace vorn

using vorn::Rcerr;
using vorn::Rcout;

#endif
