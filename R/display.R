#' Draw an image as it looks
#'
#' Draws a grey-level image the way the matrix prints: row 1 at the top,
#' column 1 at the left (`img[1, 1]` is the top left pixel), with square
#' pixels and a grey scale from black (low) to white (high). Base
#' [graphics::image()] would draw the matrix transposed and flipped. A
#' `[row, column, band]` array is drawn as a colour composite of three of
#' its bands. `NA` and `NaN` pixels are left transparent, so the background
#' shows through, as terra draws missing values.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array; or a terra
#'   `SpatRaster` or a magick image, drawn from its pixels.
#' @param bands For an array: the three bands shown as red, green and blue,
#'   or a single band shown in grey. Defaults to the first three bands (or
#'   the first band of an array with fewer).
#' @param limits The values drawn as black and white: a numeric vector of two
#'   increasing values; defaults to the range of the finite values.
#' @param main A title.
#' @return `img`, invisibly.
#' @family display
#' @examples
#' show_image(volcano, main = "volcano, north up")
#'
#' # Row 1 on top: the bright first row is drawn at the top
#' img <- matrix(0, 20, 30)
#' img[1, ] <- 1
#' show_image(img)
#' @export
show_image <- function(img, bands = NULL, limits = NULL, main = NULL) {
  on_pixels(img, "show_image", function(pixels) draw_image(pixels, bands, limits, main))
  invisible(img)
}

draw_image <- function(img, bands, limits, main) {
  fn <- "show_image"
  if (!is.numeric(img) || !(is.matrix(img) || (is.array(img) && length(dim(img)) == 3))) {
    arg_error("img", "a numeric matrix or a [row, column, band] array", img, fn)
  }
  layers <- if (is.matrix(img)) list(img) else {
    if (is.null(bands)) bands <- seq_len(min(3L, dim(img)[3]))
    if (!is.numeric(bands) || !(length(bands) %in% c(1L, 3L)) || anyNA(bands) ||
        any(bands < 1 | bands > dim(img)[3] | bands != round(bands))) {
      fn_error(fn, sprintf("`bands` must name 1 or 3 of the image's %d bands.", dim(img)[3]))
    }
    lapply(bands, function(b) img[, , b])
  }
  if (is.null(limits)) {
    limits <- suppressWarnings(range(unlist(layers), finite = TRUE))
    if (!all(is.finite(limits))) limits <- c(0, 1)
  }
  if (!is.numeric(limits) || length(limits) != 2 || anyNA(limits) || limits[2] < limits[1]) {
    arg_error("limits", "two increasing numbers", limits, fn)
  }
  span <- if (limits[2] > limits[1]) limits[2] - limits[1] else 1
  missing <- Reduce(`|`, lapply(layers, is.na))
  scaled <- lapply(layers, function(l) {
    v <- (l - limits[1]) / span
    v[is.na(v)] <- 0
    pmin(pmax(v, 0), 1)
  })
  shown <- if (length(scaled) == 1) grDevices::grey(scaled[[1]]) else {
    grDevices::rgb(scaled[[1]], scaled[[2]], scaled[[3]])
  }
  shown[missing] <- "transparent"
  raster <- grDevices::as.raster(matrix(shown, nrow(layers[[1]]), ncol(layers[[1]])))
  rows <- nrow(layers[[1]])
  cols <- ncol(layers[[1]])
  old <- graphics::par(mar = c(0.5, 0.5, if (is.null(main)) 0.5 else 2, 0.5))
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(c(0, max(cols, 1)), c(0, max(rows, 1)), asp = 1, xaxs = "i", yaxs = "i")
  if (rows > 0 && cols > 0) graphics::rasterImage(raster, 0, 0, cols, rows, interpolate = FALSE)
  if (!is.null(main)) graphics::title(main)
  invisible(NULL)
}
