# The index as plain R loops over R's own layout: windows start at rows
# 1..nrow - B and columns 1..ncol - B, each window is summed down its columns
# one after the other, and the local indices are added in the same order.
# That is the order in which the native routine, handed x = nrow and
# y = ncol, reads R's column-major buffers row by row, so the results must be
# identical, not just close. (R's scalar `+`, `*`, `/` and `^2` are single
# IEEE double operations; sum() and mean() would not be.)
quality_in_r <- function(a, b, B) {
  n <- B * B
  n1 <- B * B - 1
  total <- 0
  for (j in seq_len(ncol(a) - B)) {
    for (i in seq_len(nrow(a) - B)) {
      rows <- i:(i + B - 1)
      cols <- j:(j + B - 1)
      sa <- 0
      sb <- 0
      for (jj in cols) for (ii in rows) {
        sa <- sa + a[ii, jj]
        sb <- sb + b[ii, jj]
      }
      ma <- sa / n
      mb <- sb / n
      saa <- 0
      sbb <- 0
      sab <- 0
      for (jj in cols) for (ii in rows) {
        da <- a[ii, jj] - ma
        db <- b[ii, jj] - mb
        saa <- saa + da^2
        sbb <- sbb + db^2
        sab <- sab + da * db
      }
      va <- saa / n1
      vb <- sbb / n1
      cab <- sab / n1
      total <- total + ((4 * cab) * ma) * mb / ((va + vb) * (ma * ma + mb * mb))
    }
  }
  total / ((nrow(a) - B) * (ncol(a) - B))
}

quality_raw <- function(a, b, x, y, B, res = -7) {
  .C("quality", as.double(a), as.double(b), as.integer(x), as.integer(y), as.integer(B),
     res = as.double(res), NAOK = TRUE, PACKAGE = "vorn")$res
}

pair <- function(rows, cols, seed) {
  set.seed(seed)
  a <- matrix(runif(rows * cols, 0, 255), rows, cols)
  list(a = a, b = a + matrix(rnorm(rows * cols, sd = 30), rows, cols))
}

test_that("the native index is that of R's matrices, to the bit, on non-square images", {
  for (case in list(list(rows = 23, cols = 14, B = 4), list(rows = 9, cols = 31, B = 8),
                    list(rows = 12, cols = 13, B = 2))) {
    p <- pair(case$rows, case$cols, case$B)
    label <- sprintf("%d x %d, window %d", case$rows, case$cols, case$B)
    want <- quality_in_r(p$a, p$b, case$B)
    expect_identical(quality_index(p$a, p$b, case$B, native = TRUE), want, label = label)
    # The transposed images hold the same windows, summed in another order.
    expect_identical(quality_index(t(p$a), t(p$b), case$B, native = TRUE), quality_in_r(t(p$a), t(p$b), case$B),
                     label = label)
    expect_equal(quality_index(t(p$a), t(p$b), case$B, native = TRUE), want, tolerance = 1e-13, label = label)
    # The other reading of the extents takes other pixels into the windows.
    expect_false(isTRUE(all.equal(quality_raw(p$a, p$b, case$cols, case$rows, case$B), want)),
                 label = label)
  }
})

test_that("the native index: identical images give 1, the last row and column have no influence", {
  p <- pair(20, 15, 3)
  expect_equal(quality_index(p$a, p$a, native = TRUE), 1, tolerance = 1e-14)
  expect_identical(quality_index(p$a, p$a), 1)
  want <- quality_index(p$a, p$b, 5, native = TRUE)
  a <- p$a
  b <- p$b
  a[20, ] <- 1e6
  b[, 15] <- -3
  expect_identical(quality_index(a, b, 5, native = TRUE), want)
  a[19, 14] <- 0
  expect_false(identical(quality_index(a, b, 5, native = TRUE), want))
})

