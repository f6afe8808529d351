# The frequency domain: masks, spectra and filtering through the Fourier
# transform.
#
# Every mask is laid out about the cell that holds the zero frequency of a
# centred spectrum: row ceiling(nrow / 2) + 1 and column ceiling(ncol / 2) + 1
# (1-based), the cell after the middle for an even extent and one past the
# middle for an odd one. centred_spectrum() and fft_filter() centre the
# spectrum on exactly that cell. The R filters (lowpass() and the others)
# build their masks natively from the frequencies themselves, so they need
# no layout at all.

# A radius or an offset in cells.
check_cells <- function(x, fn, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < 0 || x != floor(x) ||
      x > .Machine$integer.max) {
    arg_error(arg, "a single whole number >= 0", x, fn)
  }
  as.integer(x)
}

#' Where the zero frequency sits in a centred spectrum
#'
#' The `*_mask()` functions, [centred_spectrum()] and [fft_filter()] put the
#' zero frequency at row `ceiling(nrow / 2) + 1` and column
#' `ceiling(ncol / 2) + 1`: for an even extent `n` that is `n / 2 + 1`, for an
#' odd one it is one past the middle cell. An extent of 1 has its zero
#' frequency in its only cell.
#'
#' For even extents that is where `fftshift` (numpy, MATLAB) puts it; for
#' odd ones `fftshift` puts it in the middle cell, one before (see
#' [centred_spectrum()]). The R filters such as [lowpass()] do not depend
#' on it.
#'
#' @param dims An image (a matrix, a `[row, column, band]` array, a terra
#'   `SpatRaster` or a magick image) or its dimensions `c(rows, columns)`.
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
#' These are the package's native masks, the `.C()` entry points' results to
#' the bit. The filters [lowpass()], [highpass()], [bandpass()] and
#' [bandstop()] build sharp masks of their own, on the frequencies
#' themselves and without a frame; `fft_filter(img, lowpass_mask(img, r))`
#' filters with the smoothed one.
#'
#' A cell belongs to a disc of radius `r` about a centre when its squared
#' distance to the centre, in cells, is below `r^2`.
#' * `lowpass_mask()` passes the disc of `radius` about the centre.
#' * `highpass_mask()` passes everything outside that disc.
#' * `bandpass_mask()` passes the ring `inner_radius^2 <= d^2 < outer_radius^2`.
#'   The radii are not reordered: with `inner_radius > outer_radius` the ring
#'   between them comes out as -1, a mask that subtracts that band.
#'
#' @param dims An image (a matrix, a `[row, column, band]` array, a terra
#'   `SpatRaster` or a magick image) or its dimensions `c(rows, columns)`.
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
#' positions, `offset` cells from [spectrum_centre()]. Name the stripes whose
#' peaks they pass with `stripes`:
#' * `"horizontal"` stripes (changing from row to row): two discs in the
#'   centre column, `offset` rows above and below the centre;
#' * `"vertical"` stripes (changing from column to column): two discs in the
#'   centre row, `offset` columns left and right of the centre;
#' * `"diagonal"`: four discs, `offset` rows and `offset` columns away from
#'   the centre in each diagonal direction.
#'
#' `direction`, the older spelling, names where the discs lie instead:
#' `"vertical"` is the pair above and below the centre (horizontal stripes),
#' `"horizontal"` the pair beside it (vertical stripes). Give one of the
#' two; the default is the pair above and below the centre either way.
#'
#' Overlapping discs pass as their union (1, not 2). Like the other masks the
#' result is smoothed with [smooth5()]'s kernel and has a zero frame two
#' cells wide. With `offset = 0` every disc sits on the centre and the mask
#' equals [lowpass_mask()]. To remove stripes from an image, [notch()] does
#' it in one call.
#'
#' @inheritParams pass_masks
#' @param offset Distance in cells of each disc centre from the spectrum
#'   centre, along the direction (along both axes for `"diagonal"`).
#' @param radius Radius of each disc in cells.
#' @param direction Where the discs lie: `"vertical"`, `"horizontal"` or
#'   `"diagonal"`.
#' @param stripes Which stripes' peaks the discs pass: `"horizontal"`,
#'   `"vertical"` or `"diagonal"`.
#' @return A numeric matrix of the given dimensions.
#' @family frequency
#' @examples
#' m <- symmetric_bandpass_mask(c(64, 64), offset = 10, radius = 4)
#' which(m == 1, arr.ind = TRUE)[1, ]
#' # The peaks of vertical stripes, 10 columns either side of the centre.
#' v <- symmetric_bandpass_mask(c(64, 64), 10, 4, stripes = "vertical")
#' v[33, 33 + c(-10, 10)]
#' symmetric_bandpass_mask(c(16, 16), 3, 2, "diagonal")[6, 6]
#' @export
symmetric_bandpass_mask <- function(dims, offset, radius,
                                    direction = c("vertical", "horizontal", "diagonal"),
                                    stripes = NULL) {
  fn <- "symmetric_bandpass_mask"
  d <- image_dims(dims, fn)
  offset <- check_cells(offset, fn, "offset")
  radius <- check_cells(radius, fn, "radius")
  choices <- c("vertical", "horizontal", "diagonal")
  if (!is.null(stripes)) {
    if (!missing(direction)) fn_error(fn, "give `stripes` or `direction`, not both.")
    stripes <- check_choice(stripes, c("horizontal", "vertical", "diagonal"), fn, "stripes")
    # The discs lie across the stripes: horizontal stripes peak above and below.
    direction <- c(horizontal = "vertical", vertical = "horizontal", diagonal = "diagonal")[[stripes]]
  }
  .Call(C_vorn_symmetric_bandpass_mask, d, offset, radius, check_choice(direction, choices, fn, "direction"))
}

