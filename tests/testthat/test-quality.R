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

test_that("quality_index is the index of R's matrices, to the bit, on non-square images", {
  for (case in list(list(rows = 23, cols = 14, B = 4), list(rows = 9, cols = 31, B = 8),
                    list(rows = 12, cols = 13, B = 2))) {
    p <- pair(case$rows, case$cols, case$B)
    label <- sprintf("%d x %d, window %d", case$rows, case$cols, case$B)
    want <- quality_in_r(p$a, p$b, case$B)
    expect_identical(quality_index(p$a, p$b, case$B), want, label = label)
    # The transposed images hold the same windows, summed in another order.
    expect_identical(quality_index(t(p$a), t(p$b), case$B), quality_in_r(t(p$a), t(p$b), case$B),
                     label = label)
    expect_equal(quality_index(t(p$a), t(p$b), case$B), want, tolerance = 1e-13, label = label)
    # The other reading of the extents takes other pixels into the windows.
    expect_false(isTRUE(all.equal(quality_raw(p$a, p$b, case$cols, case$rows, case$B), want)),
                 label = label)
  }
})

test_that("identical images give 1, and the last row and column have no influence", {
  p <- pair(20, 15, 3)
  expect_equal(quality_index(p$a, p$a), 1, tolerance = 1e-14)
  want <- quality_index(p$a, p$b, 5)
  a <- p$a
  b <- p$b
  a[20, ] <- 1e6
  b[, 15] <- -3
  expect_identical(quality_index(a, b, 5), want)
  a[19, 14] <- 0
  expect_false(identical(quality_index(a, b, 5), want))
})

test_that("constant or zero-mean windows and a window of 1 give NaN", {
  flat <- matrix(3, 6, 7)
  expect_identical(quality_index(flat, flat, 2), NaN)
  zero <- matrix(0, 6, 7)
  expect_identical(quality_index(zero, zero, 3), NaN)
  # One constant patch shared by both images is enough.
  p <- pair(12, 12, 5)
  p$a[3:8, 3:8] <- 10
  p$b[3:8, 3:8] <- 20
  expect_identical(quality_index(p$a, p$b, 4), NaN)
  # Only one image constant: the local index is 0, the mean finite.
  expect_identical(quality_index(matrix(3, 6, 7), pair(6, 7, 1)$a, 2), 0)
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
    list(call = quote(quality_index(a, t(a))), msg = "`a` and `b` must have the same dimensions, not 5 x 6 and 6 x 5."),
    list(call = quote(quality_index(a, as.vector(a))), msg = "`b` must be a numeric matrix"),
    list(call = quote(quality_index("a", a)), msg = "`a` must be a numeric matrix"),
    list(call = quote(quality_index(a, replace(a, 3, NA))), msg = "`b` must not contain NA"),
    list(call = quote(quality_index(a, a, 5)), msg = "`window` must be a whole number from 2 to 4 (one less than the smaller image dimension), not 5."),
    list(call = quote(quality_index(a, a, 1)), msg = "not 1."),
    list(call = quote(quality_index(a, a, 2.5)), msg = "not 2.5."),
    list(call = quote(quality_index(a, a, NA)), msg = "`window` must be a whole number"),
    list(call = quote(quality_index(a, a, c(2, 3))), msg = "not a double vector of length 2."),
    list(call = quote(quality_index(matrix(1, 2, 9), matrix(1, 2, 9), 2)), msg = "at least 3 rows and 3 columns")
  )
  for (case in cases) expect_error(eval(case$call), case$msg, fixed = TRUE)
  expect_type(quality_index(a, a, 2L), "double")
  expect_type(quality_index(matrix(1:30, 5), a, 3), "double")
})