test_that("the native index: constant or zero-mean windows and a window of 1 give NaN", {
  flat <- matrix(3, 6, 7)
  expect_identical(quality_index(flat, flat, 2, native = TRUE), NaN)
  zero <- matrix(0, 6, 7)
  expect_identical(quality_index(zero, zero, 3, native = TRUE), NaN)
  # One constant patch shared by both images is enough.
  p <- pair(12, 12, 5)
  p$a[3:8, 3:8] <- 10
  p$b[3:8, 3:8] <- 20
  expect_identical(quality_index(p$a, p$b, 4, native = TRUE), NaN)
  # Only one image constant: the local index is 0, the mean finite.
  expect_identical(quality_index(matrix(3, 6, 7), pair(6, 7, 1)$a, 2, native = TRUE), 0)
  expect_identical(quality_raw(p$a, p$b, 12, 12, 1), NaN)
})

test_that("the native call writes NaN without a window position, and only one element", {
  p <- pair(6, 5, 8)
  for (B in c(0, -1, 5, 6, 100)) {
    expect_identical(quality_raw(p$a, p$b, 6, 5, B), NaN, label = paste("window", B))
  }
  res <- quality_raw(p$a, p$b, 6, 5, 2, res = c(-7, -7, -7))
  expect_false(is.na(res[1]))
  expect_identical(res[2:3], c(-7, -7))
  expect_identical(quality_raw(double(0), double(0), 0, 0, 2), NaN)
})

test_that("quality_index rejects what it cannot compare", {
  a <- matrix(runif(30), 5, 6)
  cases <- list(
    list(call = quote(quality_index(a, t(a))), msg = "quality_index(): `a` and `b` must have the same dimensions, not 5 x 6 and 6 x 5."),
    list(call = quote(quality_index(a, as.vector(a))), msg = "`b` must be a numeric matrix"),
    list(call = quote(quality_index("a", a)), msg = "`a` must be a numeric matrix"),
    list(call = quote(quality_index(a, a, 6)), msg = "`window` must be a whole number from 2 to 5 (the smaller image dimension), not 6."),
    list(call = quote(quality_index(a, a, 1)), msg = "`window` must be a whole number from 2 to 5 (the smaller image dimension), not 1."),
    list(call = quote(quality_index(a, a, 0)), msg = "not 0."),
    list(call = quote(quality_index(a, a, 2.5)), msg = "not 2.5."),
    list(call = quote(quality_index(a, a, NA)), msg = "`window` must be a whole number"),
    list(call = quote(quality_index(a, a, c(2, 3))), msg = "not a double vector of length 2."),
    list(call = quote(quality_index(a, a, map = NA)), msg = "`map` must be TRUE or FALSE"),
    list(call = quote(quality_index(a, a, 2, map = TRUE, native = TRUE)), msg = "`map = TRUE` is not available with `native = TRUE`."),
    list(call = quote(quality_index(matrix(1, 1, 9), matrix(1, 1, 9))), msg = "at least 2 rows and 2 columns"),
    list(call = quote(quality_index(a, replace(a, 3, NA), 2, native = TRUE)), msg = "`b` must not contain NA"),
    list(call = quote(quality_index(a, a, 5, native = TRUE)), msg = "`window` must be a whole number from 2 to 4 (one less than the smaller image dimension), not 5."),
    list(call = quote(quality_index(matrix(1, 2, 9), matrix(1, 2, 9), 2, native = TRUE)), msg = "at least 3 rows and 3 columns")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, fixed = TRUE)
    # Every message names the function first, as the native checks do.
    message <- tryCatch(eval(case$call), error = conditionMessage)
    expect_true(startsWith(message, "quality_index(): "), label = message)
  }
  f <- factor(rep(c("x", "y"), 15))
  dim(f) <- c(5, 6)
  expect_error(quality_index(f, a), "quality_index(): `a` must be a numeric matrix, not a factor matrix.", fixed = TRUE)
  expect_type(quality_index(a, a, 2L), "double")
  expect_type(quality_index(matrix(1:30, 5), a, 3), "double")
  expect_identical(quality_index(a, a, 5), 1)
})

