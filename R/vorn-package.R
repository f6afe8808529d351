#' vorn: grey-level image operations with an exact native core
#'
#' Images are numeric matrices: `nrow` is the number of image rows, `ncol`
#' the number of columns, and coordinates given to vorn's functions are
#' 1-based `(row, column)` pairs, as in R's own indexing. Results keep the
#' input's `dim` and `dimnames`.
#'
#' @section Intensity transforms:
#' [equalize()]
#'
#' @keywords internal
#' @useDynLib vorn, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
