eq_raw <- function(img, x, y) {
  .C("equalize", as.double(img), as.integer(x), as.integer(y),
     res = double(length(img)), NAOK = TRUE, PACKAGE = "vorn")$res
}

test_that("equalize maps each level to the share of darker pixels", {
  cases <- list(
    list(name = "four levels, 127.5 to even", img = c(0, 1, 2, 3), want = c(0, 64, 128, 191)),
    list(name = "one level", img = rep(17, 6), want = rep(0, 6)),
    list(name = "halves round to even levels", img = c(2.5, 3.5), want = c(0, 128)),
    list(name = "255/102 is 2.5, goes to 2", img = c(0, rep(1, 101)), want = c(0, rep(2, 101))),
    list(name = "reciprocal, not division", img = rep(0:1, each = 49), want = rep(c(0, 127), each = 49))
  )
  for (case in cases) {
    expect_identical(eq_raw(case$img, length(case$img), 1), case$want, label = case$name)
    # The layout of the buffer does not matter to the mapping.
    expect_identical(eq_raw(case$img, 1, length(case$img)), case$want, label = case$name)
  }
})

test_that("equalize_histogram keeps buffer order and gives equal levels equal outputs", {
  set.seed(1)
  img <- matrix(sample(0:255, 35 * 20, replace = TRUE), 35, 20)
  out <- equalize_histogram(img)
  expect_identical(dim(out), dim(img))
  for (lv in unique(as.vector(img))) expect_length(unique(out[img == lv]), 1)
  expect_identical(order(out, img), order(img))
  expect_identical(out, matrix(eq_raw(img, 20, 35), 35, 20))
})

test_that("equalize_histogram keeps dimnames and handles empty images", {
  img <- matrix(c(0, 10, 20, 30), 2, dimnames = list(c("a", "b"), c("u", "v")))
  expect_identical(dimnames(equalize_histogram(img)), dimnames(img))
  expect_identical(equalize_histogram(matrix(0, 0, 3)), matrix(0, 0, 3))
  expect_identical(equalize_histogram(matrix(0, 0, 3), range = c(0, 1)), matrix(0, 0, 3))
  # No pixels: nothing is written into the result buffer.
  expect_identical(.C("equalize", double(0), 0L, 5L, res = double(0), PACKAGE = "vorn")$res,
                   double(0))
})

test_that("the native call saturates levels outside 0..255 and passes NaN through", {
  expect_identical(eq_raw(c(-3, 0, 255, 300, Inf, -Inf), 6, 1), c(0, 0, 128, 128, 128, 0))
  expect_identical(eq_raw(c(NaN, 0, 1), 3, 1), c(NaN, 0, 85))
})

test_that("equalize_histogram asks for a range unless the values are whole levels 0..255", {
  cases <- list(
    list(img = "a", msg = "`img` must be a numeric matrix"),
    list(img = 1:4, msg = "`img` must be a numeric matrix"),
    list(img = matrix(TRUE, 2, 2), msg = "`img` must be a numeric matrix"),
    list(img = matrix(c(0, 1, 0.5), 1), msg = "unless their `range` is given, for example `range = c(0, 1)`; its values range from 0 to 1."),
    list(img = matrix(c(0, 255.5), 1), msg = "`range`"),
    list(img = matrix(c(-1, 3), 1), msg = "`range`"),
    list(img = matrix(c(1, Inf), 1), msg = "`range`"),
    list(img = array(c(0:8, 0:7, 0.5), c(3, 3, 2)), msg = "the values of band 2 range from 0 to 7"),
    list(img = matrix(c(0, 1.5), 1), range = c(0, 1), msg = "`img` has values outside `range` = c(0, 1); its values range from 0 to 1.5."),
    list(img = matrix(c(0, 1), 1), range = c(1, 0), msg = "`range` must be increasing"),
    list(img = matrix(c(0, 1), 1), range = c(0, NA), msg = "`range` must be two finite numbers"),
    list(img = matrix(c(0, 1), 1), range = 1, msg = "`range` must be two finite numbers")
  )
  for (case in cases) {
    expect_error(equalize_histogram(case$img, range = case$range), case$msg, fixed = TRUE)
  }
  # The native routine rounds each value to its level instead.
  expect_identical(equalize_histogram(matrix(c(-0.5, 255.4), 1), native = TRUE), matrix(c(0, 128), 1))
  expect_error(equalize_histogram(matrix(c(1, NA), 1), native = TRUE), "must not contain NA", fixed = TRUE)
  expect_error(equalize_histogram(matrix(0), range = c(0, 1), native = TRUE), "not used", fixed = TRUE)
})

test_that("a range is binned into 256 levels, equalized and mapped back onto it", {
  set.seed(4)
  levels <- matrix(sample(0:255, 40 * 30, replace = TRUE), 40, 30)
  whole <- equalize_histogram(levels)
  # Levels k / 255 of [0, 1] and 10 + 2 k of [10, 520] bin to level k.
  expect_identical(equalize_histogram(levels / 255, range = c(0, 1)), whole / 255)
  expect_identical(equalize_histogram(levels * 2 + 10, range = c(10, 520)), whole * 2 + 10)
  expect_identical(equalize_histogram(levels, range = c(0, 255)), whole)
  # Bins of equal width, the upper bound in the last one.
  x <- matrix(c(0, 0.999 / 256, 1.001 / 256, 0.5, 1), 1)
  expect_identical(equalize_histogram(x, range = c(0, 1)),
                   equalize_histogram(matrix(c(0, 0, 1, 128, 255), 1)) / 255)
})

test_that("NA stays where it is and the histogram counts only the values present", {
  set.seed(9)
  img <- matrix(sample(0:255, 30 * 20, replace = TRUE), 30, 20)
  gaps <- sample(length(img), 150)
  with_na <- replace(img, gaps, NA)
  out <- equalize_histogram(with_na)
  expect_identical(which(is.na(out)), sort(gaps))
  present <- img[-gaps]
  expect_identical(out[-gaps], eq_raw(present, length(present), 1))
  # NaN stays NaN, NA stays NA, for a range as well.
  out <- equalize_histogram(matrix(c(NaN, NA, 0, 0.5), 2), range = c(0, 1))
  expect_identical(out[1:2], c(NaN, NA))
  expect_identical(out[3:4], c(0, 128 / 255))     # half of the values lie below 0.5
  expect_identical(equalize_histogram(matrix(NA_real_, 2, 2)), matrix(NA_real_, 2, 2))
})

test_that("the registered routine rejects arguments of the wrong type", {
  expect_error(.C("equalize", 1:4, 2L, 2L, double(4), PACKAGE = "vorn"), "type")
  expect_error(.C("equalize", c(1, 2), 2, 1L, double(2), PACKAGE = "vorn"), "type")
})
