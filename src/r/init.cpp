// Routine registration: every entry point with its argument types, so that
// .C() rejects a wrong type with an R error instead of passing garbage.
// Each module's header declares its entry points; each module has its own
// section below, in the types and in the table.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "r/calls.h"

// -- headers: intensity transforms
#include "equalize.h"
#include "intensity.h"
#include "median_filter.h"
#include "plain_filters.h"

// -- headers: frequency masks
#include "interface.h"

// -- headers: neighbourhood filters
#include "laplacian.h"

// -- headers: quality index
#include "quality_index.h"

// -- headers: LAN files
#include "lan_reader.h"
#include "lan_writer.h"

// -- headers: region masks
#include "region_masks.h"

namespace {

// -- types: intensity transforms
R_NativePrimitiveArgType equalize_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType stretch_types[] = {REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
                                            INTSXP,  INTSXP,  REALSXP};
// The lower-clip selector is a single-precision float: pass it with as.single().
R_NativePrimitiveArgType normalize_types[] = {REALSXP, INTSXP, INTSXP, SINGLESXP};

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
R_NativePrimitiveArgType median_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};
// meanfilter, minfilter, maxfilter, laplacian, sobel_v, sobel_h.
R_NativePrimitiveArgType window3_types[] = {REALSXP, INTSXP, INTSXP, REALSXP};

// -- types: quality index
R_NativePrimitiveArgType quality_types[] = {REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, REALSXP};

// -- types: LAN files
R_NativePrimitiveArgType getImgData_types[] = {STRSXP, INTSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType readLAN_types[] = {STRSXP, INTSXP};
R_NativePrimitiveArgType writeLAN_types[] = {STRSXP, STRSXP, INTSXP};

// -- types: region masks
R_NativePrimitiveArgType inCircle_types[] = {INTSXP, INTSXP, INTSXP, INTSXP, REALSXP,
                                             INTSXP, INTSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType inpolyMain_types[] = {INTSXP, INTSXP, INTSXP, REALSXP,
                                               INTSXP, INTSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType inpolyPoints_types[] = {INTSXP, INTSXP, INTSXP, INTSXP,
                                                 INTSXP, INTSXP, INTSXP};

#define VORN_ROUTINE(name, types) \
    { #name, reinterpret_cast<DL_FUNC>(&name), sizeof(types) / sizeof(types[0]), types }

const R_CMethodDef c_methods[] = {
    // -- routines: intensity transforms
    VORN_ROUTINE(equalize, equalize_types),
    VORN_ROUTINE(stretch, stretch_types),
    VORN_ROUTINE(normalize, normalize_types),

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
    VORN_ROUTINE(median, median_types),
    VORN_ROUTINE(meanfilter, window3_types),
    VORN_ROUTINE(minfilter, window3_types),
    VORN_ROUTINE(maxfilter, window3_types),
    VORN_ROUTINE(laplacian, window3_types),
    VORN_ROUTINE(sobel_v, window3_types),
    VORN_ROUTINE(sobel_h, window3_types),

    // -- routines: quality index
    VORN_ROUTINE(quality, quality_types),

    // -- routines: LAN files
    VORN_ROUTINE(getImgData, getImgData_types),
    VORN_ROUTINE(readLAN, readLAN_types),
    // C++ linkage: registered under its plain name, exported only decorated.
    VORN_ROUTINE(writeLAN, writeLAN_types),

    // -- routines: region masks
    VORN_ROUTINE(inCircle, inCircle_types),
    VORN_ROUTINE(inpolyMain, inpolyMain_types),
    VORN_ROUTINE(inpolyPoints, inpolyPoints_types),

    {nullptr, nullptr, 0, nullptr}};

#define VORN_CALL(name, n_args) { #name, reinterpret_cast<DL_FUNC>(&name), n_args }

const R_CallMethodDef call_methods[] = {
    // -- calls: intensity transforms
    VORN_CALL(vorn_equalize, 2),
    VORN_CALL(vorn_equalize_levels, 3),
    VORN_CALL(vorn_tile_gather, 4),
    VORN_CALL(vorn_tile_equalize, 3),
    VORN_CALL(vorn_map_apply, 3),
    VORN_CALL(vorn_levels_apply, 2),

    // -- calls: frequency masks
    VORN_CALL(vorn_lowpass_mask, 2),
    VORN_CALL(vorn_highpass_mask, 2),
    VORN_CALL(vorn_bandpass_mask, 3),
    VORN_CALL(vorn_symmetric_bandpass_mask, 4),
    VORN_CALL(vorn_remove_dc, 2),

    // -- calls: Fourier transforms
    VORN_CALL(vorn_fft_filter, 3),
    VORN_CALL(vorn_frequency_filter, 4),
    VORN_CALL(vorn_centred_spectrum, 2),

    // -- calls: quality index
    VORN_CALL(vorn_quality_index, 4),
    VORN_CALL(vorn_quality_map, 5),

    // -- calls: LAN files
    VORN_CALL(vorn_read_lan, 1),
    VORN_CALL(vorn_lan_info, 1),
    VORN_CALL(vorn_write_lan, 4),
    VORN_CALL(vorn_lan_test_hook, 2),
    VORN_CALL(vorn_lan_read_rows, 3),
    VORN_CALL(vorn_lan_create_sized, 2),
    VORN_CALL(vorn_lan_write_rows, 5),
    VORN_CALL(vorn_lan_header_of, 1),
    VORN_CALL(vorn_lan_output_header, 2),
    VORN_CALL(vorn_lan_header_bands, 2),
    VORN_CALL(vorn_lan_header_map, 1),
    VORN_CALL(vorn_lan_own_header, 3),
    VORN_CALL(vorn_lan_map_unfit, 1),

    // -- calls: tiled processing
    VORN_CALL(vorn_untouched_reserve, 1),
    VORN_CALL(vorn_cells_by_row, 3),
    VORN_CALL(vorn_tile_chain, 8),
    VORN_CALL(vorn_check_samples, 4),
    VORN_CALL(vorn_tile_release, 0),
    VORN_CALL(vorn_file_identity, 1),
    VORN_CALL(vorn_free_bytes, 1),

    // -- calls: GeoTIFF pieces
    VORN_CALL(vorn_tiff_join, 4),
    VORN_CALL(vorn_tiff_ascii_tag, 2),
    VORN_CALL(vorn_tiff_piece_refusal, 1),
    VORN_CALL(vorn_tiff_piece_start, 3),
    VORN_CALL(vorn_tiff_piece_append, 6),
    VORN_CALL(vorn_tiff_piece_finish, 6),

    // -- calls: region masks
    VORN_CALL(vorn_disc_mask, 4),
    VORN_CALL(vorn_polygon_mask, 3),
    VORN_CALL(vorn_select_mask, 4),
    VORN_CALL(vorn_point_in_polygon, 4),

    // -- calls: window operators
    VORN_CALL(vorn_window_apply, 3),

    // -- calls: threads
    VORN_CALL(vorn_set_threads, 1),
    VORN_CALL(vorn_thread_info, 0),

    // -- calls: operations
    VORN_CALL(vorn_operation_info, 1),
    VORN_CALL(vorn_operation_range, 2),

    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_vorn(DllInfo* dll) {
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}