test_that("quality_index and the raw entry point agree to the bit, band by band", {
  p <- pair(11, 9, 21)
  ties <- matrix(rep(c(0, 1, 1, 2), length.out = 99), 11, 9)
  signed_zeros <- matrix(rep_len(c(-0, 0), 99), 11, 9) + diag(1, 11, 9)
  inf <- replace(p$a, 40, Inf)
  cases <- list(
    list(a = p$a, b = p$b, B = 2), list(a = p$a, b = p$b, B = 8),
    list(a = ties, b = t(matrix(rep(0:2, 33), 9, 11)), B = 3),
    list(a = signed_zeros, b = -signed_zeros, B = 2),
    list(a = inf, b = p$b, B = 4), list(a = inf, b = inf, B = 3),
    list(a = matrix(1:9, 3), b = matrix(c(2, 7, 1, 8, 2, 8, 1, 8, 3), 3), B = 2),
    list(a = matrix(c(5, 1, 4, 2, 3, 0), 3, 2), b = matrix(6:1, 3, 2), B = 2)
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    if (min(dim(case$a)) <= case$B) {
      expect_error(quality_index(case$a, case$b, case$B, native = TRUE), label = paste("case", i))
      next
    }
    want <- quality_raw(case$a, case$b, nrow(case$a), ncol(case$a), case$B)
    expect_identical(quality_index(case$a, case$b, case$B, native = TRUE), want, label = paste("case", i))
  }
  # A whole stack in one call, integer bands converted as the raw call's.
  a <- array(c(p$a, ties, signed_zeros), c(11, 9, 3))
  b <- array(c(p$b, ties[11:1, ], inf), c(11, 9, 3))
  want <- vapply(1:3, function(k) quality_raw(a[, , k], b[, , k], 11, 9, 3), double(1))
  expect_identical(quality_index(a, b, 3, native = TRUE), want)
  ai <- array(sample(0:255, 99 * 2, replace = TRUE), c(11, 9, 2))
  bi <- ai + array(sample(-3:3, 99 * 2, replace = TRUE), c(11, 9, 2))
  expect_identical(quality_index(ai, bi, 4, native = TRUE),
                   c(quality_raw(ai[, , 1], bi[, , 1], 11, 9, 4), quality_raw(ai[, , 2], bi[, , 2], 11, 9, 4)))
})

test_that("NA anywhere, in any band of a stack, is an error that names the function and the image", {
  a <- matrix(runif(42), 6, 7)
  # Inside the windows, and in the last row, last column and corner, which
  # no window reaches.
  for (at in list(c(2, 3), c(6, 2), c(3, 7), c(6, 7))) {
    b <- a
    b[at[1], at[2]] <- NA
    expect_error(quality_index(a, b, 3, native = TRUE), "quality_index(): `b` must not contain NA or NaN.",
                 fixed = TRUE, label = paste(at, collapse = ", "))
    expect_error(quality_index(b, a, 3, native = TRUE), "`a` must not contain NA or NaN.", fixed = TRUE)
  }
  a <- array(runif(6 * 7 * 3), c(6, 7, 3))
  expect_error(quality_index(a, replace(a, 6 * 7 * 2 + 5, NaN), 2, native = TRUE),
               "quality_index(): `b` must not contain NA or NaN.", fixed = TRUE)
  expect_error(quality_index(replace(a, 1, NA), a, 2, native = TRUE),
               "quality_index(): `a` must not contain NA or NaN.", fixed = TRUE)
  ai <- array(1:(6 * 7 * 2), c(6, 7, 2))
  expect_error(quality_index(ai, replace(ai, 50L, NA_integer_), 2, native = TRUE), "`b` must not contain NA", fixed = TRUE)
  expect_error(quality_index(array(1, c(6, 7, 2)), array(1, c(6, 7, 3)), native = TRUE), "must both be matrices or both")
})

