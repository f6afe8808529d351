// Calling the .Call routines from the native tests, in the embedded R: the
// routine runs at R's top level, so that an R error or an interrupt that it
// raises ends there instead of jumping over the test.
#ifndef VORN_TESTS_R_CALLS_SUPPORT_H
#define VORN_TESTS_R_CALLS_SUPPORT_H

#define R_NO_REMAP
#include <R.h>
#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending
#include <Rinternals.h>

// True when `body` returned, false when an R error or interrupt ended it.
// The body must keep no C++ object with a destructor alive across the call.
template <class Body>
bool at_top_level(Body& body) {
    return R_ToplevelExec([](void* b) { (*static_cast<Body*>(b))(); }, &body) == TRUE;
}

// As if the user had pressed Ctrl-C just before the call.
inline void press_ctrl_c() { R_interrupts_pending = 1; }

// A fresh double matrix or [row, column, band] array filled by `value(i)`,
// preserved until release() so that the test may allocate meanwhile.
template <class Value>
SEXP preserved_image(int rows, int columns, int bands, Value value) {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, bands > 0 ? 3 : 2));
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = columns;
    if (bands > 0) INTEGER(dim)[2] = bands;
    const R_xlen_t n = static_cast<R_xlen_t>(rows) * columns * (bands > 0 ? bands : 1);
    SEXP img = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) REAL(img)[i] = value(i);
    Rf_setAttrib(img, R_DimSymbol, dim);
    R_PreserveObject(img);
    UNPROTECT(2);
    return img;
}

inline SEXP preserved_ints(const int* v, R_xlen_t n) {
    SEXP x = Rf_allocVector(INTSXP, n);
    for (R_xlen_t i = 0; i < n; ++i) INTEGER(x)[i] = v[i];
    R_PreserveObject(x);
    return x;
}

inline void release(SEXP x) { R_ReleaseObject(x); }

#endif
