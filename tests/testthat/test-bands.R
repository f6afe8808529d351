test_that("every band-wise function gives each band's own result, in the stack's dim and dimnames", {
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  set.seed(3)
  levels <- array(sample(0:255, 4 * 5 * 3, replace = TRUE), c(4, 5, 3),
                  dimnames = list(NULL, letters[1:5], c("r", "g", "b")))
  set.seed(5)
  unit <- array(runif(9 * 8 * 3), c(9, 8, 3))
  other <- unit + array(rnorm(length(unit), sd = 0.05), dim(unit))
  set.seed(8)
  even <- array(runif(12 * 10 * 2), c(12, 10, 2))
  set.seed(9)
  odd <- array(runif(11 * 9 * 2), c(11, 9, 2))
  set.seed(10)
  small <- array(runif(6 * 7 * 2), c(6, 7, 2))
  spectrum <- centred_spectrum(small)
  expect_true(is.complex(spectrum))
  # One mask, of the bands' dim, filters every band.
  mask <- lowpass_mask(even, 3)
  expect_identical(dim(mask), c(12L, 10L))

  cases <- list(
    list("equalize_histogram, whole levels", levels, equalize_histogram),
    list("equalize_histogram, a range", unit, function(x) equalize_histogram(x, range = c(0, 1))),
    list("contrast_stretch", unit, function(x) contrast_stretch(x, from = c(0.2, 0.8))),
    list("clip_unit", unit * 2 - 0.5, function(x) clip_unit(x, lower = TRUE)),
    list("smooth5", even, smooth5),
    list("fft_filter", even, function(x) fft_filter(x, mask)),
    list("lowpass", even, function(x) lowpass(x, 3)),
    list("median_filter", odd, function(x) median_filter(x, size = 5)),
    list("mean_filter", odd, mean_filter),
    list("min_filter", odd, min_filter),
    list("max_filter", odd, max_filter),
    list("laplacian", odd, laplacian),
    list("sobel", odd, function(x) sobel(x, "horizontal")),
    list("centred_spectrum", small, centred_spectrum),
    list("remove_dc", spectrum, remove_dc)
  )
  for (case in cases) {
    name <- case[[1]]
    img <- case[[2]]
    out <- case[[3]](img)
    expect_identical(dim(out), dim(img), label = name)
    expect_identical(dimnames(out), dimnames(img), label = name)
    for (k in seq_len(dim(img)[3])) {
      expect_identical(band(out, k), case[[3]](band(img, k)), label = paste(name, "band", k))
    }
  }

  # A result that is no image comes back one per band.
  expect_identical(quality_index(unit, other, window = 4),
                   vapply(1:3, function(k) quality_index(band(unit, k), band(other, k), window = 4),
                          numeric(1)))
  expect_error(quality_index(unit, band(other, 1)), "must both be matrices or both")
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
