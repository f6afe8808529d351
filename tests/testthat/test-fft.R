# The Fourier-domain functions over FFTW, against the stats::fft() path that
# they replace, on real images (volcano, scikit-image's camera, terra's
# logo), 1-D and odd sizes; and the R filters against plain definitions of
# their masks.

# The stats::fft() path as fft_filter() and centred_spectrum() computed it.
stats_fft_filter <- function(img, mask) {
  back <- lapply(dim(img), function(n) (seq_len(n) - 1L + n %/% 2L + n %% 2L) %% n + 1L)
  Re(stats::fft(stats::fft(img) * mask[back[[1]], back[[2]], drop = FALSE], inverse = TRUE)) / length(img)
}
stats_centred_spectrum <- function(img) {
  idx <- lapply(dim(img), function(n) (seq_len(n) - 1L - n %/% 2L - n %% 2L) %% n + 1L)
  stats::fft(img)[idx[[1]], idx[[2]], drop = FALSE]
}

# A mask in the transform's own order, from squared distances to 0 (or to
# peaks) counted the shorter way round each axis.
axis_distance2 <- function(n, p = 0) {
  d <- abs(seq_len(n) - 1 - p) %% n
  pmin(d, n - d)^2
}
distance2 <- function(d, p = c(0, 0)) outer(axis_distance2(d[1], p[1]), axis_distance2(d[2], p[2]), "+")
masked <- function(img, m) Re(stats::fft(stats::fft(img) * m, inverse = TRUE)) / length(img)

camera <- function() {
  path <- "/usr/lib/python3/dist-packages/skimage/data/camera.png"
  if (!file.exists(path) || !requireNamespace("terra", quietly = TRUE)) return(NULL)
  suppressWarnings(terra::as.matrix(terra::rast(path), wide = TRUE))
}

# Real pictures at their own sizes and cropped to odd ones, 1-D both ways,
# primes and the smallest images.
test_images <- function() {
  set.seed(11)
  images <- list(volcano = volcano, volcano_even = volcano[1:86, 1:60],
                 row = matrix(runif(17, 0, 255), 1), column = matrix(runif(18, 0, 255), 18),
                 single = matrix(42, 1, 1), prime = matrix(runif(13 * 11, -5, 5), 13))
  cam <- camera()
  if (!is.null(cam)) images <- c(images, list(camera = cam, camera_odd = cam[1:511, 3:511]))
  images
}

relative_error <- function(got, want, img) max(abs(got - want)) / max(diff(range(img)), 1)

test_that("fft_filter equals the stats::fft path to 1e-12 of the image's range", {
  for (name in names(imgs <- test_images())) {
    img <- imgs[[name]]
    d <- dim(img)
    set.seed(prod(d))
    # Asymmetric masks act as their symmetric part in both paths.
    masks <- list(native = lowpass_mask(d, max(2, min(d) %/% 5)), random = matrix(runif(prod(d), -1, 2), d[1]),
                  band = bandpass_mask(d, 2, 9))
    for (m in names(masks)) {
      expect_lt(relative_error(fft_filter(img, masks[[m]]), stats_fft_filter(img, masks[[m]]), img), 1e-12,
                label = paste(name, m))
    }
    spectrum <- centred_spectrum(img)
    want <- stats_centred_spectrum(img)
    expect_lt(max(Mod(spectrum - want)) / max(Mod(want), 1), 1e-13, label = name)
  }
})

test_that("fft_filter is within 3e-13 of the largest magnitude of the stats::fft path, whatever the mean", {
  # A mean large against the range: the error follows the magnitude, which
  # is what ?fft_filter states. Shapes of each first pass (real plans, pairs,
  # chirp convolution), some of the camera.
  set.seed(5)
  images <- list(volcano = volcano + 1e6, pairs = matrix(runif(143 * 150, 0, 255), 143) + 1e6,
                 chirp = matrix(runif(89 * 300, 0, 255), 89) - 1e9, real = matrix(runif(100 * 99, 0, 255), 100) + 1e8)
  cam <- camera()
  if (!is.null(cam)) images <- c(images, list(camera = cam[1:509, ] + 5e5, camera_even = cam + 1e4))
  for (name in names(images)) {
    img <- images[[name]]
    d <- dim(img)
    masks <- list(ones = matrix(1, d[1], d[2]), native = lowpass_mask(d, max(2, min(d) %/% 5)),
                  random = matrix(runif(prod(d), -1, 2), d[1]))
    for (m in names(masks)) {
      err <- max(abs(fft_filter(img, masks[[m]]) - stats_fft_filter(img, masks[[m]])))
      expect_lt(err / max(abs(img)), 3e-13, label = paste(name, m))
    }
  }
})

