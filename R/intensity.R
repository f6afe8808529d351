#' Histogram equalization
#'
#' Spreads the grey levels of an image over the whole range 0..255 through its
#' cumulative histogram: each level maps to the share of pixels strictly darker
#' than it, times 255, rounded half to even. The darkest level present always
#' becomes 0.
#'
#' Values are rounded to the nearest level before counting, so `2.5` counts
#' as level 2 and `3.5` as level 4.
#'
#' @param img A numeric matrix of grey levels, each rounding to 0..255, or a
#'   `[row, column, band]` array of them, equalized band by band.
#' @return A matrix (or array) with the `dim` and `dimnames` of `img`,
#'   holding whole numbers from 0 to 255.
#' @family intensity
#' @examples
#' flat <- equalize(volcano)
#' range(flat)
#' @export
equalize <- function(img) {
  if (is_band_stack(img)) return(map_bands(img, equalize))
  check_image(img)
  if (length(img) > 0 && (min(img) < -0.5 || max(img) >= 255.5)) {
    stop("`img` must hold grey levels that round to 0..255; its values range from ",
         format(min(img)), " to ", format(max(img)), ".", call. = FALSE)
  }
  out <- .C("equalize", as.double(img), ncol(img), nrow(img),
            res = double(length(img)), PACKAGE = "vorn")$res
  like(img, out)
}
