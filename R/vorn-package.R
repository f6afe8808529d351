#' vorn: grey-level image operations with an exact native core
#'
#' Images are numeric matrices: `nrow` is the number of image rows, `ncol`
#' the number of columns, and coordinates given to vorn's functions are
#' 1-based `(row, column)` pairs, as in R's own indexing. Results keep the
#' input's `dim` and `dimnames`.
#'
#' Every function that takes one grey-level image also takes a
#' `[row, column, band]` array (such as [read_lan()] returns) and works band
#' by band. The native routines fix their evaluation order and rounding, so
#' results are the same to the bit on every machine. The vignette
#' `vignette("getting-started", package = "vorn")` walks through a workflow
#' on the bundled sample scene.
#'
#' @section Intensity transforms:
#' [equalize()], [stretch()], [clip_unit()]
#'
#' @section Frequency domain:
#' [lowpass_mask()], [highpass_mask()], [bandpass_mask()],
#' [symmetric_bandpass_mask()], [remove_dc()], [centred_spectrum()],
#' [spectrum_centre()], [fft_filter()], [lowpass()], [highpass()],
#' [bandpass()], [smooth5()]
#'
#' @section Neighbourhood filters:
#' [median_filter()], [mean_filter()], [min_filter()], [max_filter()],
#' [laplacian()], [sobel()]
#'
#' @section Image quality:
#' [quality_index()]
#'
#' @section LAN raster files:
#' [read_lan()], [lan_info()], [write_lan()]
#'
#' @section Scenes larger than memory:
#' [process_raster()], tile by tile and in parallel through future, with the
#' [steps] it applies.
#'
#' @section Regions:
#' [select_disc()], [select_polygon()], [point_in_polygon()]
#'
#' @section Display:
#' [show_image()]
#'
#' @keywords internal
#' @useDynLib vorn, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
