stretch_raw <- function(img, from, to, first = length(img), second = 1, res = rep(-7, length(img))) {
  .C("stretch", as.double(img), to[1], to[2], from[1], from[2], as.integer(first),
     as.integer(second), res = as.double(res), NAOK = TRUE, PACKAGE = "vorn")$res
}
normalize_raw <- function(img, selector, first = length(img), second = 1) {
  .C("normalize", img = as.double(img), as.integer(first), as.integer(second),
     as.single(selector), NAOK = TRUE, PACKAGE = "vorn")$img
}
inputs <- c(0.1, 0.25, 0.5, 0.75, 0.9)

test_that("the native stretch maps the source range onto the target and clips to [0, 1]", {
  cases <- list(
    list(to = c(0, 1), want = c(0, 0, 0.5, 1, 1)),
    list(to = c(1, 0), want = c(1, 1, 0.5, 0, 0)),
    list(to = c(0.25, 0.5), want = c(0.175, 0.25, 0.375, 0.5, 0.575))
  )
  for (case in cases) {
    label <- paste("target", paste(case$to, collapse = ".."))
    expect_equal(stretch_raw(inputs, c(0.25, 0.75), case$to), case$want, tolerance = 1e-15,
                 label = label)
    expect_identical(contrast_stretch(matrix(inputs, 1), c(0.25, 0.75), case$to, clip = "unit"),
                     matrix(stretch_raw(inputs, c(0.25, 0.75), case$to), 1), label = label)
  }
  # The bounds themselves land exactly on the target bounds.
  expect_identical(stretch_raw(c(0.25, 0.75), c(0.25, 0.75), c(0.25, 0.5)), c(0.25, 0.5))
})

test_that("the native stretch writes nothing for a zero source bound or no pixels", {
  for (from in list(c(0, 0.5), c(0.5, 0), c(0, 0), c(-0, 1))) {
    expect_identical(stretch_raw(inputs, from, c(0, 1)), rep(-7, 5),
                     label = paste(from, collapse = ".."))
  }
  expect_identical(stretch_raw(inputs, c(0.25, 0.75), c(0, 1), first = 0, second = 5), rep(-7, 5))
  expect_identical(stretch_raw(inputs, c(0.25, 0.75), c(0, 1), first = 5, second = 0), rep(-7, 5))
  expect_identical(stretch_raw(inputs, c(0.25, 0.75), c(0, 1), first = -1, second = 5), rep(-7, 5))
  # A NaN bound is not zero: the scale is NaN and so is every result.
  expect_identical(stretch_raw(inputs, c(NaN, 0.5), c(0, 1)), rep(NaN, 5))
})

test_that("the native stretch with equal source bounds follows IEEE arithmetic", {
  # scale = +-Inf: below the bound -Inf or +Inf, clipped; at the bound 0 * Inf = NaN.
  x <- c(0.4, 0.5, 0.6, -Inf, Inf, NaN)
  expect_identical(stretch_raw(x, c(0.5, 0.5), c(0, 1)), c(0, NaN, 1, 0, 1, NaN))
  expect_identical(stretch_raw(x, c(0.5, 0.5), c(1, 0)), c(1, NaN, 0, 1, 0, NaN))
  # Equal target bounds too: 0 / 0 is a NaN scale.
  expect_identical(stretch_raw(x, c(0.5, 0.5), c(0.3, 0.3)), rep(NaN, 6))
})

