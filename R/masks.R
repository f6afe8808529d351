# Frequency-domain masks, the 5x5 smoothing and filtering through the
# Fourier transform.
#
# Every mask is laid out about the cell that holds the zero frequency of a
# centred spectrum: row ceiling(nrow / 2) + 1 and column ceiling(ncol / 2) + 1
# (1-based), the cell after the middle for an even extent and one past the
# middle for an odd one. centred_spectrum() and fft_filter() centre the
# spectrum on exactly that cell.

# Errors of the checks below name the R function `fn` that was called, as
# the native routines' errors do.
fn_error <- function(fn, message) stop(sprintf("%s(): %s", fn, message), call. = FALSE)

# c(rows, columns) from an image or from the dimensions themselves.
image_dims <- function(dims, fn, arg = "dims") {
  if (is.matrix(dims)) return(dim(dims))
  if (is_band_stack(dims)) return(dim(dims)[1:2])
  if (!is.numeric(dims) || length(dims) != 2 || anyNA(dims) || any(dims < 0) ||
      any(dims != floor(dims))) {
    fn_error(fn, sprintf("`%s` must be an image or its dimensions c(rows, columns) as two whole numbers >= 0, not %s.",
                         arg, describe(dims)))
  }
  if (prod(dims) > .Machine$integer.max) {
    fn_error(fn, sprintf("`%s` asks for too many pixels (at most %d).", arg, .Machine$integer.max))
  }
  as.integer(dims)
}

# A radius or an offset in cells.
check_cells <- function(x, fn, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < 0 || x != floor(x) ||
      x > .Machine$integer.max) {
    shown <- if (is.numeric(x) && length(x) == 1) format(x) else describe(x)
    fn_error(fn, sprintf("`%s` must be a single whole number >= 0, not %s.", arg, shown))
  }
  as.integer(x)
}

#' Where the zero frequency sits in a centred spectrum
#'
#' The masks of this package, [centred_spectrum()] and [fft_filter()] put the
#' zero frequency at row `ceiling(nrow / 2) + 1` and column
#' `ceiling(ncol / 2) + 1`: for an even extent `n` that is `n / 2 + 1`, for an
#' odd one it is one past the middle cell. An extent of 1 has its zero
#' frequency in its only cell.
#'
#' @param dims An image (a matrix or a `[row, column, band]` array) or its
#'   dimensions `c(rows, columns)`.
#' @return An integer vector `c(row, column)`, 1-based (`NA` for an extent
#'   of 0).
#' @family frequency
#' @examples
#' spectrum_centre(c(16, 15))   # 9 9
#' spectrum_centre(volcano)     # 45 32
#' @export
spectrum_centre <- function(dims) {
  d <- image_dims(dims, "spectrum_centre")
  ifelse(d > 0, (d %/% 2L + d %% 2L) %% pmax(d, 1L) + 1L, NA_integer_)
}

#' Frequency-domain pass-band masks
#'
#' Masks to multiply with a centred spectrum (see [fft_filter()]): 1 in the
#' pass band, 0 elsewhere, laid out about [spectrum_centre()] and smoothed
#' with the 5 x 5 kernel of [smooth5()], so that their edges fall off over a
#' few cells. Every mask has a frame two cells wide of 0, and an image with
#' fewer than 5 rows or columns gets a mask of zeros.
#'
#' A cell belongs to a disc of radius `r` about a centre when its squared
#' distance to the centre, in cells, is below `r^2`.
#' * `lowpass_mask()` passes the disc of `radius` about the centre.
#' * `highpass_mask()` passes everything outside that disc.
#' * `bandpass_mask()` passes the ring `inner_radius^2 <= d^2 < outer_radius^2`.
#'   The radii are not reordered: with `inner_radius > outer_radius` the ring
#'   between them comes out as -1, a mask that subtracts that band.
#'
#' @param dims An image (a matrix or a `[row, column, band]` array) or its
#'   dimensions `c(rows, columns)`.
#' @param radius Radius of the disc in cells, a whole number >= 0.
#' @param inner_radius,outer_radius Radii of the ring's inner and outer edge.
#' @return A numeric matrix of the given dimensions.
#' @family frequency
#' @examples
#' m <- lowpass_mask(c(32, 32), 6)
#' m[17, 17]         # the centre passes
#' range(bandpass_mask(volcano, 4, 12))
#' # Swapped radii make a ring of -1.
#' range(bandpass_mask(c(32, 32), 12, 4))
#' @name pass_masks
NULL

#' @rdname pass_masks
#' @export
lowpass_mask <- function(dims, radius) {
  fn <- "lowpass_mask"
  .Call(C_vorn_lowpass_mask, image_dims(dims, fn), check_cells(radius, fn, "radius"))
}

