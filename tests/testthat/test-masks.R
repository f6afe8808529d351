# Raw calls of the mask entry points: x columns, y rows, column-major.
mask_raw <- function(routine, img, x, y, ...) {
  .C(routine, as.double(img), as.integer(x), as.integer(y), ..., res = double(x * y),
     NAOK = TRUE, PACKAGE = "vorn")$res
}

test_that("getLowPass lays its disc about cell (3, 4) of a 6 x 8 image", {
  outside <- c(1:16, 33:48)   # columns 0, 1, 4 and 5 (1-based elements)
  for (radius in c(0L, 1L, 3L, 50L)) {
    res <- mask_raw("getLowPass", runif(48), 6, 8, radius)
    expect_identical(res[outside], rep(0, 32), label = paste("radius", radius))
  }
  res <- mask_raw("getLowPass", double(48), 6, 8, 1L)
  expect_identical(res[29], 36 * (1 / 232))                # element 28, zero-based
  # Columns 2 and 3, rows 2 to 5; (3, 2) is the zero-weight cell two rows up.
  expect_identical(which(res > 0), c(19:22, 28:30))
  expect_identical(mask_raw("getLowPass", double(48), 6, 8, 50L)[c(19:22, 27:30)], rep(1, 8))
})

test_that("the values of img never reach a mask", {
  set.seed(3)
  noise <- runif(13 * 10, -1e6, 1e6)
  cases <- list(
    list("getLowPass", 4L), list("getHighPass", 3L), list("getBandPass", 2L, 5L),
    list("getXSymmetricBandPass", 0L, 2L, 2L), list("getYSymmetricBandPass", 3L, 0L, 2L),
    list("getOrigSymmetricBandPass", 2L, 2L)
  )
  for (case in cases) {
    call <- function(img) do.call(mask_raw, c(case[1], list(img, 13, 10), case[-1]))
    expect_identical(call(noise), call(double(130)), label = case[[1]])
  }
  # Nor do the distances that the pair masks do not use.
  expect_identical(mask_raw("getXSymmetricBandPass", noise, 13, 10, -9L, 2L, 2L),
                   mask_raw("getXSymmetricBandPass", noise, 13, 10, 0L, 2L, 2L))
  expect_identical(mask_raw("getYSymmetricBandPass", noise, 13, 10, 3L, 77L, 2L),
                   mask_raw("getYSymmetricBandPass", noise, 13, 10, 3L, 0L, 2L))
})

test_that("a band-pass with its radii swapped has a negative ring", {
  ordered <- bandpass_mask(c(32, 32), 3, 10)
  swapped <- bandpass_mask(c(32, 32), 10, 3)
  expect_identical(swapped, -ordered)
  expect_identical(min(swapped), -1)
  expect_identical(swapped[17, 17 + 6], -1)   # six columns off the centre, in the ring
  expect_identical(swapped, matrix(mask_raw("getBandPass", double(1024), 32, 32, 10L, 3L), 32))
  expect_identical(bandpass_mask(c(32, 32), 5, 5), matrix(0, 32, 32))
})

test_that("smooth5 and removeGlobalIllumination through .C()", {
  res <- mask_raw("smooth5", rep(1, 7 * 9), 7, 9)
  inner <- matrix(FALSE, 9, 7)
  inner[3:7, 3:5] <- TRUE
  expect_identical(res, ifelse(as.vector(inner), 1, 0))
  expect_identical(mask_raw("smooth5", rep(1, 16), 4, 4), double(16))

  img <- as.double(1:24)
  want <- img
  want[16] <- 0                                 # element 2 * 6 + 3, zero-based
  expect_identical(mask_raw("removeGlobalIllumination", img, 4, 6), want)
})

test_that("the registered routines reject arguments of the wrong type", {
  expect_error(.C("getLowPass", 1:4, 2L, 2L, 1L, double(4), PACKAGE = "vorn"), "type")
  expect_error(.C("getBandPass", double(4), 2L, 2L, 1, 2L, double(4), PACKAGE = "vorn"), "type")
  expect_error(.C("smooth5", double(4), 2L, 2L, integer(4), PACKAGE = "vorn"), "type")
})

