# Region selection: keep the pixels inside a disc or a polygon, whiten the
# others to 1.0, and hand back the kept values. The native code reads the
# image as ncol(img) lines of nrow(img) pixels, so its x is the 0-based row
# and its y the 0-based column; its scan order is R's column-major order.

# Whole-number 1-based coordinates, returned 0-based as integers. The lower
# bound keeps the 0-based value clear of R's integer NA.
zero_based <- function(v, arg, len = NULL) {
  if (!is.numeric(v) || is.object(v)) {
    arg_error(arg, if (is.null(len)) "a numeric vector" else sprintf("a numeric vector of length %d", len), v)
  }
  if (!is.null(len) && length(v) != len) {
    arg_error(arg, sprintf("a numeric vector of length %d", len), v)
  }
  if (anyNA(v)) stop(sprintf("`%s` must not contain NA or NaN.", arg), call. = FALSE)
  lo <- -.Machine$integer.max + 1
  hi <- .Machine$integer.max
  if (any(!is.finite(v) | v != round(v) | v < lo | v > hi)) {
    stop(sprintf("`%s` must hold whole numbers from %.0f to %d.", arg, lo, hi), call. = FALSE)
  }
  as.integer(v - 1)
}

check_same_length <- function(a, b, arg_a, arg_b) {
  if (length(a) != length(b)) {
    stop(sprintf("`%s` and `%s` must have the same length, not %d and %d.",
                 arg_a, arg_b, length(a), length(b)), call. = FALSE)
  }
}

#' Select the pixels inside a disc
#'
#' Keeps the pixels of `img` that lie in the closed disc about `center` that
#' passes through `rim`, and whitens every other pixel by setting it to 1.0.
#'
#' The radius is the distance from `center` to `rim` truncated to a whole
#' number, and a pixel belongs to the disc when its distance from the centre
#' is at most that radius. A disc about `c(5, 5)` through `c(6, 6)` therefore
#' has radius 1 and holds five pixels; the rim point itself lies outside.
#' Both points may lie off the image; only pixels of the image are visited.
#'
#' The selected values come in R's column-major order: column by column,
#' and down each column, the order of `img[mask]` for a logical mask of the
#' disc. Values pass through unchanged, `NA` and `NaN` included.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array: the same
#'   region is then selected in every band.
#' @param center,rim 1-based `c(row, column)` of the disc's centre and of a
#'   point on its circle; whole numbers.
#' @return A list with `image`, `img` with the pixels outside the disc set
#'   to 1.0 (same `dim` and `dimnames`, double); `values`, the values of the
#'   pixels inside, in column-major order (for a band stack a matrix with
#'   one column per band); and `count`, their number.
#' @family regions
#' @examples
#' img <- volcano / max(volcano)
#' sel <- select_disc(img, center = c(44, 31), rim = c(44, 51))
#' sel$count
#' range(sel$values)
#' show_image(sel$image)
#' @export
select_disc <- function(img, center, rim) {
  check_image_or_stack(img)  # NA and NaN pass through unchanged
  c0 <- zero_based(center, "center", 2)
  r0 <- zero_based(rim, "rim", 2)
  with_band_progress(img, function(progress) .Call(C_vorn_select_disc, img, c0, r0, progress))
}

#' Select the pixels inside a polygon
#'
#' Keeps the pixels of `img` that lie inside the polygon with the given
#' vertices or on its boundary, and whitens every other pixel by setting it
#' to 1.0.
#'
#' The vertices are joined in order and the last back to the first. A pixel
#' is inside by the even-odd rule, counting the edges crossed on the way
#' out along its row; pixels on an edge or a vertex are selected too (see
#' [point_in_polygon()] for the classification itself). Vertices may lie off
#' the image, repeat, or make edges cross. A polygon without vertices
#' selects nothing; one with one or two vertices selects only the pixels at
#' its vertices.
#'
#' The selected values come in R's column-major order: column by column,
#' and down each column, the order of `img[mask]` for a logical mask of the
#' polygon. Values pass through unchanged, `NA` and `NaN` included.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array: the same
#'   region is then selected in every band.
#' @param rows,cols 1-based row and column coordinates of the vertices, in
#'   order; whole numbers, of the same length.
#' @return A list with `image`, `img` with the pixels outside the polygon
#'   set to 1.0 (same `dim` and `dimnames`, double); `values`, the values of
#'   the selected pixels, in column-major order (for a band stack a matrix
#'   with one column per band); and `count`, their number.
#' @family regions
#' @examples
#' img <- matrix(seq_len(36) / 36, 6, 6)
#' sel <- select_polygon(img, rows = c(1, 5, 5, 1), cols = c(1, 1, 5, 5))
#' sel$count                     # the 5 x 5 square, boundary included
#' sel$image
#'
#' # A triangle on R's volcano
#' v <- volcano / max(volcano)
#' tri <- select_polygon(v, rows = c(10, 80, 45), cols = c(5, 20, 58))
#' show_image(tri$image)
#' @export
select_polygon <- function(img, rows, cols) {
  check_image_or_stack(img)  # NA and NaN pass through unchanged
  x <- zero_based(rows, "rows")
  y <- zero_based(cols, "cols")
  check_same_length(rows, cols, "rows", "cols")
  with_band_progress(img, function(progress) .Call(C_vorn_select_polygon, img, x, y, progress))
}

#' Classify points against a polygon
#'
#' Tells for each point whether it lies inside the polygon, outside it, on
#' one of its edges or on one of its vertices: the classification behind
#' [select_polygon()].
#'
#' The test counts the polygon's edges crossed on either side of the point
#' along its row (the even-odd rule). Points and vertices are given in
#' whole-number `(row, column)` coordinates, which need not lie on any
#' image.
#'
#' @param rows,cols Row and column coordinates of the points to classify,
#'   whole numbers of the same length.
#' @param polygon_rows,polygon_cols Row and column coordinates of the
#'   polygon's vertices in order, whole numbers of the same length.
#' @return A factor with one element per point and the levels `"outside"`,
#'   `"inside"`, `"edge"` and `"vertex"`.
#' @family regions
#' @examples
#' square_rows <- c(1, 5, 5, 1)
#' square_cols <- c(1, 1, 5, 5)
#' point_in_polygon(rows = c(3, 5, 5, 6), cols = c(3, 3, 5, 3),
#'                  square_rows, square_cols)
#'
#' # Which pixels of a 6 x 6 image a triangle takes
#' g <- expand.grid(row = 1:6, col = 1:6)
#' where <- point_in_polygon(g$row, g$col, c(1, 5, 1), c(1, 1, 5))
#' matrix(where, 6, 6)
#' @export
point_in_polygon <- function(rows, cols, polygon_rows, polygon_cols) {
  px <- zero_based(rows, "rows")
  py <- zero_based(cols, "cols")
  check_same_length(rows, cols, "rows", "cols")
  vx <- zero_based(polygon_rows, "polygon_rows")
  vy <- zero_based(polygon_cols, "polygon_cols")
  check_same_length(polygon_rows, polygon_cols, "polygon_rows", "polygon_cols")
  .Call(C_vorn_point_in_polygon, px, py, vx, vy)
}
