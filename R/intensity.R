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
#' The native routine does nothing when a source bound is exactly zero; for
#' such ranges (`from = c(0, 0.5)`, say) the same formula is evaluated in R,
#' in the same order, which gives the same bits.
#'
#' @param img A numeric matrix of grey levels, or a `[row, column, band]`
#'   array of them, stretched band by band.
#' @param from The source range, two different finite numbers
#'   `c(low, high)`. A reversed range (`low > high`) is allowed.
#' @param to The target range, two finite numbers `c(low, high)`.
#' @return A matrix with the `dim` and `dimnames` of `img`, with values in
#'   \[0, 1\].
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
  if (is_band_stack(img)) return(map_bands(img, stretch, from = from, to = to))
  check_image(img)
  check_bounds(from, "from")
  check_bounds(to, "to")
  from <- as.double(from)
  to <- as.double(to)
  if (from[1] == from[2]) {
    stop("`from` must have two different bounds, not ", format(from[1]), " twice.",
         call. = FALSE)
  }
  if (from[1] == 0 || from[2] == 0) return(like(img, stretch_values(as.double(img), from, to)))
  out <- .C("stretch", as.double(img), to[1], to[2], from[1], from[2], ncol(img), nrow(img),
            res = double(length(img)), NAOK = TRUE, PACKAGE = "vorn")$res
  like(img, out)
}

# The native stretch in R's arithmetic, for the source ranges the native
# routine leaves alone: the same operations in the same order, one IEEE
# double rounding each, so the same bits.
stretch_values <- function(values, from, to) {
  scale <- (to[2] - to[1]) / (from[2] - from[1])
  out <- (values - from[1]) * scale + to[1]
  out[which(out > 1)] <- 1
  out[which(out < 0)] <- 0
  out
}

#' Clip grey levels to the unit range
#'
#' Values above 1 become 1; with `lower = TRUE`, values below 0 become 0 as
#' well. Everything else, 0 and 1 included, is left as it is.
#'
#' @param img A numeric matrix of grey levels, or a `[row, column, band]`
#'   array of them; infinite values are clipped like any other.
#' @param lower `TRUE` to raise values below 0 to 0 too; `FALSE`, the
#'   default, leaves them alone.
#' @return A matrix with the `dim` and `dimnames` of `img`.
#' @family intensity
#' @examples
#' img <- matrix(c(1.5, 0.5, -0.2, 1), 2)
#' clip_unit(img)
#' clip_unit(img, lower = TRUE)
#' @export
clip_unit <- function(img, lower = FALSE) {
  if (is_band_stack(img)) return(map_bands(img, clip_unit, lower = lower))
  check_image(img)
  if (!is.logical(lower) || length(lower) != 1 || is.na(lower)) {
    arg_error("lower", "TRUE or FALSE", lower)
  }
  # The native selector is one single-precision float: below zero clips
  # negatives, anything else leaves them.
  out <- .C("normalize", img = as.double(img), ncol(img), nrow(img),
            as.single(if (lower) -1 else 0), NAOK = TRUE, PACKAGE = "vorn")$img
  like(img, out)
}

# A range c(low, high): two finite numbers.
check_bounds <- function(x, arg) {
  if (!(is.double(x) || is.integer(x)) || length(x) != 2 || !all(is.finite(x))) {
    arg_error(arg, "two finite numbers c(low, high)", x)
  }
  invisible(x)
}