test_that("the mask builders take an image or its dimensions", {
  img <- matrix(0, 9, 14)
  expect_identical(lowpass_mask(img, 3), lowpass_mask(c(9, 14), 3))
  expect_identical(lowpass_mask(c(8, 6), 2),
                   matrix(mask_raw("getLowPass", double(48), 6, 8, 2L), 8, 6))
  expect_identical(highpass_mask(c(9, 14), 2),
                   matrix(mask_raw("getHighPass", double(126), 14, 9, 2L), 9, 14))
  expect_identical(dim(lowpass_mask(c(0, 4), 2)), c(0L, 4L))
  expect_identical(lowpass_mask(c(4, 30), 100), matrix(0, 4, 30))   # too few rows
})

test_that("spectrum_centre is one past the middle for odd extents", {
  cases <- list(c(16, 16, 9, 9), c(15, 15, 9, 9), c(15, 16, 9, 9), c(1, 2, 1, 2), c(5, 4, 4, 3))
  for (case in cases) {
    expect_identical(spectrum_centre(case[1:2]), as.integer(case[3:4]), label = toString(case))
  }
  expect_identical(spectrum_centre(c(0, 3)), c(NA, 3L))
  # The masks agree: a disc of radius 1 is the centre cell alone before smoothing,
  # so the smoothed mask peaks there.
  for (d in list(c(15, 15), c(16, 16), c(11, 12))) {
    m <- lowpass_mask(d, 1)
    expect_identical(which(m == max(m), arr.ind = TRUE)[1, ], c(row = spectrum_centre(d)[1],
                                                              col = spectrum_centre(d)[2]))
  }
})

test_that("symmetric band-passes place their discs in the named direction", {
  d <- c(32, 30)
  c0 <- spectrum_centre(d)                      # row 17, column 16
  vertical <- symmetric_bandpass_mask(d, 8, 4, "vertical")
  expect_identical(vertical[c0[1] + c(-8, 8), c0[2]], c(1, 1))
  expect_identical(vertical[c0[1], c0[2]], 0)
  horizontal <- symmetric_bandpass_mask(d, 8, 4, "horizontal")
  expect_identical(horizontal[c0[1], c0[2] + c(-8, 8)], c(1, 1))
  expect_identical(horizontal, t(symmetric_bandpass_mask(rev(d), 8, 4, "vertical")))
  diagonal <- symmetric_bandpass_mask(d, 6, 3, "diagonal")
  expect_identical(diagonal[cbind(c0[1] + c(-6, -6, 6, 6), c0[2] + c(-6, 6, -6, 6))], rep(1, 4))
  for (direction in c("vertical", "horizontal", "diagonal")) {
    expect_identical(symmetric_bandpass_mask(d, 0, 4, direction), lowpass_mask(d, 4),
                     label = direction)
  }
  # Overlapping discs pass as their union.
  expect_identical(max(symmetric_bandpass_mask(d, 2, 6)), 1)
  expect_error(symmetric_bandpass_mask(d, 2, 6, "sideways"),
               'symmetric_bandpass_mask(): `direction` must be "vertical", "horizontal" or "diagonal", not "sideways".',
               fixed = TRUE)
})