#' Remove the zero frequency from a centred spectrum
#'
#' Sets to 0 the centre cells of a centred spectrum, which hold the zero
#' frequency, the image's mean level: rows `floor(nrow / 2) + 1` and
#' `ceiling(nrow / 2) + 1` crossed with columns `floor(ncol / 2) + 1` and
#' `ceiling(ncol / 2) + 1`, where they exist. That is the one cell
#' [spectrum_centre()] when both extents are even; along an odd extent the
#' cell before it is cleared too, so two or four cells go. Every other cell
#' is kept. To take the mean out of an image rather than out of a spectrum,
#' use `highpass(img, 0)`.
#'
#' @param spectrum A numeric or complex matrix without NA or NaN, for
#'   instance from [centred_spectrum()] or its modulus, or a
#'   `[row, column, band]` array of them, cleared band by band in one call;
#'   or a terra `SpatRaster` or a magick image of one.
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
  on_pixels(spectrum, "remove_dc", arg = "spectrum", function(spectrum) {
    with_band_progress(spectrum, function(progress) .Call(C_vorn_remove_dc, spectrum, progress))
  })
}

#' Centred Fourier spectrum of an image
#'
#' The discrete Fourier transform of `img`, as [stats::fft()] gives it
#' (unnormalised, `exp(-2i * pi * ...)` forward), with its quadrants swapped
#' so that the zero frequency sits at [spectrum_centre()], where the `*_mask()`
#' functions put it and where [fft_filter()] reads a mask's zero frequency.
#'
#' @section Layout against `fftshift`:
#' For an even extent `n` the layout is `fftshift`'s (numpy, MATLAB): the
#' zero frequency at `n / 2 + 1`, frequency `-n / 2` in the first cell. For
#' an odd extent `fftshift` puts the zero frequency in the middle cell,
#' `(n + 1) / 2`, and this function one cell after it, `(n + 3) / 2`, so the
#' highest positive frequency `(n - 1) / 2` wraps round to the first cell.
#' The two differ by a circular shift of one cell along each odd axis: for
#' `s <- centred_spectrum(img)` and an odd `nrow`,
#' `s[c(2:nrow(s), 1), ]` is `fftshift`'s layout of the rows.
#'
#' The R filters [lowpass()], [highpass()], [bandpass()], [bandstop()] and
#' [notch()] do not depend on a layout: they measure every frequency from
#' 0 as `fftfreq` does (frequency `k` of an axis of `n` is `min(k, n - k)`
#' cycles from 0), so their masks are exactly symmetric.
#'
#' @section Computation:
#' FFTW's real-to-complex transform of each band, the other half of the
#' spectrum filled in from its conjugate symmetry, in one call for a whole
#' stack. It equals [stats::fft()] to rounding (within about `1e-13` of the
#' largest coefficient). See [fft_filter()] for how transforms are planned.
#'
#' @param img A numeric matrix of finite values (no NA, NaN or Inf, which a
#'   transform would spread over every coefficient), or a
#'   `[row, column, band]` array of them (one spectrum per band); or a terra
#'   `SpatRaster` or a magick image, whose pixels are transformed.
#' @return A complex matrix (or array) with the `dim` and `dimnames` of
#'   `img` (for a `SpatRaster` or magick image, of its pixels: neither holds
#'   complex values).
#' @family frequency
#' @examples
#' s <- centred_spectrum(volcano)
#' c0 <- spectrum_centre(volcano)
#' all.equal(Re(s[c0[1], c0[2]]), sum(volcano))
#' show_image(log1p(Mod(s)))
#' # volcano has 87 rows, an odd number: fftshift's layout is one row back.
#' shifted <- s[c(2:nrow(s), 1), ]
#' which(Mod(shifted) == max(Mod(shifted)), arr.ind = TRUE)   # row 44, the middle
#' @export
centred_spectrum <- function(img) {
  on_pixels(img, "centred_spectrum", function(img) {
    with_band_progress(img, function(progress) .Call(C_vorn_centred_spectrum, img, progress))
  })
}

