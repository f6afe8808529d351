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

test_that("equalize keeps buffer order and gives equal levels equal outputs", {
  set.seed(1)
  img <- matrix(sample(0:255, 35 * 20, replace = TRUE), 35, 20)
  out <- equalize(img)
  expect_identical(dim(out), dim(img))
  for (lv in unique(as.vector(img))) expect_length(unique(out[img == lv]), 1)
  expect_identical(order(out, img), order(img))
  expect_identical(out, matrix(eq_raw(img, 20, 35), 35, 20))
})

test_that("equalize keeps dimnames and handles empty images", {
  img <- matrix(c(0, 10, 20, 30), 2, dimnames = list(c("a", "b"), c("u", "v")))
  expect_identical(dimnames(equalize(img)), dimnames(img))
  expect_identical(equalize(matrix(0, 0, 3)), matrix(0, 0, 3))
  # No pixels: nothing is written into the result buffer.
  expect_identical(.C("equalize", double(0), 0L, 5L, res = double(0), PACKAGE = "vorn")$res,
                   double(0))
})

test_that("the native call saturates levels outside 0..255 and passes NaN through", {
  expect_identical(eq_raw(c(-3, 0, 255, 300, Inf, -Inf), 6, 1), c(0, 0, 128, 128, 128, 0))
  expect_identical(eq_raw(c(NaN, 0, 1), 3, 1), c(NaN, 0, 85))
})

test_that("equalize rejects what is not an image of levels 0..255", {
  cases <- list(
    list(img = "a", msg = "`img` must be a numeric matrix"),
    list(img = 1:4, msg = "`img` must be a numeric matrix"),
    list(img = matrix(TRUE, 2, 2), msg = "`img` must be a numeric matrix"),
    list(img = matrix(c(1, NA), 1), msg = "must not contain NA"),
    list(img = matrix(c(1, NaN), 1), msg = "must not contain NA"),
    list(img = matrix(c(0, 255.5), 1), msg = "round to 0..255"),
    list(img = matrix(c(-0.6, 3), 1), msg = "round to 0..255")
  )
  for (case in cases) expect_error(equalize(case$img), case$msg, fixed = TRUE)
  expect_identical(equalize(matrix(c(-0.5, 255.4), 1)), matrix(c(0, 128), 1))
})

test_that("the registered routine rejects arguments of the wrong type", {
  expect_error(.C("equalize", 1:4, 2L, 2L, double(4), PACKAGE = "vorn"), "type")
  expect_error(.C("equalize", c(1, 2), 2, 1L, double(2), PACKAGE = "vorn"), "type")
})
