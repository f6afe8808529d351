// The .Call routines of vorn_threads(): the one place where R sets the count
// that the kernels read (core/threads.h), on R's own thread.
#include "r/calls.h"
#include "r/glue.h"

#include "core/threads.h"

namespace {

SEXP thread_info() {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(out)[0] = vorn::requested_threads();
    INTEGER(out)[1] = vorn::thread_count();
    INTEGER(out)[2] = vorn::threads_available() ? 1 : 0;
    vorn::r::set_names(out, {"asked", "used", "openmp"});
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP vorn_set_threads(SEXP n) {
    const int count = vorn::r::int_arg(n, "vorn_threads", "n");
    if (count < 1) Rf_errorcall(R_NilValue, "vorn_threads(): `n` must be at least 1.");
    vorn::set_thread_count(count);
    return thread_info();
}

extern "C" SEXP vorn_thread_info() { return thread_info(); }