test_that("clip = \"unit\" treats a zero source bound like any other bound", {
  img <- matrix(inputs, 1)
  expect_equal(contrast_stretch(img, c(0, 0.5), clip = "unit"), matrix(c(0.2, 0.5, 1, 1, 1), 1), tolerance = 1e-15)
  expect_equal(contrast_stretch(img, c(0.5, 0), clip = "unit"), matrix(c(0.8, 0.5, 0, 0, 0), 1), tolerance = 1e-15)
  expect_equal(contrast_stretch(img, c(0, 2), c(1, -1), clip = "unit"), matrix(c(0.9, 0.75, 0.5, 0.25, 0.1), 1),
               tolerance = 1e-15)
  # The same formula as the native routine, in R's arithmetic (one IEEE
  # rounding per operation, in the same order): the bits must agree, for
  # zero bounds too, where the .C() entry point writes nothing.
  formula <- function(x, from, to) {
    out <- (x - from[1]) * ((to[2] - to[1]) / (from[2] - from[1])) + to[1]
    out[which(out > 1)] <- 1
    out[which(out < 0)] <- 0
    out
  }
  set.seed(42)
  for (i in 1:20) {
    x <- c(runif(200, -1, 2), -Inf, Inf, 0, -0, 1)
    from <- sort(runif(2, -1, 2)) * sample(c(-1, 1), 1)
    if (i %% 4 == 0) from[1 + (i %% 8 == 0)] <- 0
    to <- runif(2, -0.5, 1.5)
    label <- sprintf("from %g..%g to %g..%g", from[1], from[2], to[1], to[2])
    expect_identical(as.vector(contrast_stretch(matrix(x, 1), from, to, clip = "unit")), formula(x, from, to), label = label)
  }
})

test_that("contrast_stretch keeps dim and dimnames and leaves the input alone", {
  img <- matrix(c(0.2, 0.4, 0.6, 0.8), 2, dimnames = list(c("a", "b"), c("u", "v")))
  copy <- img
  out <- contrast_stretch(img, c(0.2, 0.8))
  expect_identical(dimnames(out), dimnames(img))
  expect_equal(as.vector(out), c(0, 1 / 3, 2 / 3, 1), tolerance = 1e-15)
  expect_identical(img, copy)
  expect_identical(contrast_stretch(matrix(0, 0, 3), c(1, 2)), matrix(0, 0, 3))
  expect_identical(contrast_stretch(matrix(0L:3L, 2), c(0, 3)), matrix(c(0, 1 / 3, 2 / 3, 1), 2))
  # Infinite pixels clip, natively and in the R evaluation.
  for (from in list(c(0.25, 0.75), c(0, 0.75))) {
    expect_identical(contrast_stretch(matrix(c(-Inf, Inf), 1), from), matrix(c(0, 1), 1))
  }
})

test_that("contrast_stretch rejects bad ranges and images", {
  img <- matrix(inputs, 1)
  cases <- list(
    list(call = quote(contrast_stretch(img, c(0.5, 0.5))), msg = "`from` must have two different bounds"),
    list(call = quote(contrast_stretch(img, 0.5)), msg = "`from` must be two finite numbers"),
    list(call = quote(contrast_stretch(img, c(0, NA))), msg = "`from` must be two finite numbers"),
    list(call = quote(contrast_stretch(img, c(0, Inf))), msg = "`from` must be two finite numbers"),
    list(call = quote(contrast_stretch(img, c(0, 1), c(0, 1, 2))), msg = "`to` must be two finite numbers"),
    list(call = quote(contrast_stretch(img, c(0, 1), c(0, NA))), msg = "`to` must be two finite numbers"),
    list(call = quote(contrast_stretch(img, c("0", "1"))), msg = "`from` must be two finite numbers"),
    list(call = quote(contrast_stretch(inputs, c(0, 1))), msg = "`img` must be a numeric matrix"),
    list(call = quote(contrast_stretch(img, clip = "unit1")), msg = 'contrast_stretch(): `clip` must be "output", "none" or "unit", not "unit1".')
  )
  for (case in cases) expect_error(eval(case$call), case$msg, fixed = TRUE)
})

test_that("contrast_stretch maps onto the output range and clips to it", {
  img <- matrix(c(-5, 0, 2.5, 10, 20, NA, NaN, Inf, -Inf), 1)
  cases <- list(
    list(to = c(0, 255), clip = "output", want = c(0, 0, 63.75, 255, 255, NA, NaN, 255, 0)),
    list(to = c(255, 0), clip = "output", want = c(255, 255, 191.25, 0, 0, NA, NaN, 0, 255)),
    list(to = c(-1, 1), clip = "none", want = c(-2, -1, -0.5, 1, 3, NA, NaN, Inf, -Inf)),
    list(to = c(0, 255), clip = "unit", want = c(0, 0, 1, 1, 1, NA, NaN, 1, 0))
  )
  for (case in cases) {
    expect_identical(contrast_stretch(img, c(0, 10), case$to, clip = case$clip), matrix(case$want, 1),
                     label = paste(case$clip, toString(case$to)))
  }
  # By default `from` is the range of the finite values, here 0..20.
  expect_identical(contrast_stretch(img[, 2:8, drop = FALSE], to = c(0, 255)),
                   matrix(c(0, 31.875, 127.5, 255, NA, NaN, 255), 1))
  expect_identical(range(contrast_stretch(volcano, to = c(0, 255))), c(0, 255))
  # A band stack is stretched with the range of the whole stack.
  stack <- array(c(0:3, 4:7), c(2, 2, 2))
  expect_identical(contrast_stretch(stack, to = c(0, 7)), stack + 0)
})