#' @rdname pass_masks
#' @export
highpass_mask <- function(dims, radius) {
  fn <- "highpass_mask"
  .Call(C_vorn_highpass_mask, image_dims(dims, fn), check_cells(radius, fn, "radius"))
}

#' @rdname pass_masks
#' @export
bandpass_mask <- function(dims, inner_radius, outer_radius) {
  fn <- "bandpass_mask"
  .Call(C_vorn_bandpass_mask, image_dims(dims, fn), check_cells(inner_radius, fn, "inner_radius"),
        check_cells(outer_radius, fn, "outer_radius"))
}

#' Masks of discs placed symmetrically about the centre
#'
#' A periodic pattern leaves a pair of peaks in a centred spectrum, mirrored
#' through its centre. These masks pass discs of one `radius` at such
#' positions, `offset` cells from [spectrum_centre()]:
#' * `"vertical"`: two discs in the centre column, `offset` rows above and
#'   below the centre (the peaks of stripes that vary from row to row);
#' * `"horizontal"`: two discs in the centre row, `offset` columns left and
#'   right of the centre (stripes that vary from column to column);
#' * `"diagonal"`: four discs, `offset` rows and `offset` columns away from
#'   the centre in each diagonal direction.
#'
#' Overlapping discs pass as their union (1, not 2). Like the other masks the
#' result is smoothed with [smooth5()]'s kernel and has a zero frame two
#' cells wide. With `offset = 0` every disc sits on the centre and the mask
#' equals [lowpass_mask()].
#'
#' @inheritParams pass_masks
#' @param offset Distance in cells of each disc centre from the spectrum
#'   centre, along the direction (along both axes for `"diagonal"`).
#' @param radius Radius of each disc in cells.
#' @param direction One of `"vertical"`, `"horizontal"` or `"diagonal"`.
#' @return A numeric matrix of the given dimensions.
#' @family frequency
#' @examples
#' m <- symmetric_bandpass_mask(c(64, 64), offset = 10, radius = 4)
#' which(m == 1, arr.ind = TRUE)[1, ]
#' symmetric_bandpass_mask(c(16, 16), 3, 2, "diagonal")[6, 6]
#' @export
symmetric_bandpass_mask <- function(dims, offset, radius,
                                    direction = c("vertical", "horizontal", "diagonal")) {
  fn <- "symmetric_bandpass_mask"
  d <- image_dims(dims, fn)
  offset <- check_cells(offset, fn, "offset")
  radius <- check_cells(radius, fn, "radius")
  .Call(C_vorn_symmetric_bandpass_mask, d, offset, radius, match.arg(direction))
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
#' @inheritParams median_filter
#' @return A matrix with the `dim` and `dimnames` of `img`.
#' @family frequency
#' @examples
#' s <- smooth5(volcano)
#' s[1:3, 1:3]
#' # The native routine's zero frame.
#' smooth5(volcano, border = "frame")[1:3, 1:3]
#' @export
smooth5 <- function(img, border = border_modes, value = 0) {
  window_kernel(img, "smooth5", border, value, "smooth5")
}

#' Remove the zero frequency from a centred spectrum
#'
#' Sets to 0 the centre cells of a centred spectrum, which hold the zero
#' frequency, the image's mean level: rows `floor(nrow / 2) + 1` and
#' `ceiling(nrow / 2) + 1` crossed with columns `floor(ncol / 2) + 1` and
#' `ceiling(ncol / 2) + 1`, where they exist. That is the one cell
#' [spectrum_centre()] when both extents are even; along an odd extent the
#' cell before it is cleared too, so two or four cells go. Every other cell
#' is kept.
#'
#' @param spectrum A numeric or complex matrix without NA or NaN, for
#'   instance from [centred_spectrum()] or its modulus, or a
#'   `[row, column, band]` array of them, cleared band by band.
#' @return A matrix like `spectrum`, of the same type.
#' @family frequency
#' @examples
#' s <- centred_spectrum(volcano)
#' c0 <- spectrum_centre(volcano)
#' s0 <- remove_dc(s)
#' s[c0[1], c0[2]]
#' s0[c0[1], c0[2]]
#' # The modulus, as drawn, without its dominating centre.
#' shown <- remove_dc(log1p(Mod(s)))
#' @export
remove_dc <- function(spectrum) {
  if (is.complex(spectrum) && is.array(spectrum)) {
    # Both parts keep their dim, and an NA or NaN in either is refused.
    out <- complex(real = remove_dc(Re(spectrum)), imaginary = remove_dc(Im(spectrum)))
    return(like(spectrum, out))
  }
  with_band_progress(spectrum, function(progress) .Call(C_vorn_remove_dc, spectrum, progress))
}

# Index vectors of a circular shift that moves the zero frequency (index 1)
# of each axis to the spectrum centre, and back.
centring <- function(d) lapply(d, function(n) (seq_len(n) - 1L - n %/% 2L - n %% 2L) %% n + 1L)
uncentring <- function(d) lapply(d, function(n) (seq_len(n) - 1L + n %/% 2L + n %% 2L) %% n + 1L)

#' Centred Fourier spectrum of an image
#'
#' The discrete Fourier transform of `img` ([stats::fft()]) with its
#' quadrants swapped so that the zero frequency sits at [spectrum_centre()],
#' where the masks of this package put it. For an odd extent that is one
#' past the middle cell, so the highest frequency of that axis wraps round
#' to the first row or column.
#'
#' @param img A numeric matrix, or a `[row, column, band]` array (one
#'   spectrum per band).
#' @return A complex matrix with the dimensions of `img`.
#' @family frequency
#' @examples
#' s <- centred_spectrum(volcano)
#' c0 <- spectrum_centre(volcano)
#' all.equal(Re(s[c0[1], c0[2]]), sum(volcano))
#' show_image(log1p(Mod(s)))
#' @export
centred_spectrum <- function(img) {
  if (is_band_stack(img)) return(map_bands(img, centred_spectrum))
  check_image(img)
  if (!length(img)) return(like(img, complex(0)))
  idx <- centring(dim(img))
  spectrum <- stats::fft(img)[idx[[1]], idx[[2]], drop = FALSE]
  dimnames(spectrum) <- dimnames(img)
  spectrum
}

#' Filter an image in the frequency domain
#'
#' Multiplies the centred spectrum of `img` (see [centred_spectrum()]) cell by
#' cell with `mask` and transforms back: `fft_filter(img, lowpass_mask(img, r))`
#' keeps the frequencies within `r` cells of the zero frequency. The masks of
#' this package and any matrix of the image's size laid out the same way can
#' be used; a mask of ones returns the image.
#'
#' The result is the real part of the inverse transform, divided by the
#' number of pixels. For a real image that is the image filtered with the
#' mask averaged with its mirror image through the spectrum centre, so a mask
#' that is not symmetric about the centre acts as its symmetric part. The
#' masks of this package are symmetric except near the edges: their zero
#' frame reaches one cell (even extent) or two cells (odd extent) nearer the
#' centre after it than before it.
#'
#' `lowpass()`, `highpass()` and `bandpass()` build the mask and filter in
#' one call.
#'
#' @param img A numeric matrix without NA, or a `[row, column, band]` array
#'   of them, filtered band by band with the same mask.
#' @param mask A numeric matrix with the dimensions of `img`, in the layout
#'   of a centred spectrum.
#' @inheritParams pass_masks
#' @return A numeric matrix with the `dim` and `dimnames` of `img`.
#' @family frequency
#' @examples
#' # A slow wave down the rows under fine stripes across the columns.
#' wave <- outer(1:64, 1:64, function(r, c) cos(2 * pi * 2 * r / 64))
#' stripes <- outer(1:64, 1:64, function(r, c) cos(2 * pi * 20 * c / 64))
#' kept <- lowpass(wave + stripes, 8)
#' max(abs(kept - wave))      # the stripes are gone
#' edges <- highpass(volcano, 6)
#' range(edges)
#' @export
fft_filter <- function(img, mask) {
  if (is_band_stack(img)) return(map_bands(img, fft_filter, mask = mask))
  check_image(img)
  check_image(mask, "mask")
  if (!identical(dim(mask), dim(img))) {
    stop(sprintf("`mask` must have the dimensions of `img` (%s), not %s.",
                 paste(dim(img), collapse = " x "), paste(dim(mask), collapse = " x ")),
         call. = FALSE)
  }
  if (!length(img)) return(like(img, double(0)))
  # Bringing the mask to the transform's own layout is the same product as
  # centring the spectrum, at the cost of one real shift instead of two
  # complex ones.
  idx <- uncentring(dim(img))
  spectrum <- stats::fft(img) * mask[idx[[1]], idx[[2]], drop = FALSE]
  like(img, Re(stats::fft(spectrum, inverse = TRUE)) / length(img))
}

#' @rdname fft_filter
#' @export
lowpass <- function(img, radius) {
  if (!is_band_stack(img)) check_image(img)
  fft_filter(img, lowpass_mask(img, radius))
}

#' @rdname fft_filter
#' @export
highpass <- function(img, radius) {
  if (!is_band_stack(img)) check_image(img)
  fft_filter(img, highpass_mask(img, radius))
}

#' @rdname fft_filter
#' @export
bandpass <- function(img, inner_radius, outer_radius) {
  if (!is_band_stack(img)) check_image(img)
  fft_filter(img, bandpass_mask(img, inner_radius, outer_radius))
}
