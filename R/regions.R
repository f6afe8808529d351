# Region selection: logical masks of a disc or a polygon, and the selection
# that keeps the pixels inside, sets the others to `fill` and hands back the
# kept values. The native code reads the image as ncol(img) lines of
# nrow(img) pixels, so its x is the 0-based row and its y the 0-based column;
# its scan order is R's column-major order.

# Whole-number 1-based coordinates, returned 0-based as integers. The lower
# bound keeps the 0-based value clear of R's integer NA.
zero_based <- function(v, arg, fn, len = NULL) {
  if (!is.numeric(v) || is.object(v)) {
    arg_error(arg, if (is.null(len)) "a numeric vector" else sprintf("a numeric vector of length %d", len), v, fn)
  }
  if (!is.null(len) && length(v) != len) {
    arg_error(arg, sprintf("a numeric vector of length %d", len), v, fn)
  }
  if (anyNA(v)) fn_error(fn, sprintf("`%s` must not contain NA or NaN.", arg))
  lo <- -.Machine$integer.max + 1
  hi <- .Machine$integer.max
  if (any(!is.finite(v) | v != round(v) | v < lo | v > hi)) {
    fn_error(fn, sprintf("`%s` must hold whole numbers from %.0f to %d.", arg, lo, hi))
  }
  as.integer(v - 1)
}

check_same_length <- function(a, b, arg_a, arg_b, fn) {
  if (length(a) != length(b)) {
    fn_error(fn, sprintf("`%s` and `%s` must have the same length, not %d and %d.",
                         arg_a, arg_b, length(a), length(b)))
  }
}

#' Logical masks of a disc or a polygon
#'
#' `disc_mask()` is `TRUE` for the pixels of the closed disc of `radius`
#' about `centre`: those whose distance from the centre, in pixels, is at
#' most `radius` (a pixel at exactly that distance is inside).
#' `polygon_mask()` is `TRUE` for the pixels inside the polygon with the
#' given vertices or on its boundary, by the even-odd rule (see
#' [point_in_polygon()]); the vertices are joined in order and the last back
#' to the first, and may lie off the image, repeat, or make edges cross or
#' overlap. Every pixel on an edge is taken, also where edges cross. A
#' polygon without vertices takes no pixel; one with one vertex takes that
#' pixel, one with two the pixels on the segment between them.
#'
#' `rim` gives the disc as the native routine does: about `centre` through
#' the point `rim`, with the distance between them truncated to a whole
#' number as its radius (so the rim point itself may lie outside).
#'
#' @param dims An image (a matrix, a `[row, column, band]` array, a terra
#'   `SpatRaster` or a magick image) or its dimensions `c(rows, columns)`.
#' @param centre 1-based `c(row, column)` of the disc's centre, whole
#'   numbers; it may lie off the image.
#' @param radius The disc's radius in pixels, a number >= 0 (need not be
#'   whole).
#' @param rim Instead of `radius`: 1-based `c(row, column)` of a point on the
#'   native disc's circle.
#' @param rows,cols 1-based row and column coordinates of the vertices, in
#'   order; whole numbers, of the same length.
#' @return A logical matrix of the given dimensions, `TRUE` inside.
#' @family regions
#' @examples
#' disc_mask(c(7, 7), centre = c(4, 4), radius = 2) * 1
#' sum(disc_mask(volcano, c(44, 31), 20))
#'
#' # The square of corners (1, 1) and (5, 5), boundary included
#' polygon_mask(c(6, 6), rows = c(1, 5, 5, 1), cols = c(1, 1, 5, 5)) * 1
#'
#' # Use a mask as R users do
#' inside <- disc_mask(volcano, c(44, 31), 20)
#' mean(volcano[inside])
#' @export
disc_mask <- function(dims, centre, radius, rim = NULL) {
  disc_region(dims, centre, radius, rim, missing(radius), "disc_mask")
}

# The disc mask of disc_mask() and select_disc(), whose errors name `fn`.
disc_region <- function(dims, centre, radius, rim, no_radius, fn) {
  d <- image_dims(dims, fn)
  c0 <- zero_based(centre, "centre", fn, 2)
  if (is.null(rim) == no_radius) fn_error(fn, "give the disc either a `radius` or a `rim` point, not both.")
  if (!is.null(rim)) return(.Call(C_vorn_disc_mask, d, c0, NULL, zero_based(rim, "rim", fn, 2)))
  if (!is.numeric(radius) || length(radius) != 1 || is.na(radius) || radius < 0 || is.infinite(radius)) {
    arg_error("radius", "a single finite number >= 0", radius, fn)
  }
  .Call(C_vorn_disc_mask, d, c0, as.double(radius), NULL)
}

#' @rdname disc_mask
#' @export
polygon_mask <- function(dims, rows, cols) polygon_region(dims, rows, cols, "polygon_mask")

polygon_region <- function(dims, rows, cols, fn) {
  d <- image_dims(dims, fn)
  x <- zero_based(rows, "rows", fn)
  y <- zero_based(cols, "cols", fn)
  check_same_length(rows, cols, "rows", "cols", fn)
  .Call(C_vorn_polygon_mask, d, x, y)
}

