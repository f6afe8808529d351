# Neighbourhood filters: the median, the window mean, minimum and maximum,
# the fixed edge kernels and the 5 x 5 smoothing. Every pixel is computed
# through a border mode, and NA in a window gives NA unless removed. Each
# wrapper resolves its arguments into an operation's description
# (R/operations.R) and makes one .Call(): the native side checks the image
# while it reads it, filters every band of a stack, and returns a double
# result with the input's dim and dimnames.

# The one definition of the border modes: the functions' defaults spell the
# vector out so that their usage shows the choices, and a test holds them to
# this one.
border_modes <- c("replicate", "reflect", "constant", "na", "frame")

#' Median filter
#'
#' Replaces every pixel by the median of the `size` x `size` window centred
#' on it: the middle of the window's `n = size^2` sorted values, position
#' `(n - 1) / 2` counted from 0, as `stats::median()` and
#' `scipy.ndimage.median_filter()` give it.
#'
#' `rank = "upper"` takes the place one above the middle instead, position
#' `(n + 1) / 2` (the sixth smallest of nine values for a 3 x 3 window, the
#' 14th of 25 for 5 x 5): the order statistic of the package's native
#' `median` routine, which `scipy.ndimage.rank_filter(rank = (size^2 + 1) // 2)`
#' also gives. With `border = "frame", value = 1` it is that routine's result,
#' bit for bit.
#'
#' Every pixel is computed: windows that reach past the edge read values
#' that `border` makes up. With `border = "frame"` only pixels whose window
#' lies inside the image are filtered and the others (a frame `(size - 1) / 2`
#' pixels wide) are set to `value`.
#'
#' A window holding `NA` or `NaN` gives that `NA` (the first one, row by
#' row), unless `na.rm = TRUE`: then the median is taken over the `m` values
#' present, and for an even `m` it is the mean of the two middle values, as
#' in `stats::median(na.rm = TRUE)` (with `rank = "upper"`, the value at
#' position `(m + 1) \%/\% 2`, or the largest if `m = 1`). A window with no
#' value gives its first `NA` or `NaN` as well.
#'
#' Equal values tie, and `-0` sorts before `0`: a window gives `-0` only
#' where the middle place holds one, so the result's zeros do not depend on
#' how the values were sorted. With `rank = "upper"`, which of the two a
#' window gives is the native routine's, fixed by its own sort.
#'
#' Large windows take long: a call can be interrupted (Ctrl-C, or Esc in the
#' R GUIs), and stops within about a tenth of a second.
#'
#' @param img A numeric matrix of grey levels (infinite values and `NA` are
#'   allowed), or a `[row, column, band]` array of them, filtered band by band;
#'   or a terra `SpatRaster` (layers as bands; the result is a `SpatRaster`
#'   with its extent, CRS and layer names) or a magick image (grey levels
#'   0..255; the result is an image of the same geometry and colour space, its
#'   values rounded and clamped to 0..255).
#' @param size The window side in pixels: an odd whole number, at least 3.
#' @param border How windows that reach past the edge are filled:
#'   * `"replicate"` (the default): the nearest edge pixel, `a a | a b c | c c`
#'     (scipy's `mode = "nearest"`, OpenCV's `BORDER_REPLICATE`);
#'   * `"reflect"`: mirrored with the edge pixel repeated, `b a | a b c | c b`
#'     (scipy's `mode = "reflect"`, OpenCV's `BORDER_REFLECT`);
#'   * `"constant"`: the number `value` (scipy's `mode = "constant", cval =`);
#'   * `"na"`: `NA`, so that edge pixels are `NA` unless `na.rm = TRUE`
#'     (terra's `focal()`);
#'   * `"frame"`: no padding; the result's pixels without a full window are
#'     set to `value`, as the package's native routines do.
#' @param value A single number: the padding of `border = "constant"` and the
#'   frame of `border = "frame"`; not used otherwise.
#' @param na.rm `FALSE` (the default) gives `NA` wherever the window holds
#'   `NA` or `NaN`; `TRUE` uses the values present.
#' @param rank `"median"` (the default), the middle value; or `"upper"`, the
#'   native routine's order statistic one place above it.
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' set.seed(1)
#' noisy <- volcano
#' noisy[sample(length(noisy), 400)] <- 0      # salt-and-pepper noise
#' cleaned <- median_filter(noisy, size = 3)
#' sum(cleaned == 0)                           # the dark specks are gone
#' # The median of each window, as stats::median() gives it.
#' cleaned[10, 10] == median(noisy[9:11, 9:11])
#' # The native routine's result: one place above the middle, a frame of 1.
#' native <- median_filter(volcano, 3, rank = "upper", border = "frame", value = 1)
#' native[1:3, 1:3]
#' # Missing values: left out with na.rm = TRUE.
#' holes <- volcano
#' holes[10:12, 10:12] <- NA
#' anyNA(median_filter(holes, 5, na.rm = TRUE))
#' @export
median_filter <- function(img, size = 3, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0, na.rm = FALSE,
                          rank = c("median", "upper")) {
  run_operation(img, median_operation(size, border, value, na.rm, rank), "median_filter")
}

