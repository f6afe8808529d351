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
#'   `[row, column, band]` array of them, equalized band by band. `NA` and
#'   `NaN` are errors.
#' @return A double matrix (or array) with the `dim` and `dimnames` of `img`,
#'   holding whole numbers from 0 to 255.
#' @family intensity
#' @examples
#' flat <- equalize(volcano)
#' range(flat)
#' @export
equalize <- function(img) {
  with_band_progress(img, function(progress) .Call(C_vorn_equalize, img, progress))
}

#' Linear contrast stretch
#'
#' Maps the grey levels of the source range `from` linearly onto the target
#' range `to` and clips the result to the unit interval: `from[1]` goes to
#' `to[1]` and `from[2]` to `to[2]`.
#'
#' Every value `v` becomes `(v - from[1]) * s + to[1]`, with
#' `s = (to[2] - to[1]) / (from[2] - from[1])`, evaluated in this order; then
#' values above 1 become 1 and values below 0 become 0. Values outside `from`
#' are mapped by the same line and so usually end up clipped. A reversed
#' target (`to[1] > to[2]`) inverts the grey levels; a target reaching beyond
#' \[0, 1\] is cut back to it. Infinite values follow IEEE arithmetic (they
#' clip to 0 or 1, or give `NaN` when the two target bounds are equal).
#'
#' A source bound of exactly zero (`from = c(0, 0.5)`, say) is a range like
#' any other here, although the raw `.C("stretch", ...)` entry point leaves its
#' output alone for such ranges.
#'
#' @param img A numeric matrix of grey levels, or a `[row, column, band]`
#'   array of them, stretched band by band. `NA` and `NaN` are errors.
#' @param from The source range, two different finite numbers
#'   `c(low, high)`. A reversed range (`low > high`) is allowed.
#' @param to The target range, two finite numbers `c(low, high)`.
#' @return A double matrix (or array) with the `dim` and `dimnames` of
#'   `img`, with values in \[0, 1\].
#' @family intensity
#' @examples
#' img <- matrix(c(0.1, 0.25, 0.5, 0.75, 0.9), 1)
#' stretch(img, from = c(0.25, 0.75), to = c(0, 1))
#' stretch(img, from = c(0.25, 0.75), to = c(1, 0))     # inverted
#' stretch(img, from = c(0, 0.5))                       # a source bound of 0
#'
#' # Elevations onto the unit range.
#' unit <- stretch(volcano, from = range(volcano))
#' range(unit)
#' @export
stretch <- function(img, from, to = c(0, 1)) {
  check_bounds(from, "from")
  check_bounds(to, "to")
  from <- as.double(from)
  to <- as.double(to)
  if (from[1] == from[2]) {
    stop("`from` must have two different bounds, not ", format(from[1]), " twice.",
         call. = FALSE)
  }
  with_band_progress(img, function(progress) .Call(C_vorn_stretch, img, from, to, progress))
}

#' Clip grey levels to the unit range
#'
#' Values above 1 become 1; with `lower = TRUE`, values below 0 become 0 as
#' well. Everything else, 0 and 1 included, is left as it is.
#'
#' @param img A numeric matrix of grey levels, or a `[row, column, band]`
#'   array of them; infinite values are clipped like any other, and `NA` and
#'   `NaN` are errors.
#' @param lower `TRUE` to raise values below 0 to 0 too; `FALSE`, the
#'   default, leaves them alone.
#' @return A double matrix (or array) with the `dim` and `dimnames` of
#'   `img`.
#' @family intensity
#' @examples
#' img <- matrix(c(1.5, 0.5, -0.2, 1), 2)
#' clip_unit(img)
#' clip_unit(img, lower = TRUE)
#' @export
clip_unit <- function(img, lower = FALSE) {
  with_band_progress(img, function(progress) .Call(C_vorn_clip_unit, img, lower, progress))
}

# A range c(low, high): two finite numbers.
check_bounds <- function(x, arg) {
  if (!(is.double(x) || is.integer(x)) || length(x) != 2 || !all(is.finite(x))) {
    arg_error(arg, "two finite numbers c(low, high)", x)
  }
  invisible(x)
}