#' Select the pixels inside a disc or a polygon
#'
#' Keeps the pixels of `img` inside a region, sets every other pixel to
#' `fill`, and hands back the values inside. The regions are those of
#' [disc_mask()] and [polygon_mask()]: the closed disc of `radius` about
#' `centre`, or the polygon with its boundary.
#'
#' The selected values come in R's column-major order, column by column and
#' down each column: `values` is `img[mask]`. Values pass through unchanged,
#' `NA` and `NaN` included.
#'
#' The native routines whiten the outside to 1.0: `fill = 1` gives their
#' results, bit for bit, and with `rim` in place of `radius` the disc is the
#' native one (see [disc_mask()]). The native polygon leaves out the pixels
#' that lie on two edges at once (see [point_in_polygon()]), which
#' `select_polygon()` keeps.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array: the same
#'   region is then selected in every band.
#' @inheritParams disc_mask
#' @param fill The value given to the pixels outside the region, `NA` by
#'   default (as terra's `mask()` does); `1` whitens them as the native
#'   routines do.
#' @return A list with `image`, `img` with the pixels outside set to `fill`
#'   (same `dim` and `dimnames`, double); `values`, the values of the pixels
#'   inside, in column-major order (for a band stack a matrix with one column
#'   per band); `count`, their number; and `mask`, the region as a logical
#'   matrix.
#' @family regions
#' @examples
#' img <- volcano / max(volcano)
#' sel <- select_disc(img, centre = c(44, 31), radius = 20)
#' sel$count
#' range(sel$values)
#' show_image(sel$image)           # NA outside, not drawn
#'
#' sq <- select_polygon(matrix(1:36, 6), rows = c(1, 5, 5, 1), cols = c(1, 1, 5, 5))
#' sq$count                        # the 5 x 5 square, boundary included
#' sq$image
#'
#' # The native disc through a rim point, whitened as the native routine does
#' native <- select_disc(img, centre = c(44, 31), rim = c(44, 51), fill = 1)
#' native$count
#' @export
select_disc <- function(img, centre, radius, fill = NA, rim = NULL) {
  fn <- "select_disc"
  no_radius <- missing(radius)
  on_pixels(img, fn, function(img) {
    check_image_or_stack(img, fn = fn)
    select_region(img, disc_region(img, centre, radius, rim, no_radius, fn), fill, fn)
  })
}

#' @rdname select_disc
#' @export
select_polygon <- function(img, rows, cols, fill = NA) {
  fn <- "select_polygon"
  on_pixels(img, fn, function(img) {
    check_image_or_stack(img, fn = fn)
    select_region(img, polygon_region(img, rows, cols, fn), fill, fn)
  })
}

select_region <- function(img, mask, fill, fn) {
  if (!(is.numeric(fill) || (is.logical(fill) && is.na(fill))) || length(fill) != 1) {
    arg_error("fill", "a single number or NA", fill, fn)
  }
  with_band_progress(img, function(progress) {
    .Call(C_vorn_select_mask, img, mask, as.double(fill), progress)
  })
}

#' Classify points against a polygon
#'
#' Tells for each point whether it lies inside the polygon, outside it, on
#' one of its edges or on one of its vertices: the classification behind
#' [select_polygon()].
#'
#' A point is `"vertex"` where it is one of the vertices, `"edge"` where it
#' lies on an edge (the segment between two consecutive vertices, the last
#' joined to the first), however many edges pass through it: where edges
#' cross, overlap along a line, or double back. Otherwise it is `"inside"`
#' when a ray from it crosses the edges an odd number of times (the even-odd
#' rule), else `"outside"`. Points and vertices are given in whole-number
#' `(row, column)` coordinates, which need not lie on any image, and the
#' tests are exact (integer arithmetic) for all of them.
#'
#' The native `InPoly` and `inpolyMain` routines count crossings on either
#' side of the point instead, so a point on two edges at once (where a
#' bow-tie's edges cross, or on two overlapping collinear edges) is not on
#' their boundary: it comes out inside or outside.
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
#' # Where a bow-tie's edges cross, the point is on its boundary
#' point_in_polygon(3, 3, c(1, 5, 5, 1), c(1, 5, 1, 5))
#'
#' # Which pixels of a 6 x 6 image a triangle takes
#' g <- expand.grid(row = 1:6, col = 1:6)
#' where <- point_in_polygon(g$row, g$col, c(1, 5, 1), c(1, 1, 5))
#' matrix(where, 6, 6)
#' @export
point_in_polygon <- function(rows, cols, polygon_rows, polygon_cols) {
  fn <- "point_in_polygon"
  px <- zero_based(rows, "rows", fn)
  py <- zero_based(cols, "cols", fn)
  check_same_length(rows, cols, "rows", "cols", fn)
  vx <- zero_based(polygon_rows, "polygon_rows", fn)
  vy <- zero_based(polygon_cols, "polygon_cols", fn)
  check_same_length(polygon_rows, polygon_cols, "polygon_rows", "polygon_cols", fn)
  .Call(C_vorn_point_in_polygon, px, py, vx, vy)
}