#' Filter an image in the frequency domain
#'
#' `fft_filter()` multiplies the centred spectrum of `img` (see
#' [centred_spectrum()]) cell by cell with `mask` and transforms back:
#' `fft_filter(img, lowpass_mask(img, r))` keeps the frequencies within `r`
#' cells of the zero frequency under the package's native smoothed mask.
#' The `*_mask()` functions and any matrix of the image's size laid out the
#' same way can be used; a mask of ones returns the image.
#'
#' `lowpass()`, `highpass()`, `bandpass()`, `bandstop()` and [notch()] are
#' the filters themselves, each one native call for an image or a whole
#' stack, with sharp masks defined on the frequencies themselves:
#' * a frequency `(u, v)` (in cycles per image along rows and columns,
#'   counted as `fftfreq` counts them: index `k` of an axis of `n` is
#'   `min(k, n - k)` from 0) lies at distance `d = sqrt(u^2 + v^2)` from the
#'   zero frequency;
#' * `lowpass()` keeps `d <= radius`: `lowpass(img, 0)` is the mean, and a
#'   radius past the corner of the spectrum (`Inf`, say) returns the image,
#'   to rounding;
#' * `highpass()` keeps `d > radius`: `highpass(img, 0)` removes the mean
#'   alone, and `lowpass(img, r) + highpass(img, r)` is `img`;
#' * `bandpass()` keeps the ring `inner_radius <= d <= outer_radius`
#'   (`bandpass(img, 0, r)` is `lowpass(img, r)`), `bandstop()` removes it
#'   (`bandstop(img, 0, r)` is `highpass(img, r)`).
#'
#' The masks are 1 or 0, symmetric through the zero frequency and without
#' the `*_mask()` functions' zero frame or smoothed edge, so the filters
#' work the same for odd and even sizes and wherever a picture of the
#' spectrum puts its centre. A sharp edge rings near strong edges of the
#' image; for a softer one, pass a smoothed mask to `fft_filter()`.
#'
#' @section How `fft_filter()` reads a mask:
#' The result is the real part of the inverse transform of the product,
#' divided by the number of pixels, as with [stats::fft()]. For a real
#' image that is the image filtered with the mask averaged with its mirror
#' image through the spectrum centre, so a mask that is not symmetric about
#' the centre acts as its symmetric part. The `*_mask()` masks are
#' symmetric except near the edges: their zero frame reaches one cell (even
#' extent) or two cells (odd extent) nearer the centre after it than before
#' it.
#'
#' @section Computation:
#' Every function here uses FFTW's real-to-complex and complex-to-real
#' transforms over the half spectrum: a band is transformed, multiplied by
#' the half-spectrum mask (built once per call, straight in that layout) and
#' transformed back into the result. Results equal those of the
#' [stats::fft()] computation, `Re(fft(fft(img) * m, inverse = TRUE)) / length(img)`
#' with `m` the mask in the transform's order, to within `3e-13` of the
#' image's largest magnitude, `max(abs(img))`. Measured against that
#' computation on volcano, scikit-image's camera and random images, with
#' means from 0 to `1e9` over ranges of up to 255 and masks of ones, the
#' package's and random ones, the difference was `1e-15` to `1.7e-13` of
#' the largest magnitude (the most on column extents with a large prime
#' factor, such as 509, transformed by chirp convolution). Against the
#' range it is that much larger when the mean is large against the range:
#' `3e-10` of the range for the camera's first 509 rows plus `5e5`.
#'
#' A band's transform runs as two passes of one-dimensional transforms:
#' along every column, then along the rows of the half spectrum a few at a
#' time in a small buffer that stays in the processor's cache, where the
#' mask is applied and the rows are transformed back before they leave it.
#' Each call runs on one thread.
#'
#' Transforms are planned with `FFTW_ESTIMATE`, which picks the algorithm
#' from the image's shape alone, so a shape gets the same plans, and the
#' same bits, in every session on machines of the same kind. Plans are kept
#' for the session (up to 64 shapes, the least recently used dropped first);
#' planning a new shape costs a few milliseconds. FFTW's `FFTW_MEASURE`
#' would save up to about a quarter of the time of a large transform, but it
#' times candidate algorithms, which takes seconds per shape and can choose
#' differently from run to run, and so round differently; wisdom left by
#' other packages in the session is set aside for the same reason.
#'
#' @param img A numeric matrix of finite values, or a `[row, column, band]`
#'   array of them, filtered band by band with the same mask in one call. NA,
#'   NaN and Inf are refused with an error: a transform would spread them
#'   over the whole result as NaN.
#' @param mask A numeric matrix with the dimensions of `img`'s bands, of
#'   finite values (no NA, NaN or Inf), in the layout of a centred spectrum.
#' @param radius Radius in cycles per image: a single number >= 0 (`Inf`
#'   allowed).
#' @param inner_radius,outer_radius The ring's radii, numbers with
#'   `0 <= inner_radius <= outer_radius`.
#' @return A numeric matrix (or array) with the `dim` and `dimnames` of
#'   `img`.
#' @family frequency
#' @examples
#' # A slow wave down the rows under fine stripes across the columns.
#' wave <- outer(1:64, 1:64, function(r, c) cos(2 * pi * 2 * r / 64))
#' stripes <- outer(1:64, 1:64, function(r, c) cos(2 * pi * 20 * c / 64))
#' kept <- lowpass(wave + stripes, 8)
#' max(abs(kept - wave))      # the stripes are gone
#' max(abs(lowpass(volcano, Inf) - volcano))   # past the corner: the image
#' range(highpass(volcano, 0) + mean(volcano) - volcano)   # only the mean went
#' edges <- highpass(volcano, 6)
#' ring <- bandpass(volcano, 2, 10)
#' # The package's smoothed native mask, through fft_filter().
#' soft <- fft_filter(volcano, lowpass_mask(volcano, 8))
#' @export
fft_filter <- function(img, mask) {
  on_pixels(img, "fft_filter", function(img) {
    with_band_progress(img, function(progress) .Call(C_vorn_fft_filter, img, mask, progress))
  })
}