test_that("a shape gives the same bits on every call and in a fresh session", {
  # 86 = 2 x 43 rows: a shorter last block of half rows, and the columns
  # transformed by chirp convolution.
  img <- volcano[1:86, ]
  mask <- lowpass_mask(dim(img), 12)
  first <- fft_filter(img, mask)
  spectrum <- centred_spectrum(img)
  # Other shapes planned between, and the cache emptied by more than it holds.
  for (cols in 1:70) lowpass(matrix(cols, 5, cols), 1)
  expect_identical(fft_filter(img, mask), first)
  expect_identical(centred_spectrum(img), spectrum)

  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(saved))
  code <- sprintf("img <- volcano[1:86, ]; saveRDS(list(vorn::fft_filter(img, vorn::lowpass_mask(dim(img), 12)), vorn::centred_spectrum(img)), '%s')",
                  normalizePath(saved, winslash = "/", mustWork = FALSE))
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(status, 0L)
  expect_identical(readRDS(saved), list(first, spectrum))
})

test_that("a whole band stack is one call with the result of each band alone", {
  skip_if_not_installed("terra")
  logo <- terra::as.array(terra::rast(system.file("ex/logo.tif", package = "terra")))   # 77 x 101 x 3
  dimnames(logo) <- list(NULL, NULL, c("r", "g", "b"))
  mask <- matrix(runif(77 * 101), 77)
  results <- list(
    fft_filter = list(fft_filter(logo, mask), function(b) fft_filter(b, mask)),
    lowpass = list(lowpass(logo, 9.5), function(b) lowpass(b, 9.5)),
    notch = list(notch(logo, 5, 2, "diagonal"), function(b) notch(b, 5, 2, "diagonal")),
    centred_spectrum = list(centred_spectrum(logo), centred_spectrum)
  )
  for (fn in names(results)) {
    out <- results[[fn]][[1]]
    expect_identical(dimnames(out), dimnames(logo), label = fn)
    for (k in 1:3) {
      expect_identical(out[, , k], results[[fn]][[2]](logo[, , k]), label = paste(fn, k))
    }
  }
  expect_lt(relative_error(fft_filter(logo, mask)[, , 2], stats_fft_filter(logo[, , 2], mask), logo), 1e-12)
  # Integer images are filtered as their doubles.
  ints <- array(as.integer(logo), dim(logo))
  expect_identical(lowpass(ints, 9.5), lowpass(ints + 0, 9.5))
  expect_identical(centred_spectrum(ints[, , 1]), centred_spectrum(ints[, , 1] + 0))
})

test_that("the R filters apply the masks their help pages define", {
  # d <= radius passes a low-pass; bands are closed rings; a notch drops
  # discs about the peaks, the shorter way round the periodic spectrum.
  for (name in names(imgs <- test_images())) {
    img <- imgs[[name]]
    d <- dim(img)
    d2 <- distance2(d)
    cases <- list(
      list(lowpass(img, 3), d2 <= 9), list(lowpass(img, 4.5), d2 <= 4.5^2),
      list(highpass(img, 3), d2 > 9), list(highpass(img, 0), d2 > 0),
      list(bandpass(img, 2, 6), d2 >= 4 & d2 <= 36), list(bandstop(img, 2, 6), !(d2 >= 4 & d2 <= 36)),
      list(notch(img, 4, 1.5, "horizontal"), distance2(d, c(4, 0)) > 2.25 & distance2(d, c(-4, 0)) > 2.25),
      list(notch(img, 4, 0, "vertical"), distance2(d, c(0, 4)) > 0 & distance2(d, c(0, -4)) > 0),
      list(notch(img, 3, 1, "diagonal"), distance2(d, c(3, 3)) > 1 & distance2(d, c(-3, -3)) > 1 &
                                         distance2(d, c(3, -3)) > 1 & distance2(d, c(-3, 3)) > 1),
      # Any peak: off the axes and diagonals, signed, between frequencies,
      # past the edge (round the periodic spectrum), several at once.
      list(notch(img, peaks = c(2, -5), radius = 1.5), distance2(d, c(2, -5)) > 2.25 & distance2(d, c(-2, 5)) > 2.25),
      list(notch(img, peaks = c(1.5, 3.25), radius = 1), distance2(d, c(1.5, 3.25)) > 1 & distance2(d, c(-1.5, -3.25)) > 1),
      list(notch(img, peaks = c(d[1] + 1, 2), radius = 0.5), distance2(d, c(1, 2)) > 0.25 & distance2(d, c(-1, -2)) > 0.25),
      list(notch(img, peaks = rbind(c(0, 3), c(4, 1)), radius = 1),
           distance2(d, c(0, 3)) > 1 & distance2(d, c(0, -3)) > 1 & distance2(d, c(4, 1)) > 1 & distance2(d, c(-4, -1)) > 1)
    )
    for (k in seq_along(cases)) {
      expect_lt(relative_error(cases[[k]][[1]], masked(img, cases[[k]][[2]] + 0), img), 1e-12,
                label = paste(name, "case", k))
    }
  }
})

