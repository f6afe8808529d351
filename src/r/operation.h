// An operation's description as the R side makes it (R/operations.R): a
// named list of its kind and resolved options, read here into the core's
// Operation for the in-memory routines and the tiled chains alike.
#ifndef VORN_R_OPERATION_H
#define VORN_R_OPERATION_H

#include "r/glue.h"

#include "operations/operation.h"

namespace vorn::r {

// The description `x`, or an R error that names `fn`; a null `fn` names the
// R function of the operation (median_filter(), sobel(), ...). Call it before
// any C++ object of the routine exists.
Operation operation_arg(SEXP x, const char* fn);

// The R function that runs an operation in memory.
const char* function_of(const Operation& op);

}  // namespace vorn::r

#endif
