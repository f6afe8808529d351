# Neighbourhood filters: the sorted-window (median) filter and the fixed
# 3 x 3 operators. Each wrapper checks its scalar arguments and makes one
# .Call(): the native side checks the image (numeric, no NA or NaN; infinite
# values are valid) while it reads it, filters every band of a stack, and
# returns a double result with the input's dim and dimnames.

#' Median filter
#'
#' Replaces every pixel by an order statistic of the `size` x `size` window
#' centred on it: the value at position `(size^2 + 1) / 2` (counted from 0)
#' of the window's sorted values. That is one place above the middle: the
#' sixth smallest of nine values for a 3 x 3 window, the 14th of 25 for
#' 5 x 5, in general the `(size^2 + 3) / 2`-th smallest.
#'
#' Pixels closer than `(size - 1) / 2` to an edge have no full window and
#' are set to exactly 1, whatever their value; a window larger than the
#' image therefore gives a matrix of ones.
#'
#' Equal values tie; `-0` and `0` compare equal, and which of the two a
#' window gives when they meet at the selected place is fixed (it is where
#' the package's own sort puts them), so results are reproducible to the bit.
#'
#' Large windows take long: a call can be interrupted (Ctrl-C, or Esc in the
#' R GUIs), and stops within about a tenth of a second.
#'
#' @param img A numeric matrix of grey levels without `NA` or `NaN`
#'   (infinite values are allowed), or a `[row, column, band]` array of them,
#'   filtered band by band.
#' @param size The window side in pixels: an odd whole number, at least 3.
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' set.seed(1)
#' noisy <- volcano
#' noisy[sample(length(noisy), 400)] <- 0      # salt-and-pepper noise
#' cleaned <- median_filter(noisy, size = 3)
#' sum(cleaned[2:86, 2:60] == 0)               # the dark specks are gone
#' @export
median_filter <- function(img, size = 3) {
  check_window_size(size, "median_filter")
  with_band_progress(img, function(progress) .Call(C_vorn_median_filter, img, as.integer(size), progress))
}

# An even window has no centre pixel; the native filter would refuse it too,
# but without saying what it was given.
check_window_size <- function(size, fn) {
  what <- "an odd whole number of at least 3"
  given <- if (is.numeric(size) && length(size) == 1) format(size) else describe(size)
  if (!is.numeric(size) || length(size) != 1 || !is.finite(size) || size != round(size) ||
      size < 3 || size %% 2 != 1 || size > .Machine$integer.max) {
    stop(sprintf("%s(): `size` must be %s, not %s.", fn, what, given), call. = FALSE)
  }
  invisible(size)
}

# The 3 x 3 operators by the name of their native entry point.
window3 <- function(routine, img) {
  with_band_progress(img, function(progress) .Call(C_vorn_window_filter, img, routine, progress))
}

#' Window mean, minimum and maximum filters
#'
#' `mean_filter()` replaces each pixel by the mean of the nine values of its
#' 3 x 3 neighbourhood. `min_filter()` and `max_filter()` replace it by the
#' smallest or the largest of its eight neighbours: the pixel itself does not
#' take part, so a lone dark pixel in a bright area comes out bright under
#' `min_filter()`.
#'
#' Only interior pixels are computed; the first and last row and column (the
#' frame) are 0 in the result. An image with fewer than three rows or
#' columns has no interior and gives a matrix of zeros.
#'
#' The maximum starts from `2.2250738585072014e-308`, the smallest positive
#' normal double, not from `-Inf`: a neighbourhood whose values are all at or
#' below it (all zero, or all negative) gives `2.2250738585072014e-308`. The
#' minimum starts from the largest finite double, so a neighbourhood of
#' `Inf` values gives `.Machine$double.xmax`. The mean adds the nine values in
#' a fixed order, row by row with the pixel itself last, then divides by 9.
#'
#' @inheritParams median_filter
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' smooth <- mean_filter(volcano)
#' eroded <- min_filter(volcano)
#' dilated <- max_filter(volcano)
#' range(dilated[2:86, 2:60] - eroded[2:86, 2:60])
#' @name window_filters
NULL

#' @rdname window_filters
#' @export
mean_filter <- function(img) window3("meanfilter", img)

#' @rdname window_filters
#' @export
min_filter <- function(img) window3("minfilter", img)

#' @rdname window_filters
#' @export
max_filter <- function(img) window3("maxfilter", img)

#' Laplacian and Sobel edge operators
#'
#' Signed responses of fixed 3 x 3 kernels at every interior pixel: no
#' absolute value, scaling or clipping. `laplacian()` is the four-neighbour
#' Laplacian, the sum of the pixels above, left, right and below minus four
#' times the pixel. `sobel()` with `direction = "vertical"` weighs the row
#' below against the row above (weights 1, 2, 1), so it is positive where
#' values grow downwards and picks out horizontal edges; `"horizontal"`
#' weighs the column to the right against the column to the left.
#'
#' The frame (first and last row and column) is 0 in the result; an image
#' with fewer than three rows or columns gives a matrix of zeros. A gradient
#' magnitude is `sqrt(sobel(img, "vertical")^2 + sobel(img, "horizontal")^2)`.
#'
#' @inheritParams median_filter
#' @param direction `"vertical"` (change from row to row) or `"horizontal"`
#'   (change from column to column).
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' ramp <- matrix(1:30, 5, 6)                     # grows by 1 down each column
#' sobel(ramp, "vertical")[2:4, 2:5]              # 8 everywhere inside
#' edges <- sqrt(sobel(volcano, "vertical")^2 + sobel(volcano, "horizontal")^2)
#' curvature <- laplacian(volcano)
#' @name edge_operators
NULL

#' @rdname edge_operators
#' @export
laplacian <- function(img) window3("laplacian", img)

#' @rdname edge_operators
#' @export
sobel <- function(img, direction = c("vertical", "horizontal")) {
  choices <- c("vertical", "horizontal")
  if (identical(direction, choices)) direction <- choices[1]
  picked <- if (is.character(direction) && length(direction) == 1) pmatch(direction, choices)
  if (length(picked) != 1 || is.na(picked)) {
    given <- if (is.character(direction) && length(direction) == 1) {
      sprintf('"%s"', direction)
    } else {
      describe(direction)
    }
    stop(sprintf('sobel(): `direction` must be "vertical" or "horizontal", not %s.', given),
         call. = FALSE)
  }
  window3(c("sobel_v", "sobel_h")[picked], img)
}