test_that("a low-pass past the corner is the image and a high-pass of 0 removes only the mean", {
  for (name in names(imgs <- test_images())) {
    img <- imgs[[name]]
    d <- dim(img)
    corner <- sqrt(sum((d %/% 2)^2))
    tol <- 1e-12 * max(diff(range(img)), 1)
    for (r in c(corner, corner + 0.5, 1e6, Inf)) {
      expect_lt(max(abs(lowpass(img, r) - img)), tol, label = paste(name, r))
    }
    expect_lt(max(abs(highpass(img, 0) - (img - mean(img)))), tol, label = name)
    expect_lt(max(abs(lowpass(img, 0) - mean(img))), tol, label = name)
    # The pairs of filters split the image between them.
    expect_lt(max(abs(lowpass(img, 5) + highpass(img, 5) - img)), tol, label = name)
    expect_lt(max(abs(bandpass(img, 2, 7) + bandstop(img, 2, 7) - img)), tol, label = name)
    expect_identical(bandpass(img, 0, 5), lowpass(img, 5), label = name)
    expect_identical(bandstop(img, 0, 5), highpass(img, 5), label = name)
  }
  # Just inside the corner the highest frequency is lost.
  checker <- outer(1:8, 1:6, function(r, c) (r + c) %% 2)
  expect_gt(max(abs(lowpass(checker, 4.9) - checker)), 0.1)
  expect_lt(max(abs(lowpass(checker, 5) - checker)), 1e-14)
})

test_that("notch removes the stripes its name says, and only near their peaks", {
  base <- camera()
  if (is.null(base)) base <- volcano * 1.0
  base <- base[seq_len(nrow(base) - 1), ]             # an odd number of rows
  d <- dim(base)
  k <- 24
  vertical <- outer(seq_len(d[1]), seq_len(d[2]), function(r, c) 30 * cos(2 * pi * k * (c - 1) / d[2]))
  horizontal <- outer(seq_len(d[1]), seq_len(d[2]), function(r, c) 30 * cos(2 * pi * k * (r - 1) / d[1]))
  peak <- function(img, at) Mod(stats::fft(img)[at[1], at[2]])
  striped <- base + vertical
  cleaned <- notch(striped, k, 1, "vertical")
  expect_lt(peak(cleaned, c(1, k + 1)), 1e-9 * peak(striped, c(1, k + 1)))
  # Frequencies away from the peaks are kept as they were.
  keep <- distance2(d, c(0, k)) > 1 & distance2(d, c(0, -k)) > 1
  expect_lt(max(Mod((stats::fft(cleaned) - stats::fft(base))[keep])), 1e-9 * max(Mod(stats::fft(base))))
  # The other direction leaves these stripes, and removes the other ones.
  expect_gt(peak(notch(striped, k, 1, "horizontal"), c(1, k + 1)), 0.99 * peak(striped, c(1, k + 1)))
  across <- notch(base + horizontal, k, 1, "horizontal")
  expect_lt(peak(across, c(k + 1, 1)), 1e-9 * peak(base + horizontal, c(k + 1, 1)))
  # Linear: what a notch takes away is the stripes and the base's own
  # frequencies within the discs.
  expect_lt(relative_error(striped - cleaned, vertical + masked(base, !keep + 0), base), 1e-12)
})