# Each in-memory function's resolver takes the function's own arguments, with
# its defaults (a test holds the two to the same), and `fn`, the function
# its errors name (a step's constructor names itself).
median_operation <- function(size = 3, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0, na.rm = FALSE,
                             rank = c("median", "upper"), fn = "median_filter") {
  check_window_size(size, fn)
  border <- check_choice(border, border_modes, fn, "border")
  rank <- check_choice(rank, c("median", "upper"), fn, "rank")
  stat_operation(if (rank == "median") "median" else "median_upper", size, TRUE, na.rm, border, value, fn)
}

stat_operation <- function(stat, size, centre, na.rm, border, value, fn) {
  operation("stat", stat = stat, size = as.integer(size), centre = check_flag(centre, fn, "centre"),
            na_rm = check_flag(na.rm, fn, "na.rm"), border = border, value = check_value(value, fn))
}

kernel_operation <- function(kernel, border, value, fn) {
  operation("kernel", kernel = kernel, border = check_choice(border, border_modes, fn, "border"),
            value = check_value(value, fn))
}

#' Window mean, minimum and maximum filters
#'
#' `mean_filter()` replaces each pixel by the mean of its `size` x `size`
#' window, `min_filter()` and `max_filter()` by its smallest and largest
#' value: with `centre = TRUE` (the default) they are grey-scale erosion and
#' dilation with a square, as in OpenCV, terra and magick, and
#' `scipy.ndimage.grey_erosion()` and `grey_dilation()`. With
#' `centre = FALSE` the pixel itself is left out of its window (for
#' `size = 3`, its eight neighbours): a lone dark pixel in a bright area then
#' comes out bright under `min_filter()`.
#'
#' The extrema are exact: `-Inf` and `Inf` take part as values, there is no
#' floor or ceiling, and `-0` counts as smaller than `0`. The mean of a
#' 3 x 3 (or 1 x 1) window adds its values one by one, row by row with the
#' pixel itself last, then divides; with `border = "frame"` and `value = 0`
#' that is the package's native `meanfilter` routine's result, bit for bit.
#' Larger windows are summed in blocks, so that a 51 x 51 window costs
#' about as much per pixel as a 5 x 5 one; the result is then within
#' `2 * size * u * S / n + u * abs(m)` of the exact mean `m`, where
#' `u = 2^-53`, `n` is the number of values averaged and `S` the sum of
#' their magnitudes (unless a partial sum overflows).
#'
#' `NA` or `NaN` in a window gives `NA` (or `NaN`) unless `na.rm = TRUE`,
#' which averages or compares the values present; a window with no value
#' gives `NaN` in the mean and one of its own `NA` or `NaN` in the minimum
#' and maximum. In the mean, `Inf` and `-Inf` together give `NaN`.
#'
#' The native `minfilter` and `maxfilter` routines (eight neighbours, a frame
#' of 0) are `centre = FALSE, border = "frame", value = 0`, except that
#' their maximum never falls below `2.2250738585072014e-308` and their
#' minimum never exceeds `.Machine$double.xmax`, they pass over `NaN`, and
#' they do not order `-0` before `0`.
#'
#' @inheritParams median_filter
#' @param size The window side in pixels: an odd whole number, at least 1
#'   (at least 3 with `centre = FALSE`).
#' @param centre Whether the pixel itself is part of its window.
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' smooth <- mean_filter(volcano)
#' eroded <- min_filter(volcano, 5)
#' dilated <- max_filter(volcano, 5)
#' range(dilated - eroded)                      # the local relief
#' # The eight-neighbour form of the native routines.
#' max_filter(volcano, centre = FALSE, border = "frame")[1:3, 1:3]
#' # Missing values, and the edge handled as terra's focal() does.
#' holes <- volcano
#' holes[20:30, 20:30] <- NA
#' m <- mean_filter(holes, 3, border = "na", na.rm = TRUE)
#' sum(is.na(m))                                # only the inside of the hole
#' @name window_filters
NULL

