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

// -- headers: frequency masks
#include "interface.h"

// -- headers: neighbourhood filters

// -- headers: quality index

// -- headers: LAN files

// -- headers: region masks

namespace {

// -- types: intensity transforms
R_NativePrimitiveArgType equalize_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};

// -- types: frequency masks
R_NativePrimitiveArgType getLowPass_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType getHighPass_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType getBandPass_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType smooth5_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType getXSymmetricBandPass_types[] = {REALSXP, INTSXP, INTSXP, INTSXP,
                                                          INTSXP,  INTSXP, REALSXP};
R_NativePrimitiveArgType getYSymmetricBandPass_types[] = {REALSXP, INTSXP, INTSXP, INTSXP,
                                                          INTSXP,  INTSXP, REALSXP};
R_NativePrimitiveArgType getOrigSymmetricBandPass_types[] = {REALSXP, INTSXP, INTSXP,
                                                             INTSXP,  INTSXP, REALSXP};
R_NativePrimitiveArgType removeGlobalIllumination_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};

// -- types: neighbourhood filters

// -- types: quality index

// -- types: LAN files

// -- types: region masks

#define VORN_ROUTINE(name, types) \
    { #name, reinterpret_cast<DL_FUNC>(&name), sizeof(types) / sizeof(types[0]), types }

const R_CMethodDef c_methods[] = {
    // -- routines: intensity transforms
    VORN_ROUTINE(equalize, equalize_types),

    // -- routines: frequency masks
    VORN_ROUTINE(getLowPass, getLowPass_types),
    VORN_ROUTINE(getHighPass, getHighPass_types),
    VORN_ROUTINE(getBandPass, getBandPass_types),
    VORN_ROUTINE(smooth5, smooth5_types),
    VORN_ROUTINE(getXSymmetricBandPass, getXSymmetricBandPass_types),
    VORN_ROUTINE(getYSymmetricBandPass, getYSymmetricBandPass_types),
    VORN_ROUTINE(getOrigSymmetricBandPass, getOrigSymmetricBandPass_types),
    VORN_ROUTINE(removeGlobalIllumination, removeGlobalIllumination_types),

    // -- routines: neighbourhood filters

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