test_that("wrong dimensions, radii, offsets and images are R errors naming the function", {
  cases <- list(
    list(quote(lowpass_mask(c(3, -1), 2)), "lowpass_mask(): `dims` must be an image or its dimensions"),
    list(quote(lowpass_mask(c(3, 2.5), 2)), "lowpass_mask(): `dims` must be an image or its dimensions"),
    list(quote(lowpass_mask(3, 2)), "lowpass_mask(): `dims` must be an image or its dimensions"),
    list(quote(lowpass_mask("a", 2)), "lowpass_mask(): `dims` must be an image or its dimensions"),
    list(quote(lowpass_mask(c(1e5, 1e5), 2)), "lowpass_mask(): `dims` asks for too many pixels"),
    list(quote(lowpass_mask(c(8, 8), -1)),
         "lowpass_mask(): `radius` must be a single whole number >= 0, not -1"),
    list(quote(highpass_mask(c(8, 8), 1.5)), "highpass_mask(): `radius` must be a single whole number >= 0"),
    list(quote(highpass_mask(c(8, 8), NA)), "highpass_mask(): `radius` must be a single whole number >= 0"),
    list(quote(highpass_mask(c(8, 8), 1:2)), "highpass_mask(): `radius` must be a single whole number >= 0"),
    list(quote(highpass_mask(c(8, 8), 2^31)), "highpass_mask(): `radius` must be a single whole number >= 0"),
    list(quote(bandpass_mask(c(8, 8), 1, "a")), "bandpass_mask(): `outer_radius` must be"),
    list(quote(symmetric_bandpass_mask(c(8, 8), -2, 1)), "symmetric_bandpass_mask(): `offset` must be"),
    list(quote(spectrum_centre(c(1, 2, 3))), "spectrum_centre(): `dims` must be"),
    list(quote(smooth5(1:5)), "smooth5(): `img` must be a numeric matrix"),
    list(quote(smooth5(matrix(TRUE, 5, 5))), "smooth5(): `img` must be a numeric matrix"),
    list(quote(smooth5(array(0, c(5, 5, 2, 2)))), "smooth5(): `img` must be a numeric matrix"),
    list(quote(smooth5(volcano, "wrap")), "smooth5(): `border` must be \"replicate\", \"reflect\""),
    list(quote(smooth5(volcano, "constant", "1")), "smooth5(): `value` must be a single number"),
    list(quote(remove_dc(matrix("a"))), "remove_dc(): `spectrum` must be a numeric matrix"),
    list(quote(remove_dc(matrix(NaN))), "remove_dc(): `spectrum` must not contain NA or NaN."),
    list(quote(remove_dc(matrix(complex(real = NA), 1))), "remove_dc(): `spectrum` must not contain NA"),
    list(quote(remove_dc(matrix(complex(real = 1, imaginary = NaN), 1))),
         "remove_dc(): `spectrum` must not contain NA"),
    list(quote(fft_filter(matrix(0, 4, 4), matrix(1, 4, 5))), "`mask` must have the dimensions"),
    list(quote(fft_filter(matrix(0, 4, 4), 1)), "`mask` must be a numeric matrix")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # Radii up to the int range are fine, however far past the image.
  expect_identical(lowpass_mask(c(8, 8), .Machine$integer.max)[3:6, 3:6], matrix(1, 4, 4))
})

test_that("smooth5 keeps dim, dimnames and, as a frame, the native zero frame", {
  img <- matrix(c(1, 5, 2, 8, 3, 9, 4, 7, 6), 9, 7, dimnames = list(letters[1:9], LETTERS[1:7]))
  out <- smooth5(img, border = "frame")
  expect_identical(dimnames(out), dimnames(img))
  expect_identical(out[c(1:2, 8:9), ], matrix(0, 4, 7, dimnames = list(letters[c(1:2, 8:9)], LETTERS[1:7])))
  w <- matrix(c(1, 4, 0, 4, 1, 4, 16, 24, 16, 4, 0, 24, 36, 24, 0, 4, 16, 24, 16, 4, 1, 4, 0, 4, 1), 5)
  expect_equal(out[5, 4], sum(w * img[3:7, 2:6]) / 232)
  expect_identical(smooth5(matrix(Inf, 6, 6))[3, 3], Inf)
  expect_identical(smooth5(matrix(Inf, 6, 6), border = "frame", value = -1)[1, ], rep(-1, 6))
})

test_that("remove_dc clears the centre cells of numeric and complex spectra", {
  cases <- list(
    list(d = c(6, 4), zero = rbind(c(4, 3))),
    list(d = c(5, 5), zero = rbind(c(3, 3), c(4, 3), c(3, 4), c(4, 4))),
    list(d = c(5, 4), zero = rbind(c(3, 3), c(4, 3))),
    list(d = c(4, 1), zero = rbind(c(3, 1))),
    list(d = c(1, 3), zero = rbind(c(1, 2), c(1, 3))),
    list(d = c(1, 1), zero = rbind(c(1, 1)))
  )
  for (case in cases) {
    img <- matrix(seq_len(prod(case$d)) + 0.5, case$d[1], case$d[2])
    want <- img
    want[case$zero] <- 0
    expect_identical(remove_dc(img), want, label = toString(case$d))
    z <- img * (1 + 2i)
    expect_identical(remove_dc(z), want * (1 + 2i), label = toString(case$d))
  }
  expect_identical(remove_dc(matrix(0, 0, 3)), matrix(0, 0, 3))
})

test_that("centred_spectrum puts the zero frequency at spectrum_centre", {
  for (d in list(c(8, 6), c(7, 9), c(1, 5))) {
    set.seed(sum(d))
    img <- matrix(runif(prod(d)), d[1], d[2])
    s <- centred_spectrum(img)
    c0 <- spectrum_centre(d)
    expect_equal(s[c0[1], c0[2]], stats::fft(img)[1, 1], tolerance = 1e-14, label = toString(d))
    # The centring is a circular shift, so nothing is lost: after it the
    # zero frequency sits at the first cell again.
    back <- lapply(seq_along(d), function(k) (seq_len(d[k]) + c0[k] - 2L) %% d[k] + 1L)
    expect_equal(s[back[[1]], back[[2]], drop = FALSE], stats::fft(img), tolerance = 1e-14,
                 label = toString(d))
  }
})

test_that("fft_filter with an all-pass mask returns the image", {
  for (d in list(c(16, 16), c(15, 15), c(15, 16), c(1, 7), c(11, 1))) {
    set.seed(prod(d))
    img <- matrix(runif(prod(d), 0, 255), d[1], d[2])
    expect_equal(fft_filter(img, matrix(1, d[1], d[2])), img, tolerance = 1e-12,
                 label = toString(d))
  }
  img <- matrix(1:6 + 0, 2, dimnames = list(c("a", "b"), NULL))
  expect_identical(dimnames(fft_filter(img, matrix(1, 2, 3))), dimnames(img))
  expect_identical(fft_filter(matrix(0, 0, 2), matrix(0, 0, 2)), matrix(0, 0, 2))
})

test_that("fft_filter passes the zero frequency at the mask centre", {
  # A mask passing the centre cell alone keeps only the mean, for odd and
  # even sizes alike.
  for (d in list(c(16, 16), c(15, 15), c(15, 16), c(17, 8))) {
    set.seed(prod(d))
    img <- matrix(runif(prod(d), 0, 255), d[1], d[2])
    dc <- matrix(0, d[1], d[2])
    dc[rbind(spectrum_centre(d))] <- 1
    expect_equal(fft_filter(img, dc), matrix(mean(img), d[1], d[2]), tolerance = 1e-12,
                 label = toString(d))
    # And the mask without it removes the mean.
    expect_equal(mean(fft_filter(img, 1 - dc)), 0, tolerance = 1e-9)
  }
})

test_that("a low-pass removes a high-frequency pattern", {
  for (n in c(64, 63)) {
    wave <- outer(seq_len(n), seq_len(n), function(r, c) 100 + 40 * cos(2 * pi * 2 * r / n))
    stripes <- outer(seq_len(n), seq_len(n), function(r, c) 30 * cos(2 * pi * 20 * c / n))
    # Energy of the pattern's frequency (20 cycles across the columns).
    energy <- function(img) Mod(stats::fft(img)[1, 21])^2
    filtered <- lowpass(wave + stripes, 10)
    expect_lt(energy(filtered), energy(wave + stripes) * 1e-12, label = paste("n =", n))
    expect_equal(filtered, wave, tolerance = 1e-9)
    # A high-pass of the same radius keeps the stripes and drops the wave.
    expect_equal(highpass(wave + stripes, 10), stripes, tolerance = 1e-9)
  }
})

test_that("the R functions give the bits of the .C() entry points", {
  raw <- function(routine, img, ...) {
    img <- as.matrix(img)
    matrix(mask_raw(routine, img, ncol(img), nrow(img), ...), nrow(img), ncol(img))
  }
  sizes <- list(c(0, 4), c(4, 0), c(1, 1), c(1, 6), c(7, 1), c(4, 4), c(5, 5), c(6, 8),
                c(15, 15), c(16, 16), c(9, 14))
  big <- .Machine$integer.max
  for (d in sizes) {
    z <- matrix(0, d[1], d[2])
    label <- toString(d)
    for (r in c(0L, 1L, 3L, 7L, big)) {
      expect_identical(lowpass_mask(d, r), raw("getLowPass", z, r), label = label)
      expect_identical(highpass_mask(z, r), raw("getHighPass", z, r), label = label)
    }
    for (radii in list(c(2L, 5L), c(5L, 2L), c(4L, 4L), c(0L, big))) {
      expect_identical(bandpass_mask(d, radii[1], radii[2]), raw("getBandPass", z, radii[1], radii[2]),
                       label = label)
    }
    for (offset in c(0L, 2L, 6L, big)) {
      expect_identical(symmetric_bandpass_mask(d, offset, 3, "vertical"),
                       raw("getXSymmetricBandPass", z, 0L, offset, 3L), label = label)
      expect_identical(symmetric_bandpass_mask(d, offset, 3, "horizontal"),
                       raw("getYSymmetricBandPass", z, offset, 0L, 3L), label = label)
      expect_identical(symmetric_bandpass_mask(d, offset, 3, "diagonal"),
                       raw("getOrigSymmetricBandPass", z, offset, 3L), label = label)
    }
    # Signed zeros, infinities (whose sums make NaN), ties and extremes.
    set.seed(prod(d) + 1)
    pool <- c(-0, 0, Inf, -Inf, 1, 1, 1e308, -1e308, 5e-324, runif(8, -10, 10))
    img <- matrix(sample(pool, prod(d), replace = TRUE), d[1], d[2])
    expect_identical(smooth5(img, border = "frame"), raw("smooth5", img), label = label)
    expect_identical(remove_dc(img), raw("removeGlobalIllumination", img), label = label)
    ints <- matrix(sample(-3:3, prod(d), replace = TRUE), d[1], d[2])
    expect_identical(smooth5(ints, border = "frame"), raw("smooth5", ints), label = label)
    expect_identical(remove_dc(ints), raw("removeGlobalIllumination", ints), label = label)
  }
  # A stack in one call equals the entry point on each band.
  stack <- array(sample(c(-0, 0, Inf, 1, 2, 2, 3.5), 9 * 7 * 3, replace = TRUE), c(9, 7, 3))
  native_smooth5 <- function(img) smooth5(img, border = "frame")
  for (op in list(list(native_smooth5, "smooth5"), list(remove_dc, "removeGlobalIllumination"))) {
    out <- op[[1]](stack)
    for (k in 1:3) expect_identical(out[, , k], raw(op[[2]], stack[, , k]), label = op[[2]])
  }
})

test_that("band stacks are taken in one call, integer ones band by band", {
  stack <- array(c(1:60, 60:1, seq(0L, 118L, 2L)), c(6, 10, 3),
                 dimnames = list(NULL, letters[1:10], c("r", "g", "b")))
  for (op in list(smooth5, remove_dc)) {
    out <- op(stack)
    expect_identical(typeof(out), "double")
    expect_identical(dimnames(out), dimnames(stack))
    expect_identical(out, op(stack + 0))
  }
  expect_identical(smooth5(array(0, c(5, 5, 0))), array(0, c(5, 5, 0)))
})

test_that("the band routines report progress between bands", {
  done <- integer()
  stack <- array(runif(6 * 6 * 3), c(6, 6, 3))
  out <- .Call(vorn:::C_vorn_window_apply, stack, vorn:::smooth5_operation("reflect"), function(n) done <<- c(done, n))
  expect_identical(done, 1:3)
  expect_identical(out, smooth5(stack, "reflect"))
  expect_error(.Call(vorn:::C_vorn_remove_dc, stack, function(n) stop("no")),
               "progress(): the progress callback failed", fixed = TRUE)
})

test_that("the routines check what they are given", {
  cases <- list(
    list(quote(.Call(vorn:::C_vorn_lowpass_mask, c(2, 2), 1L)), "lowpass_mask(): `dims` must be"),
    list(quote(.Call(vorn:::C_vorn_lowpass_mask, c(-1L, 2L), 1L)), "lowpass_mask(): `dims` must be"),
    list(quote(.Call(vorn:::C_vorn_lowpass_mask, c(50000L, 50000L), 1L)),
         "lowpass_mask(): `dims` asks for too many pixels"),
    list(quote(.Call(vorn:::C_vorn_highpass_mask, c(2L, 2L), -1L)),
         "highpass_mask(): `radius` must be a single whole number >= 0, not -1."),
    list(quote(.Call(vorn:::C_vorn_bandpass_mask, c(2L, 2L), 1L, NA_integer_)),
         "bandpass_mask(): `outer_radius` must not be NA."),
    list(quote(.Call(vorn:::C_vorn_symmetric_bandpass_mask, c(2L, 2L), 1L, 1L, "up")),
         "symmetric_bandpass_mask(): `direction` must be one of"),
    list(quote(.Call(vorn:::C_vorn_remove_dc, 1:4, NULL)), "remove_dc(): `spectrum` must be a numeric matrix")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