# The index as users expect it, window by window in plain R: every position,
# flat windows (all values equal) by the rule of the index's authors, and
# windows with a missing or infinite value left out. Sums of squares need no
# common divisor, it cancels.
quality_reference <- function(a, b, B) {
  down <- nrow(a) - B + 1
  across <- ncol(a) - B + 1
  map <- matrix(NA_real_, down, across)
  for (j in seq_len(across)) for (i in seq_len(down)) {
    x <- a[i:(i + B - 1), j:(j + B - 1)]
    y <- b[i:(i + B - 1), j:(j + B - 1)]
    if (!all(is.finite(x)) || !all(is.finite(y))) next
    flat_x <- all(x == x[1])
    flat_y <- all(y == y[1])
    mx <- if (flat_x) x[1] else mean(x)
    my <- if (flat_y) y[1] else mean(y)
    # Two passes; the deviations' own sums take out what the rounding of
    # the means to the values' grid leaves (the corrected two-pass sums).
    dx <- x - mx
    dy <- y - my
    n <- length(x)
    vx <- if (flat_x) 0 else sum(dx^2) - sum(dx)^2 / n
    vy <- if (flat_y) 0 else sum(dy^2) - sum(dy)^2 / n
    cxy <- if (flat_x || flat_y) 0 else sum(dx * dy) - sum(dx) * sum(dy) / n
    d1 <- vx + vy
    d2 <- mx^2 + my^2
    map[i, j] <- if (d2 == 0) 1 else if (d1 == 0) 2 * mx * my / d2 else 4 * cxy * mx * my / (d1 * d2)
  }
  list(map = map, index = mean(map, na.rm = TRUE))
}

expect_quality <- function(a, b, B, label) {
  want <- quality_reference(a, b, B)
  expect_equal(quality_index(a, b, B, map = TRUE), want$map, tolerance = 1e-10, label = label)
  expect_equal(quality_index(a, b, B), want$index, tolerance = 1e-12, label = label)
}

# A grey-level photo from scikit-image's sample data, read through magick.
skimage_photo <- function(name) {
  path <- file.path("/usr/lib/python3/dist-packages/skimage/data", name)
  skip_if_not(file.exists(path), paste("scikit-image's", name, "is not installed"))
  skip_if_not_installed("magick")
  img <- magick::image_read(path)
  px <- as.integer(magick::image_data(img, "gray"))
  matrix(as.double(px[, , 1]), dim(px)[1], dim(px)[2])
}

test_that("flat windows follow the authors' rule and identical images give exactly 1", {
  flat <- matrix(100, 12, 10)
  expect_identical(quality_index(flat, flat), 1)
  expect_identical(quality_index(flat, flat + 10), 2 * 100 * 110 / (100^2 + 110^2))
  expect_identical(quality_index(flat * 0, flat * 0), 1)
  expect_identical(quality_index(flat * 0, flat), 0)
  # One image flat, the other not: the formula as it stands, 0.
  set.seed(2)
  busy <- matrix(runif(120, 50, 150), 12, 10)
  expect_identical(quality_index(flat, busy, 3), 0)
  expect_identical(quality_index(busy, busy, 3), 1)
  expect_identical(quality_index(volcano, volcano), 1)
  # The native index has NaN wherever a flat pair occurs.
  expect_identical(quality_index(flat, flat + 10, native = TRUE), NaN)
})

test_that("quality_index equals a plain reference with the flat-window rule on real data", {
  set.seed(12)
  noisy <- volcano + matrix(round(rnorm(length(volcano), sd = 4)), nrow(volcano))
  # Coarse levels: many flat windows in one image, in both, with other means.
  coarse <- round(volcano / 25) * 25
  cases <- list(
    list(a = volcano, b = noisy, B = 8, label = "volcano, noise"),
    list(a = volcano, b = coarse, B = 4, label = "volcano, coarse levels"),
    list(a = round(volcano / 20) * 20, b = coarse, B = 5, label = "two coarse copies"),
    list(a = volcano, b = volcano * 2 + 3, B = 2, label = "volcano, contrast and offset")
  )
  for (case in cases) expect_quality(case$a, case$b, case$B, case$label)

  camera <- skimage_photo("camera.png")
  crop <- camera[1:90, 201:300]
  expect_identical(quality_index(camera, camera), 1)
  expect_quality(crop, round(crop / 32) * 32, 7, "camera, 3-bit levels")
  sel <- select_disc(crop, c(45, 50), 30, fill = 255)
  expect_quality(sel$image, select_disc(crop + 3, c(45, 50), 30, fill = 255)$image, 8,
                 "camera, a disc selected and whitened")
})

