# Neighbourhood filters: the sorted-window (median) filter and the fixed
# 3 x 3 operators. Each wrapper checks its input, makes one .C() call and
# gives the result the input's dim and dimnames. Infinite values are valid
# input, hence NAOK = TRUE (check_image() has already refused NA and NaN).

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
#' @param img A numeric matrix of grey levels without `NA` or `NaN`
#'   (infinite values are allowed), or a `[row, column, band]` array of them,
#'   filtered band by band.
#' @param size The window side in pixels: an odd whole number, at least 3.
#' @return A matrix with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' set.seed(1)
#' noisy <- volcano
#' noisy[sample(length(noisy), 400)] <- 0      # salt-and-pepper noise
#' cleaned <- median_filter(noisy, size = 3)
#' sum(cleaned[2:86, 2:60] == 0)               # the dark specks are gone
#' @export
median_filter <- function(img, size = 3) {
  if (is_band_stack(img)) return(map_bands(img, median_filter, size = size))
  check_image(img)
  check_window_size(size)
  out <- .C("median", as_values(img), ncol(img), nrow(img), as.integer(size),
            res = double(length(img)), NAOK = TRUE, PACKAGE = "vorn")$res
  like(img, out)
}

# .C() copies its arguments anyway: a double matrix goes as it is, without
# the further copy that as.double() makes to drop its dim.
as_values <- function(img) if (is.double(img)) img else as.double(img)

# An even window has no centre pixel; the native filter would refuse it too,
# but only with a line on the console.
check_window_size <- function(size) {
  what <- "an odd whole number of at least 3"
  if (!is.numeric(size) || length(size) != 1) arg_error("size", what, size)
  if (!is.finite(size) || size != round(size) || size < 3 || size %% 2 != 1 ||
      size > .Machine$integer.max) {
    stop(sprintf("`size` must be %s, not %s.", what, format(size)), call. = FALSE)
  }
  invisible(size)
}

# The 3 x 3 operators share one calling convention; the result buffer starts
# as zeros, which is the frame of every one of them.
window3 <- function(routine, img) {
  if (is_band_stack(img)) return(map_bands(img, function(band) window3(routine, band)))
  check_image(img)
  out <- .C(routine, as_values(img), ncol(img), nrow(img),
            res = double(length(img)), NAOK = TRUE, PACKAGE = "vorn")$res
  like(img, out)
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
#' @return A matrix with the `dim` and `dimnames` of `img`.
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
#' @return A matrix with the `dim` and `dimnames` of `img`.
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
    what <- '"vertical" or "horizontal"'
    if (is.character(direction) && length(direction) == 1) {
      stop(sprintf('`direction` must be %s, not "%s".', what, direction), call. = FALSE)
    }
    arg_error("direction", what, direction)
  }
  window3(c("sobel_v", "sobel_h")[picked], img)
}