#' @rdname window_filters
#' @export
mean_filter <- function(img, size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                        na.rm = FALSE) {
  run_operation(img, mean_operation(size, centre, border, value, na.rm), "mean_filter")
}

#' @rdname window_filters
#' @export
min_filter <- function(img, size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                       na.rm = FALSE) {
  run_operation(img, min_operation(size, centre, border, value, na.rm), "min_filter")
}

#' @rdname window_filters
#' @export
max_filter <- function(img, size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                       na.rm = FALSE) {
  run_operation(img, max_operation(size, centre, border, value, na.rm), "max_filter")
}

mean_operation <- function(size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                           na.rm = FALSE, fn = "mean_filter") {
  window_operation("mean", fn, size, centre, border, value, na.rm)
}

min_operation <- function(size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                          na.rm = FALSE, fn = "min_filter") {
  window_operation("min", fn, size, centre, border, value, na.rm)
}

max_operation <- function(size = 3, centre = TRUE, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                          na.rm = FALSE, fn = "max_filter") {
  window_operation("max", fn, size, centre, border, value, na.rm)
}

window_operation <- function(stat, fn, size, centre, border, value, na.rm) {
  centre <- check_flag(centre, fn, "centre")
  check_window_size(size, fn, smallest = if (centre) 1 else 3)
  border <- check_choice(border, border_modes, fn, "border")
  stat_operation(stat, size, centre, na.rm, border, value, fn)
}

#' Laplacian and Sobel edge operators
#'
#' Signed responses of fixed 3 x 3 kernels at every pixel: no absolute
#' value, scaling or clipping. `laplacian()` is the four-neighbour
#' Laplacian, the sum of the pixels above, left, right and below minus four
#' times the pixel. `sobel()` with `direction = "vertical"` weighs the row
#' below against the row above (weights 1, 2, 1), so it is positive where
#' values grow downwards and picks out horizontal edges; `"horizontal"`
#' weighs the column to the right against the column to the left. A gradient
#' magnitude is `sqrt(sobel(img, "vertical")^2 + sobel(img, "horizontal")^2)`.
#'
#' Windows at the edge read what `border` makes up, so with the default
#' `"replicate"` a flat image has no edge at its border. `border = "frame"`
#' computes only the interior and sets the one-pixel frame to `value`; with
#' `value = 0` that is the package's native `laplacian`, `sobel_v` and
#' `sobel_h` routines' result, bit for bit, except that those give a value at
#' an `NA` pixel whose own weight is 0.
#'
#' `NA` propagates: a pixel whose kernel reads an `NA` or `NaN` with a weight
#' other than 0 is `NA` (or `NaN`), and a pixel that is `NA` or `NaN` itself
#' stays so, also where its own weight is 0 (Sobel's centre), as `NA * 0` is
#' `NA` in R. There is no `na.rm`: a kernel's response over part of its
#' window has no meaning of its own. Fill missing values first, or use
#' `border = "na"` to mark the edge as missing.
#'
#' @inheritParams median_filter
#' @param border How windows that reach past the edge are filled:
#'   * `"replicate"` (the default): the nearest edge pixel, `a a | a b c | c c`
#'     (scipy's `mode = "nearest"`, OpenCV's `BORDER_REPLICATE`);
#'   * `"reflect"`: mirrored with the edge pixel repeated, `b a | a b c | c b`
#'     (scipy's `mode = "reflect"`, OpenCV's `BORDER_REFLECT`);
#'   * `"constant"`: the number `value` (scipy's `mode = "constant", cval =`);
#'   * `"na"`: `NA`, so that the pixels whose kernel reaches past the edge
#'     are `NA` (terra's `focal()`);
#'   * `"frame"`: no padding; the result's pixels without a full window are
#'     set to `value`, as the package's native routines do.
#' @param direction `"vertical"` (change from row to row) or `"horizontal"`
#'   (change from column to column).
#' @return A double matrix or band stack with the `dim` and `dimnames` of `img`.
#' @family neighbourhood filters
#' @examples
#' ramp <- matrix(1:30, 5, 6)                     # grows by 1 down each column
#' sobel(ramp, "vertical", border = "reflect")    # 8 inside; 4 at the reflected rows
#' edges <- sqrt(sobel(volcano, "vertical")^2 + sobel(volcano, "horizontal")^2)
#' curvature <- laplacian(volcano)
#' @name edge_operators
NULL