test_that("small windows in bands of large spread are as exact as windows taken alone", {
  # The report's case: a running sum kept rows 1 to 3 of b (far from the rest)
  # in its rounding; the window alone gives exactly 0.64.
  a <- matrix(1e6, 20, 20)
  a[10, 10] <- 1e6 + 1
  b <- 2 * a
  b[1:3, ] <- 7
  expect_lt(abs(quality_index(a, b, 8, map = TRUE)[5, 5] - 0.64), 1e-15)
  set.seed(21)
  wiggle <- function(n, sd) round(matrix(rnorm(n * n, sd = sd), n))
  # Bands whose spread dwarfs their windows': stripes, spikes and offsets
  # far from the image's mean, with windows that vary by a few units.
  cases <- list(
    list(a = a, b = b, B = 8, label = "the report's case"),
    list(a = 1e9 + wiggle(24, 2), b = 1e9 + wiggle(24, 2), B = 5, label = "large offset"),
    list(a = rbind(matrix(1e12, 3, 24), 5 + wiggle(24, 1)[1:21, ]), b = 5 + wiggle(24, 1), B = 4,
         label = "a bright stripe"),
    list(a = replace(wiggle(24, 3), c(50, 300), 1e150), b = wiggle(24, 3), B = 3, label = "two huge spikes"),
    list(a = -4e15 + wiggle(24, 1) + outer(1:24, 1:24) * 1e12, b = 3e15 + wiggle(24, 1), B = 6,
         label = "near 2^52, with a trend"),
    list(a = 1e8 + matrix(rnorm(576, sd = 1e-4), 24), b = 1e8 + matrix(rnorm(576, sd = 1e-4), 24), B = 7,
         label = "fractions on a large offset"),
    list(a = cbind(matrix(3e7, 24, 12), 10 + wiggle(24, 2)[, 1:12]), b = 2 + wiggle(24, 2), B = 2,
         label = "half the image far off")
  )
  for (case in cases) {
    want <- quality_reference(case$a, case$b, case$B)
    got <- quality_index(case$a, case$b, case$B, map = TRUE)
    expect_lt(max(abs(got - want$map), na.rm = TRUE), 1e-13, label = case$label)
    expect_identical(is.na(got), is.na(want$map), label = case$label)
    expect_lt(abs(quality_index(case$a, case$b, case$B) - want$index), 1e-13, label = case$label)
  }
})

test_that("windows with NA, NaN or infinite values are left out", {
  set.seed(6)
  a <- volcano[1:30, 1:25]
  b <- a + matrix(rnorm(750, sd = 3), 30, 25)
  b[5, 7] <- NA
  a[20, 3] <- NaN
  a[12:14, 18] <- Inf
  expect_quality(a, b, 4, "volcano with holes")
  m <- quality_index(a, b, 4, map = TRUE)
  expect_identical(dim(m), c(27L, 22L))
  expect_identical(which(is.na(m)), which(is.na(quality_reference(a, b, 4)$map)))
  expect_true(is.na(m[5, 7]) && is.na(m[2, 4]) && !is.na(m[6, 8]))
  expect_identical(quality_index(replace(a, 12, NA), replace(a, 12, NA), 4), 1)
  expect_identical(quality_index(matrix(NA_real_, 5, 5), matrix(1, 5, 5), 2), NA_real_)

  skip_if_not_installed("terra")
  elev <- terra::as.matrix(terra::rast(system.file("ex/elev.tif", package = "terra")), wide = TRUE)
  expect_gt(mean(is.na(elev)), 0.3)
  smooth <- elev
  smooth[2:89, 2:94] <- (elev[1:88, 2:94] + elev[3:90, 2:94] + elev[2:89, 1:93] + elev[2:89, 3:95]) / 4
  expect_quality(elev, smooth, 6, "elev.tif, smoothed")
  expect_identical(quality_index(elev, elev), 1)
})

test_that("the map holds the local indices of every window position, band by band", {
  set.seed(8)
  a <- array(runif(14 * 11 * 2), c(14, 11, 2))
  b <- a + array(rnorm(length(a), sd = 0.1), dim(a))
  m <- quality_index(a, b, 3, map = TRUE)
  expect_identical(dim(m), c(12L, 9L, 2L))
  for (k in 1:2) {
    expect_identical(m[, , k], quality_index(a[, , k], b[, , k], 3, map = TRUE))
    expect_equal(mean(m[, , k]), quality_index(a, b, 3)[k], tolerance = 1e-14)
  }
})