# A radius of the R filters: a number >= 0, Inf allowed.
check_radius <- function(x, fn, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < 0) {
    arg_error(arg, "a single number >= 0", x, fn)
  }
  as.double(x)
}

frequency_filter <- function(img, kind, params) {
  on_pixels(img, kind, function(img) {
    with_band_progress(img, function(progress) .Call(C_vorn_frequency_filter, img, kind, params, progress))
  })
}

check_ring <- function(inner_radius, outer_radius, fn) {
  inner <- check_radius(inner_radius, fn, "inner_radius")
  outer <- check_radius(outer_radius, fn, "outer_radius")
  if (inner > outer) {
    fn_error(fn, sprintf("`inner_radius` (%s) must not exceed `outer_radius` (%s).", format(inner), format(outer)))
  }
  c(inner, outer)
}

#' @rdname fft_filter
#' @export
lowpass <- function(img, radius) {
  frequency_filter(img, "lowpass", check_radius(radius, "lowpass", "radius"))
}

#' @rdname fft_filter
#' @export
highpass <- function(img, radius) {
  frequency_filter(img, "highpass", check_radius(radius, "highpass", "radius"))
}

#' @rdname fft_filter
#' @export
bandpass <- function(img, inner_radius, outer_radius) {
  frequency_filter(img, "bandpass", check_ring(inner_radius, outer_radius, "bandpass"))
}

