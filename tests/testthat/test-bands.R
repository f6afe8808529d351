test_that("band stacks are processed band by band into an array of the same dim", {
  set.seed(3)
  stack <- array(sample(0:255, 4 * 5 * 3, replace = TRUE), c(4, 5, 3),
                 dimnames = list(NULL, letters[1:5], c("r", "g", "b")))
  out <- equalize_histogram(stack)
  expect_identical(dim(out), dim(stack))
  expect_identical(dimnames(out), dimnames(stack))
  for (b in 1:3) {
    band <- stack[, , b]
    expect_identical(unname(out[, , b]), unname(equalize_histogram(band)))
  }
})

test_that("every band-wise wrapper equals its one-band call on each band", {
  set.seed(5)
  stack <- array(runif(9 * 8 * 3), c(9, 8, 3))
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  ops <- list(
    contrast_stretch = function(x) contrast_stretch(x, from = c(0.2, 0.8)),
    equalize_histogram = function(x) equalize_histogram(x, range = c(0, 1)),
    clip_unit = function(x) clip_unit(x * 2 - 0.5, lower = TRUE)
  )
  for (name in names(ops)) {
    out <- ops[[name]](stack)
    expect_identical(dim(out), dim(stack), label = name)
    for (k in 1:3) expect_identical(band(out, k), ops[[name]](band(stack, k)), label = name)
  }

  other <- stack + array(rnorm(length(stack), sd = 0.05), dim(stack))
  expect_identical(quality_index(stack, other, window = 4),
                   vapply(1:3, function(k) quality_index(band(stack, k), band(other, k), window = 4),
                          numeric(1)))
  expect_error(quality_index(stack, band(other, 1)), "must both be matrices or both")
})

test_that("a region is selected in every band of a stack", {
  stack <- array(seq_len(6 * 6 * 2) / 72, c(6, 6, 2))
  one <- select_polygon(stack[, , 1], rows = c(1, 5, 5, 1), cols = c(1, 1, 5, 5))
  both <- select_polygon(stack, rows = c(1, 5, 5, 1), cols = c(1, 1, 5, 5))
  expect_identical(both$count, one$count)
  expect_identical(both$image[, , 1], one$image)
  expect_identical(both$values[, 1], one$values)
  expect_identical(dim(both$values), c(25L, 2L))
  disc <- select_disc(stack, centre = c(3, 3), radius = 1.5)
  expect_identical(disc$values[, 2], select_disc(stack[, , 2], c(3, 3), 1.5)$values)
  expect_identical(disc$mask, disc_mask(stack, c(3, 3), 1.5))
})

test_that("smoothing and frequency filtering work band by band with one mask", {
  set.seed(8)
  stack <- array(runif(12 * 10 * 2), c(12, 10, 2))
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  mask <- lowpass_mask(stack, 3)
  expect_identical(dim(mask), c(12L, 10L))
  s <- smooth5(stack)
  f <- fft_filter(stack, mask)
  l <- lowpass(stack, 3)
  for (k in 1:2) {
    expect_identical(band(s, k), smooth5(band(stack, k)))
    expect_identical(band(f, k), fft_filter(band(stack, k), mask))
    expect_identical(band(l, k), lowpass(band(stack, k), 3))
  }
})

test_that("the neighbourhood filters work band by band", {
  set.seed(9)
  stack <- array(runif(11 * 9 * 2), c(11, 9, 2))
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  ops <- list(median = function(x) median_filter(x, size = 5), mean = mean_filter,
              min = min_filter, max = max_filter, laplacian = laplacian,
              sobel = function(x) sobel(x, "horizontal"))
  for (name in names(ops)) {
    out <- ops[[name]](stack)
    expect_identical(dim(out), dim(stack), label = name)
    for (k in 1:2) expect_identical(band(out, k), ops[[name]](band(stack, k)), label = name)
  }
})

test_that("spectra are centred and cleared band by band", {
  set.seed(10)
  stack <- array(runif(6 * 7 * 2), c(6, 7, 2))
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  s <- centred_spectrum(stack)
  expect_true(is.complex(s))
  expect_identical(dim(s), dim(stack))
  for (k in 1:2) {
    expect_identical(band(s, k), centred_spectrum(band(stack, k)))
    expect_identical(band(remove_dc(s), k), remove_dc(band(s, k)))
  }
})
