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

// -- headers: quality index
#include "quality_index.h"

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

// -- types: quality index
R_NativePrimitiveArgType quality_types[] = {REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};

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

    // -- routines: quality index
    VORN_ROUTINE(quality, quality_types),

    // -- routines: LAN files

    // -- routines: region masks

    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_vorn(DllInfo* dll) {
    R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}