test_that("notch removes oblique stripes at their peak, and its older forms are peaks on the axes", {
  base <- camera()
  if (is.null(base)) base <- volcano * 1.0
  base <- base[seq_len(nrow(base) - 1), seq_len(ncol(base) - 2)]     # odd rows, even columns
  d <- dim(base)
  u <- 7
  v <- -19
  oblique <- outer(seq_len(d[1]), seq_len(d[2]), function(r, c) 25 * cos(2 * pi * (u * (r - 1) / d[1] + v * (c - 1) / d[2])))
  striped <- base + oblique
  cleaned <- notch(striped, peaks = c(u, v), radius = 1)
  peak <- function(img) Mod(stats::fft(img)[u %% d[1] + 1, v %% d[2] + 1])
  expect_lt(peak(cleaned), 1e-9 * peak(striped))
  # Where centred_spectrum() shows the peak: u rows and v columns from the centre.
  s <- Mod(centred_spectrum(oblique))
  at <- unname(which(s > 0.5 * max(s), arr.ind = TRUE))
  c0 <- spectrum_centre(d)
  want <- rbind((c0 - 1 + c(u, v)) %% d + 1, (c0 - 1 - c(u, v)) %% d + 1)
  expect_equal(at[order(at[, 2]), ], want[order(want[, 2]), ])
  keep <- distance2(d, c(u, v)) > 1 & distance2(d, c(-u, -v)) > 1
  expect_lt(relative_error(striped - cleaned, oblique + masked(base, !keep + 0), base), 1e-12)
  # The mirrored angle is other stripes: they stay.
  expect_gt(peak(notch(striped, peaks = c(u, -v), radius = 1)), 0.99 * peak(striped))
  # The stripes' forms are peaks on the axes and both diagonals, to the bit.
  img <- volcano * 1.0
  expect_identical(notch(img, 6, 2), notch(img, peaks = c(6, 0), radius = 2))
  expect_identical(notch(img, 6, 2, "vertical"), notch(img, peaks = c(0, 6), radius = 2))
  expect_identical(notch(img, 6, 2, "diagonal"), notch(img, peaks = rbind(c(6, 6), c(-6, 6)), radius = 2))
})

test_that("symmetric_bandpass_mask takes the stripes it passes by name, the old spelling still works", {
  d <- c(32, 30)
  cases <- list(c("horizontal", "vertical"), c("vertical", "horizontal"), c("diagonal", "diagonal"))
  for (case in cases) {
    expect_identical(symmetric_bandpass_mask(d, 6, 2, stripes = case[1]),
                     symmetric_bandpass_mask(d, 6, 2, direction = case[2]), label = case[1])
  }
  expect_identical(symmetric_bandpass_mask(d, 6, 2), symmetric_bandpass_mask(d, 6, 2, stripes = "horizontal"))
  expect_error(symmetric_bandpass_mask(d, 6, 2, "vertical", stripes = "vertical"),
               "symmetric_bandpass_mask(): give `stripes` or `direction`, not both.", fixed = TRUE)
  expect_error(symmetric_bandpass_mask(d, 6, 2, stripes = "up"), "`stripes` must be", fixed = TRUE)
})

