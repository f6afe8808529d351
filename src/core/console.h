// Console streams that print through R: Rcout to R's output, Rcerr to its
// error console; std::endl flushes, which calls R_FlushConsole.
//
// Rcpp's header defines the pair as static objects, so every module that
// includes this file owns its own Rcout and Rcerr. Only modules that write
// text include it.
#ifndef VORN_CONSOLE_H
#define VORN_CONSOLE_H

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Print.h>
extern "C" void R_FlushConsole(void);

#include <ostream>
#include <Rcpp/iostream/Rstreambuf.h>

using Rcpp::Rcerr;
using Rcpp::Rcout;

#endif