#' @rdname edge_operators
#' @export
laplacian <- function(img, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0) {
  run_operation(img, laplacian_operation(border, value), "laplacian")
}

#' @rdname edge_operators
#' @export
sobel <- function(img, direction = c("vertical", "horizontal"), border = c("replicate", "reflect", "constant", "na", "frame"), value = 0) {
  run_operation(img, sobel_operation(direction, border, value), "sobel")
}

laplacian_operation <- function(border = c("replicate", "reflect", "constant", "na", "frame"), value = 0, fn = "laplacian") {
  kernel_operation("laplacian", border, value, fn)
}

sobel_operation <- function(direction = c("vertical", "horizontal"), border = c("replicate", "reflect", "constant", "na", "frame"), value = 0,
                            fn = "sobel") {
  direction <- check_choice(direction, c("vertical", "horizontal"), fn, "direction")
  kernel_operation(if (direction == "vertical") "sobel_v" else "sobel_h", border, value, fn)
}

#' 5 x 5 smoothing
#'
#' Smooths an image with the weights
#' ```
#'  1  4  0  4  1
#'  4 16 24 16  4
#'  0 24 36 24  0
#'  4 16 24 16  4
#'  1  4  0  4  1
#' ```
#' divided by their sum, 232, so that a uniform area keeps its value. Each
#' value is summed in a fixed order, so results are the same to the bit
#' everywhere.
#'
#' Every pixel is computed: windows at the edge read what `border` makes up.
#' `border = "frame"` computes only the pixels at least two from every edge
#' and sets the frame two pixels wide to `value`; with `value = 0` that is
#' the package's native `smooth5` routine's result, bit for bit (an image
#' with fewer than 5 rows or columns is then all frame).
#'
#' `NA` propagates: a pixel whose window holds an `NA` or `NaN` at a weight
#' other than 0 is `NA` (or `NaN`); infinite values are allowed, and a `NaN`
#' that they produce spreads like any value.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array smoothed
#'   band by band (in one native call, with a progress bar for long work on
#'   large stacks in interactive sessions).
#' @inheritParams edge_operators
#' @return A matrix with the `dim` and `dimnames` of `img`.
#' @family frequency
#' @examples
#' s <- smooth5(volcano)
#' s[1:3, 1:3]
#' # The native routine's zero frame.
#' smooth5(volcano, border = "frame")[1:3, 1:3]
#' @export
smooth5 <- function(img, border = c("replicate", "reflect", "constant", "na", "frame"), value = 0) {
  run_operation(img, smooth5_operation(border, value), "smooth5")
}

smooth5_operation <- function(border = c("replicate", "reflect", "constant", "na", "frame"), value = 0, fn = "smooth5") {
  kernel_operation("smooth5", border, value, fn)
}
