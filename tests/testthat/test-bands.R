test_that("band stacks are processed band by band into an array of the same dim", {
  set.seed(3)
  stack <- array(sample(0:255, 4 * 5 * 3, replace = TRUE), c(4, 5, 3),
                 dimnames = list(NULL, letters[1:5], c("r", "g", "b")))
  out <- equalize(stack)
  expect_identical(dim(out), dim(stack))
  expect_identical(dimnames(out), dimnames(stack))
  for (b in 1:3) {
    band <- stack[, , b]
    expect_identical(unname(out[, , b]), unname(equalize(band)))
  }
})

test_that("per-band results that are not images come back one per band", {
  stack <- array(1:24, c(2, 4, 3))
  expect_identical(vorn:::map_bands(stack, sum), c(sum(1:8), sum(9:16), sum(17:24)))
  expect_identical(vorn:::map_bands(stack, range), list(c(1L, 8L), c(9L, 16L), c(17L, 24L)))
})