#' @rdname fft_filter
#' @export
bandstop <- function(img, inner_radius, outer_radius) {
  frequency_filter(img, "bandstop", check_ring(inner_radius, outer_radius, "bandstop"))
}

#' Remove periodic stripes (a notch filter)
#'
#' A periodic pattern leaves a pair of peaks in the image's spectrum,
#' mirrored through the zero frequency. `notch()` removes the frequencies
#' within `radius` of those peaks and keeps every other one, so the rest of
#' the picture stays as it was.
#'
#' Name the peaks in either of two ways:
#' * `peaks = c(u, v)`, any peak: `u` cycles per image down the rows and `v`
#'   across the columns, signed and not necessarily whole. Stripes
#'   `cos(2 * pi * (u * (row - 1) / nrow + v * (col - 1) / ncol))` have their
#'   peaks at `(u, v)` and `(-u, -v)`: [stats::fft()] shows them at
#'   `[u %% nrow + 1, v %% ncol + 1]` and [centred_spectrum()] `u` rows and
#'   `v` columns from [spectrum_centre()] (round the edges). A matrix of two
#'   columns names one peak per row, all removed in one pass. Both peaks of a
#'   pair go: `(u, v)` and `(-u, -v)` are the same stripes, while `(u, -v)`
#'   are stripes at the mirrored angle.
#' * `offset` and `stripes`, for stripes along an axis or at 45 degrees:
#'   `"horizontal"` stripes (bands that run across the image, changing from
#'   row to row) have their peaks `offset` rows above and below the zero
#'   frequency, `peaks = c(offset, 0)`; `"vertical"` stripes (changing from
#'   column to column) `offset` columns beside it, `peaks = c(0, offset)`;
#'   `"diagonal"` removes the four peaks `offset` rows and `offset` columns
#'   away on both diagonals, `peaks = rbind(c(offset, offset), c(offset, -offset))`:
#'   stripes at 45 degrees either way.
#'
#' Frequencies are counted as in [lowpass()]: in cycles per image, the
#' shorter way round the periodic spectrum, with sharp edges (a frequency
#' at distance `<= radius` from a peak is removed). `radius = 0` removes the
#' peak frequencies alone. The filter is linear, so `img - notch(img, ...)`
#' is the stripes alone.
#'
#' In the package's older spelling the direction named where the peaks lie,
#' not the stripes: `symmetric_bandpass_mask(direction = "vertical")` passes
#' the peaks of horizontal stripes (see its `stripes` argument).
#'
#' @inheritParams fft_filter
#' @param offset Number of stripe cycles across the image (down the rows
#'   for horizontal stripes, across the columns for vertical ones, both for
#'   diagonal ones): a single finite number >= 0. Not with `peaks`.
#' @param radius Radius of each removed disc in cycles per image, a number
#'   >= 0.
#' @param stripes Which stripes to remove: `"horizontal"`, `"vertical"` or
#'   `"diagonal"`. Not with `peaks`.
#' @param peaks The peaks to remove, in place of `offset` and `stripes`:
#'   `c(u, v)`, the frequency down the rows and across the columns in cycles
#'   per image (finite numbers of either sign), or a matrix of two such
#'   columns, one peak per row.
#' @return A numeric matrix (or array) with the `dim` and `dimnames` of
#'   `img`.
#' @family frequency
#' @examples
#' # Vertical stripes, 12 cycles across the columns, over slow waves.
#' base <- outer(1:60, 1:80, function(r, c)
#'   100 + 30 * cos(2 * pi * 2 * (r - 1) / 60) + 20 * sin(2 * pi * 3 * (c - 1) / 80))
#' stripes <- outer(1:60, 1:80, function(r, c) 20 * cos(2 * pi * 12 * (c - 1) / 80))
#' cleaned <- notch(base + stripes, offset = 12, radius = 1, stripes = "vertical")
#' max(abs(cleaned - base))        # the stripes are gone, the waves kept
#' max(abs(notch(base + stripes, 12, 1, "horizontal") - base))   # the wrong way: stripes stay
#' # Oblique stripes, 5 cycles down the rows and 12 across the columns.
#' oblique <- outer(1:60, 1:80, function(r, c)
#'   20 * cos(2 * pi * (5 * (r - 1) / 60 + 12 * (c - 1) / 80)))
#' max(abs(notch(base + oblique, peaks = c(5, 12), radius = 1) - base))
#' # The pair of peaks: 5 rows and 12 columns either side of the spectrum's centre.
#' s <- Mod(centred_spectrum(oblique))
#' which(s == max(s), arr.ind = TRUE) - rep(spectrum_centre(s), each = 2)
#' # Both kinds at once: one peak per row.
#' both <- notch(base + stripes + oblique, peaks = rbind(c(0, 12), c(5, 12)))
#' max(abs(both - base))
#' # On a photograph the notch also takes the picture's own frequencies
#' # within `radius` of the peaks: keep it small.
#' striped <- volcano + 10 * cos(2 * pi * 8 * (row(volcano) - 1) / nrow(volcano))
#' range(notch(striped, 8, 1) - volcano)
#' @export
notch <- function(img, offset, radius = 1, stripes = c("horizontal", "vertical", "diagonal"),
                  peaks = NULL) {
  fn <- "notch"
  radius <- check_radius(radius, fn, "radius")
  if (!is.null(peaks)) {
    if (!missing(offset) || !missing(stripes)) {
      fn_error(fn, "give `peaks`, or `offset` and `stripes`, not both.")
    }
    peaks <- check_peaks(peaks, fn)
  } else {
    if (missing(offset)) fn_error(fn, "give the stripes' `offset` (with `stripes`) or their `peaks`.")
    offset <- check_radius(offset, fn, "offset")
    if (is.infinite(offset)) fn_error(fn, "`offset` must be finite, not Inf.")
    stripes <- check_choice(stripes, c("horizontal", "vertical", "diagonal"), fn, "stripes")
    peaks <- switch(stripes,
                    horizontal = c(offset, 0),
                    vertical = c(0, offset),
                    diagonal = c(offset, offset, offset, -offset))
  }
  frequency_filter(img, "notch", c(radius, peaks))
}

# Peaks c(u, v), or a matrix of them one a row, as u1, v1, u2, v2, ...
check_peaks <- function(peaks, fn) {
  shape_ok <- if (is.matrix(peaks)) ncol(peaks) == 2 && nrow(peaks) > 0 else length(peaks) == 2
  if (!is.numeric(peaks) || !shape_ok) {
    arg_error("peaks", "c(u, v) or a matrix of two columns, one peak a row", peaks, fn)
  }
  if (!all(is.finite(peaks))) fn_error(fn, "`peaks` must be finite numbers (no NA, NaN or Inf).")
  as.double(if (is.matrix(peaks)) t(peaks) else peaks)
}
