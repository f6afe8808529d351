// The library's one pair of console streams. Rcpp's streams write each
// piece straight to R (they keep no buffer), so sharing them changes no text.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Print.h>
extern "C" void R_FlushConsole(void);

#include <ostream>
#include <Rcpp/iostream/Rstreambuf.h>

#include "core/console.h"

namespace vorn {
// References to objects of static storage: bound before any dynamic
// initialisation runs, whatever order the modules start in.
std::ostream& Rcout = Rcpp::Rcout;
std::ostream& Rcerr = Rcpp::Rcerr;
}  // namespace vorn
