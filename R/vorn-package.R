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
#' results are the same to the bit on every machine. `NA` is taken where it
#' means something (it stays `NA` in the intensity transforms, and windows
#' with `NA` are left out of the quality index). Where the R functions'
#' semantics differ from the native routines', the native result is one
#' argument away (`native = TRUE`, `fill = 1`, `clip = "unit"`). The vignette
#' `vignette("getting-started", package = "vorn")` walks through a workflow
#' on the bundled sample scene.
#'
#' @section Intensity transforms:
#' [equalize_histogram()], [contrast_stretch()], [clip_unit()]
#'
#' @section Frequency domain:
#' [lowpass_mask()], [highpass_mask()], [bandpass_mask()],
#' [symmetric_bandpass_mask()], [remove_dc()], [centred_spectrum()],
#' [spectrum_centre()], [fft_filter()], [lowpass()], [highpass()],
#' [bandpass()], [bandstop()], [notch()], [smooth5()]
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
#' [steps] it applies; [by_band()] for the bands of a scene in memory through
#' the same plan.
#'
#' @section Regions:
#' [disc_mask()], [polygon_mask()], [select_disc()], [select_polygon()],
#' [point_in_polygon()]
#'
#' @section Display:
#' [show_image()]
#'
#' @examples
#' scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#' nir <- scene[, , 4] + 0
#' flat <- equalize_histogram(nir)
#' pond <- select_disc(nir, centre = c(180, 190), radius = 40)
#' c(pixels = pond$count, mean = mean(pond$values))
#' quality_index(nir, lowpass(nir, radius = 20))
#' show_image(flat, main = "near infrared, equalized")
#' @keywords internal
#' @useDynLib vorn, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
