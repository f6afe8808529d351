#' Universal image quality index
#'
#' Compares two images of the same size. A `window` x `window` window slides
#' over both images one pixel at a time; at each position the local index
#' \deqn{Q = \frac{4 \sigma_{ab} \mu_a \mu_b}{(\sigma_a^2 + \sigma_b^2)(\mu_a^2 + \mu_b^2)}}{Q = 4 s_ab m_a m_b / ((s_a^2 + s_b^2) (m_a^2 + m_b^2))}
#' combines the means, variances and covariance of the two windows (the
#' variances and the covariance divided by `window^2 - 1`), and the result is
#' the mean of all local indices. It is 1 for identical images and lies
#' between -1 and 1: it drops with a loss of correlation, a shift of the mean
#' luminance and a change of contrast.
#'
#' Windows start at rows 1 to `nrow(a) - window` and columns 1 to
#' `ncol(a) - window`: the last row and the last column of the images never
#' enter a window. Every statistic is summed from scratch down the window's
#' columns, column after column, and the local indices are averaged in the
#' same order (R's storage order), so results are reproducible to the bit.
#' Swapping rows and columns (`t(a)`, `t(b)`) gives the same index up to
#' rounding.
#'
#' A window position where both windows are constant, or where both have
#' mean 0, has the local index 0/0, and then the result is `NaN`.
#'
#' @param a,b Numeric matrices of the same dimensions, or two
#'   `[row, column, band]` arrays of the same dimensions, compared band by
#'   band.
#' @param window The side of the window in pixels: a whole number from 2 to
#'   one less than the smaller image dimension.
#' @return A single number: the mean of the local indices, or `NaN`; for
#'   band stacks one number per band.
#' @family quality
#' @examples
#' noisy <- volcano + matrix(rnorm(length(volcano), sd = 5), nrow(volcano))
#' quality_index(volcano, volcano)
#' quality_index(volcano, noisy)
#' quality_index(volcano, volcano * 2, window = 4)   # the contrast counts
#' @export
quality_index <- function(a, b, window = 8) {
  if (is_band_stack(a) || is_band_stack(b)) {
    if (!is_band_stack(a) || !is_band_stack(b) || !identical(dim(a), dim(b))) {
      stop(sprintf("`a` and `b` must both be matrices or both [row, column, band] arrays of the same dimensions, not %s and %s.",
                   describe(a), describe(b)), call. = FALSE)
    }
  }
  # NA and NaN are rejected by the native pass over the pixels.
  check_image_or_stack(a, "a")
  check_image_or_stack(b, "b")
  if (!identical(dim(a), dim(b))) {
    stop(sprintf("`a` and `b` must have the same dimensions, not %s and %s.",
                 paste(dim(a), collapse = " x "), paste(dim(b), collapse = " x ")),
         call. = FALSE)
  }
  largest <- min(dim(a)[1:2]) - 1
  if (largest < 2) {
    stop("`a` and `b` must have at least 3 rows and 3 columns for a window to fit.",
         call. = FALSE)
  }
  if (!(is.double(window) || is.integer(window)) || length(window) != 1 ||
      !is.finite(window) || window != round(window) || window < 2 || window > largest) {
    got <- if (is.numeric(window) && length(window) == 1) format(window) else describe(window)
    stop(sprintf("`window` must be a whole number from 2 to %d (one less than the smaller image dimension), not %s.",
                 largest, got), call. = FALSE)
  }
  with_band_progress(a, function(progress) .Call(C_vorn_quality_index, a, b, as.integer(window), progress))
}