test_that("the default `from` is range(img, finite = TRUE) to the bit", {
  # The first of zeros of both signs is the bound (it sets the sign of a -0
  # pixel's result with `to[1] = -0`), bounds may sit in different bands,
  # and integer NA is passed over.
  imgs <- list(matrix(c(-0, 0, 5, NA, Inf), 1), matrix(c(0, -0, 5, NaN, -Inf), 1),
               matrix(c(3, -0, -2, 0), 2), array(c(7, NA, 2, 4, -1, Inf, 3, 9), c(2, 2, 2)),
               matrix(c(NA, 4L, -3L, 8L, 0L, 2L), 2), matrix(runif(999) * 1e3 - 500, 27))
  for (img in imgs) {
    for (to in list(c(-0, 1), c(255, 0))) {
      want <- contrast_stretch(img, from = range(img, finite = TRUE), to = to)
      expect_true(identical(contrast_stretch(img, to = to), want, num.eq = FALSE),
                  label = paste(toString(img[seq_len(min(6, length(img)))]), "to", toString(to)))
    }
  }
})

test_that("normalize clips above 1, and below 0 only for a negative selector", {
  x <- c(1.5, 0.5, -0.2, 1, 0, -Inf, Inf, NaN)
  keep_negatives <- c(1, 0.5, -0.2, 1, 0, -Inf, 1, NaN)
  cases <- list(
    list(selector = 0, want = keep_negatives),
    list(selector = -0, want = keep_negatives),
    list(selector = NaN, want = keep_negatives),
    list(selector = 2, want = keep_negatives),
    list(selector = -1, want = c(1, 0.5, 0, 1, 0, 0, 1, NaN)),
    list(selector = -1e-30, want = c(1, 0.5, 0, 1, 0, 0, 1, NaN))
  )
  for (case in cases) {
    expect_identical(normalize_raw(x, case$selector), case$want,
                     label = paste("selector", case$selector))
  }
  # -0.0 is not below zero: it stays -0.0.
  expect_identical(1 / normalize_raw(-0, -1), -Inf)
  expect_identical(normalize_raw(x, -1, first = 0, second = 8), x)
  expect_identical(normalize_raw(x, -1, first = 8, second = 0), x)
  # The selector is registered as single precision.
  expect_error(.C("normalize", x, 8L, 1L, -1, NAOK = TRUE, PACKAGE = "vorn"), "type")
})

test_that("clip_unit clips the image and keeps its shape", {
  img <- matrix(c(1.5, 0.5, -0.2, 1, Inf, -Inf), 2, dimnames = list(c("a", "b"), NULL))
  expect_identical(clip_unit(img), matrix(c(1, 0.5, -0.2, 1, 1, -Inf), 2,
                                           dimnames = dimnames(img)))
  expect_identical(clip_unit(img, lower = TRUE),
                   matrix(c(1, 0.5, 0, 1, 1, 0), 2, dimnames = dimnames(img)))
  expect_identical(clip_unit(matrix(3L, 1)), matrix(1, 1))
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(clip_unit(img, lower = bad), "`lower` must be TRUE or FALSE", fixed = TRUE)
  }
  expect_error(clip_unit(1:3), "`img` must be a numeric matrix", fixed = TRUE)
})