test_that("NA, NaN and bad arguments are R errors naming the function", {
  with_na <- volcano * 1.0
  with_na[40, 30] <- NA
  stack <- array(1, c(6, 5, 3))
  stack[2, 2, 3] <- NaN
  calls <- list(
    fft_filter = function(x) fft_filter(x, matrix(1, NROW(x), NCOL(x))),
    centred_spectrum = centred_spectrum, lowpass = function(x) lowpass(x, 4),
    highpass = function(x) highpass(x, 4), bandpass = function(x) bandpass(x, 1, 4),
    bandstop = function(x) bandstop(x, 1, 4), notch = function(x) notch(x, 2)
  )
  with_inf <- volcano * 1.0
  with_inf[3, 7] <- Inf
  stack_inf <- array(1, c(6, 5, 3))
  stack_inf[4, 1, 2] <- -Inf
  for (fn in names(calls)) {
    for (x in list(with_na, stack, matrix(NA_integer_, 3, 3), with_inf, stack_inf)) {
      expect_error(calls[[fn]](x), sprintf("%s(): `img` must not contain NA, NaN or infinite values.", fn),
                   fixed = TRUE)
    }
    expect_error(calls[[fn]](1:4), sprintf("%s(): `img` must be a numeric matrix", fn), fixed = TRUE)
    expect_error(calls[[fn]](matrix(TRUE, 2, 2)), sprintf("%s(): `img` must be a numeric matrix", fn), fixed = TRUE)
  }
  skip_if_not_installed("terra")
  elev <- terra::as.matrix(terra::rast(system.file("ex/elev.tif", package = "terra")), wide = TRUE)
  expect_error(lowpass(elev, 10), "lowpass(): `img` must not contain NA, NaN or infinite values.", fixed = TRUE)

  cases <- list(
    list(quote(fft_filter(volcano, replace(matrix(1, 87, 61), 5, NA))),
         "fft_filter(): `mask` must not contain NA, NaN or infinite values."),
    list(quote(fft_filter(volcano, replace(matrix(1, 87, 61), 5, Inf))),
         "fft_filter(): `mask` must not contain NA, NaN or infinite values."),
    list(quote(notch(volcano, 3, 1, "vertical", peaks = c(1, 2))),
         "notch(): give `peaks`, or `offset` and `stripes`, not both."),
    list(quote(notch(volcano, peaks = c(1, 2), offset = 3)),
         "notch(): give `peaks`, or `offset` and `stripes`, not both."),
    list(quote(notch(volcano)), "notch(): give the stripes' `offset` (with `stripes`) or their `peaks`."),
    list(quote(notch(volcano, Inf)), "notch(): `offset` must be finite, not Inf."),
    list(quote(notch(volcano, peaks = 1:3)), "notch(): `peaks` must be c(u, v) or a matrix of two columns"),
    list(quote(notch(volcano, peaks = matrix(1:6, 2))), "notch(): `peaks` must be c(u, v) or a matrix of two columns"),
    list(quote(notch(volcano, peaks = "a")), "notch(): `peaks` must be c(u, v) or a matrix of two columns"),
    list(quote(notch(volcano, peaks = c(2, NA))), "notch(): `peaks` must be finite numbers (no NA, NaN or Inf)."),
    list(quote(notch(volcano, peaks = c(Inf, 1))), "notch(): `peaks` must be finite numbers (no NA, NaN or Inf)."),
    list(quote(.Call(vorn:::C_vorn_frequency_filter, volcano, "notch", c(1, 2), NULL)),
         "notch(): the filter takes a radius and pairs of peak frequencies."),
    list(quote(.Call(vorn:::C_vorn_frequency_filter, volcano, "notch", c(1, 2, Inf), NULL)),
         "notch(): the peak frequencies must be finite."),
    list(quote(fft_filter(volcano, matrix(TRUE, 87, 61))), "fft_filter(): `mask` must be a numeric matrix."),
    list(quote(fft_filter(stack, matrix(1, 5, 6))),
         "fft_filter(): `mask` must have the dimensions of `img` (6 x 5), not 5 x 6."),
    list(quote(lowpass(volcano, -1)), "lowpass(): `radius` must be a single number >= 0, not -1."),
    list(quote(highpass(volcano, NA_real_)), "highpass(): `radius` must be a single number >= 0, not NA."),
    list(quote(lowpass(volcano, 1:2)), "lowpass(): `radius` must be a single number >= 0, not a"),
    list(quote(bandpass(volcano, 6, 2)), "bandpass(): `inner_radius` (6) must not exceed `outer_radius` (2)."),
    list(quote(bandstop(volcano, "a", 2)), "bandstop(): `inner_radius` must be a single number >= 0"),
    list(quote(notch(volcano, 3, -2)), "notch(): `radius` must be a single number >= 0, not -2."),
    list(quote(notch(volcano, 3, 1, "sideways")), "notch(): `stripes` must be \"horizontal\", \"vertical\" or \"diagonal\""),
    list(quote(.Call(vorn:::C_vorn_frequency_filter, volcano, "wiener", 1, NULL)),
         "frequency_filter(): unknown filter \"wiener\"."),
    list(quote(.Call(vorn:::C_vorn_frequency_filter, volcano, "bandpass", 1, NULL)),
         "bandpass(): the filter takes 2 numbers.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("empty images and stacks come back empty, in their shape", {
  for (d in list(c(0, 4), c(3, 0), c(4, 4, 0))) {
    img <- array(0, d)
    expect_identical(lowpass(img, 2), img, label = toString(d))
    expect_identical(fft_filter(img, matrix(0, d[1], d[2])), img, label = toString(d))
    expect_identical(centred_spectrum(img), array(0i, d), label = toString(d))
  }
})

test_that("remove_dc clears complex stacks in one call, as band by band", {
  z <- centred_spectrum(array(runif(5 * 6 * 2), c(5, 6, 2)))
  out <- remove_dc(z)
  for (k in 1:2) expect_identical(out[, , k], remove_dc(z[, , k]))
  expect_identical(out[3:4, 4, 1], c(0i, 0i))
  expect_identical(remove_dc(z)[-(3:4), , ], z[-(3:4), , ])
})
