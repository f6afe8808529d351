#' Histogram equalization
#'
#' Spreads the values of an image over their scale through its cumulative
#' histogram of 256 levels. By default (`method = "cdf"`) the rule is that
#' of OpenCV's `equalizeHist()`, to the bit on whole levels 0..255: with
#' `c(v)` the count of pixels at levels up to `v`, `N` the count of all and
#' `m` the lowest level present, level `v` becomes
#' `(c(v) - c(m)) * (255 / (N - c(m)))`, computed in single precision in
#' that order, as OpenCV does, and rounded to the nearest level (halves to
#' even). The lowest level present becomes 0 and the highest 255, so white
#' stays white. An image of a single level keeps it (with `range`, it
#' becomes that level's value, see below).
#'
#' `method = "below"` keeps the rule of the package's native routine (and
#' of earlier versions): level `v` becomes 255 times the share of pixels
#' strictly below `v`, rounded half to even. The lowest level present becomes
#' 0, but the highest stays short of 255 (by 255 times its own share), and an
#' image of a single level becomes 0.
#'
#' Without `range`, the values must be whole grey levels 0..255 (8-bit
#' images, as [read_lan()] gives them) and the result holds levels 0..255.
#' Other data, such as the 0..1 values that png, magick or EBImage give, or
#' the fractional grey of [rgb_to_grey()], need their `range`: the values
#' are binned into 256 levels of equal width over it, equalized, and mapped
#' back onto the range. A value `v` falls in level
#' `floor(256 * (v - range[1]) / diff(range))`, computed exactly (not in
#' rounded arithmetic, so a value on the edge of two levels is in the upper
#' one), and `range[2]` in level 255. Level `k` maps back to
#' `range[1] + diff(range) * k / 255`, evaluated in double precision in
#' this order (where `diff(range)` overflows, `2 * (l + (h - l) / 255 * k)` of
#' the halves `l`, `h` of the bounds),
#' and level 255 to `range[2]` exactly. So the result keeps the input's
#' scale. Without `range`, such data get an error that asks for it (or for
#' [round()]) rather than being rounded to two or three levels.
#'
#' `NA` and `NaN` stay where they are, and the histogram counts only the
#' values present.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array equalized
#'   band by band (each band by its own histogram).
#' @param range `NULL` for whole levels 0..255, or the scale of the values,
#'   two finite increasing numbers `c(low, high)` that enclose every value
#'   (e.g. `c(0, 1)`).
#' @param method `"cdf"` (the default) for OpenCV's `equalizeHist()` rule,
#'   or `"below"` for the native routine's, as described above.
#' @param native `TRUE` for the native routine's result, bit for bit: every
#'   value rounded to the nearest level 0..255 (halves to even) and mapped by
#'   the `"below"` rule, no `NA` allowed, `range` and `method` not used.
#' @return A double matrix (or array) with the `dim` and `dimnames` of
#'   `img`, on the scale of the input.
#' @family intensity
#' @examples
#' flat <- equalize_histogram(volcano)
#' range(flat)
#' # The native routine's rule leaves the brightest level short of 255.
#' range(equalize_histogram(volcano, method = "below"))
#'
#' # Values on [0, 1], as image readers give them.
#' unit <- (volcano - 94) / 101
#' range(equalize_histogram(unit, range = c(0, 1)))
#'
#' # NA stays NA and does not count.
#' v <- volcano
#' v[1:10, ] <- NA
#' sum(is.na(equalize_histogram(v)))
#' @export
equalize_histogram <- function(img, range = NULL, method = c("cdf", "below"), native = FALSE) {
  fn <- "equalize_histogram"
  on_pixels(img, fn, function(img) {
    check_flag(native, fn, "native")
    if (native) {
      if (!is.null(range)) fn_error(fn, "`range` is not used with `native = TRUE`.")
      # The native routine's rule is "below"; asking for another is an error.
      if (!identical(method, c("cdf", "below")) && !identical(method, "below")) {
        arg_error("method", "\"below\" (or left out) with `native = TRUE`, the native routine's rule", method, fn)
      }
      return(with_band_progress(img, function(progress) .Call(C_vorn_equalize, img, progress)))
    }
    op <- equalize_operation(range, method, fn)
    with_band_progress(img, function(progress) .Call(C_vorn_equalize_levels, img, op, progress))
  })
}

