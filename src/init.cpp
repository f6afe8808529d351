// Routine registration: every entry point with its argument types, so that
// .C() rejects a wrong type with an R error instead of passing garbage.
// Each module's header declares its entry points; each module has its own
// section below, in the types and in the table.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// -- headers: intensity transforms
#include "equalize.h"
#include "median_filter.h"
#include "plain_filters.h"

// -- headers: frequency masks

// -- headers: neighbourhood filters
#include "laplacian.h"

// -- headers: quality index

// -- headers: LAN files

// -- headers: region masks

namespace {

// -- types: intensity transforms
R_NativePrimitiveArgType equalize_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType stretch_types[] = {REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
                                            INTSXP,  INTSXP,  REALSXP};
// The lower-clip selector is a single-precision float: pass it with as.single().
R_NativePrimitiveArgType normalize_types[] = {REALSXP, INTSXP, INTSXP, SINGLESXP};

// -- types: frequency masks

// -- types: neighbourhood filters
R_NativePrimitiveArgType median_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};
// meanfilter, minfilter, maxfilter, laplacian, sobel_v, sobel_h.
R_NativePrimitiveArgType window3_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};

// -- types: quality index

// -- types: LAN files

// -- types: region masks

#define VORN_ROUTINE(name, types) \
    { #name, reinterpret_cast<DL_FUNC>(&name), sizeof(types) / sizeof(types[0]), types }

const R_CMethodDef c_methods[] = {
    // -- routines: intensity transforms
    VORN_ROUTINE(equalize, equalize_types),
    VORN_ROUTINE(stretch, stretch_types),
    VORN_ROUTINE(normalize, normalize_types),

    // -- routines: frequency masks

    // -- routines: neighbourhood filters
    VORN_ROUTINE(median, median_types),
    VORN_ROUTINE(meanfilter, window3_types),
    VORN_ROUTINE(minfilter, window3_types),
    VORN_ROUTINE(maxfilter, window3_types),
    VORN_ROUTINE(laplacian, window3_types),
    VORN_ROUTINE(sobel_v, window3_types),
    VORN_ROUTINE(sobel_h, window3_types),

    // -- routines: quality index

    // -- routines: LAN files

    // -- routines: region masks

    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_vorn(DllInfo* dll) {
    R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}