test_that("ranges whose width or scale overflows stretch without NaN", {
  cases <- list(
    # The image's own range, 2e308 wide.
    list(img = matrix(c(-1e308, 1e308, 0, 1), 2), from = NULL, to = c(0, 1), want = matrix(c(0, 1, 0.5, 0.5), 2)),
    # A width of 5e-324, whose reciprocal overflows.
    list(img = matrix(c(0, 5e-324), 1), from = NULL, to = c(0, 1), want = matrix(c(0, 1), 1)),
    list(img = matrix(c(0, 5e-324, 1e-323), 1), from = c(0, 1e-323), to = c(0, 1), want = matrix(c(0, 0.5, 1), 1)),
    # A target 2e308 wide, and one reversed.
    list(img = matrix(c(0, 0.5, 1), 1), from = c(0, 1), to = c(-1e308, 1e308), want = matrix(c(-1e308, 0, 1e308), 1)),
    list(img = matrix(c(0, 0.5, 1), 1), from = c(0, 1), to = c(1e308, -1e308), want = matrix(c(1e308, 0, -1e308), 1)),
    # A scale that underflows: 1e-300 / 1e300.
    list(img = matrix(c(0, 5e299, 1e300), 1), from = c(0, 1e300), to = c(0, 1e-300), want = matrix(c(0, 5e-301, 1e-300), 1)),
    # A value whose distance from from[1] overflows, not clipped.
    list(img = matrix(1e308, 1), from = c(-1e308, 0), to = c(0, 1), clip = "none", want = matrix(2, 1)),
    list(img = matrix(c(-1e308, 1e308), 1), from = c(-1e308, 0), to = c(3, 3), clip = "none", want = matrix(3, 1, 2))
  )
  for (case in cases) {
    got <- contrast_stretch(case$img, case$from, case$to, clip = if (is.null(case$clip)) "output" else case$clip)
    expect_equal(got, case$want, tolerance = 1e-15, label = toString(c(case$img, case$from, case$to)))
  }
  # Infinite values still go to the bounds.
  expect_identical(contrast_stretch(matrix(c(-Inf, 0, Inf), 1), c(-1e308, 1e308)), matrix(c(0, 0.5, 1), 1))
  expect_identical(contrast_stretch(matrix(c(-Inf, 0, Inf), 1), c(-1e308, 1e308), clip = "none"),
                   matrix(c(-Inf, 0.5, Inf), 1))
})

test_that("wherever nothing overflows, the stretch keeps the bits of the direct formula", {
  old <- function(x, from, to, limits) {
    v <- (x - from[1]) * ((to[2] - to[1]) / (from[2] - from[1])) + to[1]
    above <- which(v > limits[2])
    below <- which(v < limits[1])
    v[above] <- limits[2]
    v[below] <- limits[1]
    v
  }
  set.seed(8)
  magnitude <- function(n) sample(c(-1, 1), n, TRUE) * 10^runif(n, -300, 300)
  compared <- 0
  for (i in 1:400) {
    scale <- 10^runif(1, -150, 150)
    from <- switch(i %% 3 + 1, sort(magnitude(2)), runif(2, -1, 1) * scale, c(0, 1) * scale + runif(1, -1, 1) * scale)
    to <- switch(i %% 4 + 1, c(0, 1), c(0, 255), runif(2, -1, 1) * 10^runif(1, -100, 100), c(1, 0))
    scale <- (to[2] - to[1]) / (from[2] - from[1])
    if (from[1] == from[2] || !is.finite(from[2] - from[1]) || !is.finite(scale) || abs(scale) < 2.2250738585072014e-308) next
    x <- c(runif(30, min(from), max(from)), from, magnitude(10), -Inf, Inf, 0, -0, NA, NaN)
    for (clip in c("output", "none", "unit")) {
      limits <- switch(clip, output = sort(to), none = c(-Inf, Inf), unit = c(0, 1))
      want <- old(x, from, to, limits)
      got <- as.vector(contrast_stretch(matrix(x, 1), from, to, clip = clip))
      # The direct formula stands wherever it gave a finite value (or the
      # value was not finite); elsewhere it overflowed.
      keep <- is.finite(want) | !is.finite(x)
      expect_identical(writeBin(got[keep], raw()), writeBin(want[keep], raw()),
                       label = sprintf("from %a..%a to %a..%a, %s", from[1], from[2], to[1], to[2], clip))
      expect_true(all(!is.na(got[is.finite(x)])))
      compared <- compared + sum(keep)
    }
  }
  expect_gt(compared, 10000)
})