#' Linear contrast stretch
#'
#' Maps the values of the source range `from` linearly onto the output range
#' `to`, `from[1]` going to `to[1]` and `from[2]` to `to[2]`, and clips the
#' result to the output range.
#'
#' Every value `v` becomes `(v - from[1]) * s + to[1]`, with
#' `s = diff(to) / diff(from)`, evaluated in this order. Values outside `from`
#' follow the same line and, with `clip = "output"`, end on the nearer bound
#' of `to`. A reversed output range (`to[1] > to[2]`) inverts the values.
#' `NA` and `NaN` stay as they are; infinite values go to the bounds.
#'
#' Where `diff(from)` or `diff(to)` overflows, or their ratio `s` overflows
#' or underflows (a very wide or very narrow range), or a value's distance
#' from `from[1]` overflows, the same line is computed from scaled values
#' instead, so finite values give finite results (to within rounding)
#' rather than `NaN`.
#'
#' `clip = "unit"` clips to \[0, 1\] whatever `to` is, as the native stretch
#' routine does, and gives its result bit for bit wherever that routine
#' computes without overflow (it writes nothing when a source bound is 0).
#'
#' @param img A numeric matrix, or a `[row, column, band]` array, stretched
#'   with the same ranges in every band.
#' @param from The source range, two different finite numbers
#'   `c(low, high)`; a reversed range is allowed. By default the range of the
#'   finite values of `img` (of the whole stack for a band stack).
#'   `quantile(img, c(0.02, 0.98), na.rm = TRUE)` gives a 2 to 98 percent stretch.
#' @param to The output range, two finite numbers; `c(0, 255)` for 8-bit
#'   levels.
#' @param clip `"output"` to clip to the output range, `"none"` to leave
#'   values outside it, or `"unit"` to clip to \[0, 1\] as the native routine
#'   does.
#' @return A double matrix (or array) with the `dim` and `dimnames` of
#'   `img`.
#' @family intensity
#' @examples
#' img <- matrix(c(0.1, 0.25, 0.5, 0.75, 0.9), 1)
#' contrast_stretch(img, from = c(0.25, 0.75))
#' contrast_stretch(img, from = c(0.25, 0.75), to = c(1, 0))     # inverted
#' contrast_stretch(img, from = c(0.25, 0.75), clip = "none")
#'
#' # Elevations onto 8-bit levels, their own range by default.
#' range(contrast_stretch(volcano, to = c(0, 255)))
#'
#' # A stretch from the 2nd to the 98th percentile
#' lo_hi <- quantile(volcano, c(0.02, 0.98))
#' range(contrast_stretch(volcano, from = lo_hi))
#' @export
contrast_stretch <- function(img, from = NULL, to = c(0, 1), clip = c("output", "none", "unit")) {
  fn <- "contrast_stretch"
  on_pixels(img, fn, function(img) {
    op <- stretch_operation(from, to, clip, fn)
    with_band_progress(img, function(progress) apply_operation(img, op, progress))
  })
}

#' Clip grey levels to the unit range
#'
#' Values above 1 become 1; with `lower = TRUE`, values below 0 become 0 as
#' well. Everything else, 0 and 1 included, is left as it is, and `NA` and
#' `NaN` stay as they are. The result is that of the native clipping
#' routine, bit for bit.
#'
#' @param img A numeric matrix of grey levels, or a `[row, column, band]`
#'   array of them; infinite values are clipped like any other.
#' @param lower `TRUE` to raise values below 0 to 0 too; `FALSE`, the
#'   default, leaves them alone.
#' @return A double matrix (or array) with the `dim` and `dimnames` of
#'   `img`.
#' @family intensity
#' @examples
#' img <- matrix(c(1.5, 0.5, -0.2, NA), 2)
#' clip_unit(img)
#' clip_unit(img, lower = TRUE)
#' @export
clip_unit <- function(img, lower = FALSE) {
  on_pixels(img, "clip_unit", function(img) {
    op <- clip_operation(lower)
    with_band_progress(img, function(progress) apply_operation(img, op, progress))
  })
}

# The resolvers of the intensity transforms (see median_operation()). The
# native rule of the equalization is equalize_histogram()'s alone.
equalize_operation <- function(range = NULL, method = c("cdf", "below"), fn = "equalize_histogram") {
  method <- check_choice(method, c("cdf", "below"), fn, "method")
  if (!is.null(range)) {
    check_bounds(range, "range", fn)
    range <- as.double(range)
    if (range[1] >= range[2]) {
      fn_error(fn, sprintf("`range` must be increasing, not c(%s).", paste(format(range), collapse = ", ")))
    }
  }
  operation("equalize", method = method, range = range)
}

# Without `from` the native pass finds the finite range itself (in memory,
# of the whole image; in a tiled job, gathered from the whole scene).
stretch_operation <- function(from = NULL, to = c(0, 1), clip = c("output", "none", "unit"),
                              fn = "contrast_stretch") {
  clip <- check_choice(clip, c("output", "none", "unit"), fn, "clip")
  if (!is.null(from)) from <- check_stretch_from(from, fn)
  check_bounds(to, "to", fn)
  to <- as.double(to)
  limits <- switch(clip, output = sort(to), none = c(-Inf, Inf), unit = c(0, 1))
  operation("map", from = from, to = to, limits = limits)
}

clip_operation <- function(lower = FALSE, fn = "clip_unit") operation("clip", lower = check_flag(lower, fn, "lower"))
