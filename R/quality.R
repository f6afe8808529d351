#' Universal image quality index
#'
#' Compares two images of the same size. A `window` x `window` window slides
#' over both images one pixel at a time, over every position where it fits;
#' at each position the local index
#' \deqn{Q = \frac{4 \sigma_{ab} \mu_a \mu_b}{(\sigma_a^2 + \sigma_b^2)(\mu_a^2 + \mu_b^2)}}{Q = 4 s_ab m_a m_b / ((s_a^2 + s_b^2) (m_a^2 + m_b^2))}
#' combines the means, variances and covariance of the two windows, and the
#' result is the mean of the local indices. It lies between -1 and 1 and
#' drops with a loss of correlation, a shift of the mean luminance and a
#' change of contrast. Identical images give exactly 1.
#'
#' Flat windows (all values equal) follow the rule of the index's authors:
#' a window pair whose denominator is 0 scores 1; where both windows are flat
#' and the means are not both 0 it scores the luminance term
#' \eqn{2 \mu_a \mu_b / (\mu_a^2 + \mu_b^2)}{2 m_a m_b / (m_a^2 + m_b^2)}.
#' Where only one of the two is flat the formula applies as it stands (the
#' score is then 0, or 1 if both means are 0). Flatness is found exactly, by
#' comparing values, not from a rounded variance.
#'
#' Windows that hold `NA`, `NaN` or an infinite value in either image are
#' left out: the mean is taken over the other windows (`NA` if there are
#' none), and the map has `NA` there.
#'
#' The statistics come from window sums formed in blocks, so the cost per
#' pixel does not grow with `window`: each window's sums are added up from
#' its own values only (no running sum from which values leave again), about
#' the image's mean. A window whose mean lies far from the image's mean
#' against its own spread (its sum of squares about the image's mean more
#' than 4096 times its sum of squared deviations) is summed again about its
#' own mean, at a cost of `window^2` per window. So every local index agrees
#' with a window-by-window computation (the means first, then the deviations
#' from them) to within `window * 1e-12`, in practice to a few units in the
#' 16th digit, however large the spread of the whole image and however small
#' that of the window; the mean of the indices likewise. The block sums take
#' working memory of about `40 * min(window, ncol(a) - window + 1) * nrow(a)`
#' bytes.
#'
#' `native = TRUE` gives the native routine's index bit for bit instead: its
#' windows start at rows 1 to `nrow(a) - window` and columns 1 to
#' `ncol(a) - window` only (the last row and column never enter a window),
#' flat window pairs give `NaN` (0/0), and `NA` is an error.
#'
#' @param a,b Numeric matrices of the same dimensions, or two
#'   `[row, column, band]` arrays of the same dimensions, compared band by
#'   band; or terra `SpatRaster`s or magick images of those sizes.
#' @param window The side of the window in pixels: a whole number from 2 to
#'   the smaller image dimension (to one less than it with `native = TRUE`).
#' @param map `TRUE` to return the local indices instead of their mean: a
#'   matrix of `nrow(a) - window + 1` rows and `ncol(a) - window + 1` columns,
#'   element `[i, j]` for the window whose top left pixel is `[i, j]` (for
#'   band stacks an array with one such matrix per band). For a terra
#'   `SpatRaster` the map is a `SpatRaster` on the input's grid (its extent,
#'   CRS and layer names), of the input's size: cell `[i, j]` holds the index
#'   of the window whose top left cell is `[i, j]`, and the last
#'   `window - 1` rows and columns, where no full window starts, are `NA`.
#'   For magick images the map is a matrix.
#' @param native `TRUE` for the native routine's index (see Details).
#' @return A single number, the mean of the local indices; for band stacks
#'   one number per band; with `map = TRUE` the map of local indices.
#' @family quality
#' @examples
#' quality_index(volcano, volcano)                   # exactly 1
#' noisy <- volcano + matrix(rnorm(length(volcano), sd = 5), nrow(volcano))
#' quality_index(volcano, noisy)
#' quality_index(volcano, volcano * 2, window = 4)   # the contrast counts
#'
#' # Where the two differ: the local indices
#' m <- quality_index(volcano, noisy, map = TRUE)
#' dim(m)
#' show_image(m)
#'
#' # Flat areas score by their means; the native index gives NaN there
#' flat <- matrix(100, 20, 20)
#' quality_index(flat, flat + 10)
#' quality_index(flat, flat + 10, native = TRUE)
#' @export
quality_index <- function(a, b, window = 8, map = FALSE, native = FALSE) {
  fn <- "quality_index"
  if (is_foreign_image(a) || is_foreign_image(b)) {
    images <- list(a = a, b = b)
    raster <- Find(function(x) foreign_kind(x) == "terra", images)
    if (isTRUE(map) && !is.null(raster)) {
      # The map of a SpatRaster lies on its own grid: cell [i, j] holds the
      # index of the window whose top left cell is [i, j], as in the matrix
      # map, and the cells where no full window starts are NA.
      return(on_images(images, fn, like = raster, function(a, b) {
        on_grid(quality_index(a, b, window = window, map = TRUE, native = native), dim(a))
      }))
    }
    return(on_images(images, fn, function(a, b) quality_index(a, b, window = window, map = map, native = native)))
  }
  check_flag(map, fn, "map")
  check_flag(native, fn, "native")
  if (is_band_stack(a) || is_band_stack(b)) {
    if (!is_band_stack(a) || !is_band_stack(b) || !identical(dim(a), dim(b))) {
      fn_error(fn, sprintf("`a` and `b` must both be matrices or both [row, column, band] arrays of the same dimensions, not %s and %s.",
                           describe(a), describe(b)))
    }
  }
  check_image_or_stack(a, "a", fn)
  check_image_or_stack(b, "b", fn)
  if (!identical(dim(a), dim(b))) {
    fn_error(fn, sprintf("`a` and `b` must have the same dimensions, not %s and %s.",
                         paste(dim(a), collapse = " x "), paste(dim(b), collapse = " x ")))
  }
  largest <- min(dim(a)[1:2]) - native
  if (largest < 2) {
    fn_error(fn, sprintf("`a` and `b` must have at least %d rows and %d columns for a window to fit.",
                         2 + native, 2 + native))
  }
  if (!(is.double(window) || is.integer(window)) || length(window) != 1 ||
      !is.finite(window) || window != round(window) || window < 2 || window > largest) {
    arg_error("window", sprintf("a whole number from 2 to %d (%s)", largest,
                                if (native) "one less than the smaller image dimension" else "the smaller image dimension"),
              window, fn)
  }
  if (native) {
    if (map) fn_error(fn, "`map = TRUE` is not available with `native = TRUE`.")
    # NA and NaN are rejected by the native pass over the pixels.
    return(with_band_progress(a, function(progress) {
      .Call(C_vorn_quality_index, a, b, as.integer(window), progress)
    }))
  }
  with_band_progress(a, function(progress) {
    .Call(C_vorn_quality_map, a, b, as.integer(window), map, progress)
  })
}

# A map of window indices placed on the grid of the images, of dimensions
# `d`: NA where no window starts.
on_grid <- function(m, d) {
  full <- array(NA_real_, c(d[1:2], if (length(d) == 3L) d[3] else 1L))
  full[seq_len(dim(m)[1]), seq_len(dim(m)[2]), ] <- m
  if (length(d) == 2L) full <- matrix(full, d[1], d[2])
  full
}
