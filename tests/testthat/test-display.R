test_that("show_image draws matrices and band stacks and returns the image", {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, 200, 200)
  on.exit(grDevices::dev.off())
  expect_identical(withVisible(show_image(volcano))$visible, FALSE)
  expect_identical(show_image(volcano), volcano)
  stack <- array(runif(60), c(4, 5, 3))
  expect_identical(show_image(stack, main = "colour"), stack)
  expect_identical(show_image(stack, bands = 2), stack)
  expect_identical(show_image(matrix(5, 3, 3)), matrix(5, 3, 3))   # flat image
})

test_that("show_image rejects what it cannot draw", {
  cases <- list(
    list(args = list(img = "a"), msg = "`img` must be a numeric matrix or a [row, column, band] array"),
    list(args = list(img = array(1, c(2, 2, 2, 2))), msg = "`img` must be a numeric matrix"),
    list(args = list(img = array(1, c(2, 2, 3)), bands = 1:2), msg = "`bands` must name 1 or 3"),
    list(args = list(img = array(1, c(2, 2, 3)), bands = c(1, 2, 4)), msg = "`bands` must name 1 or 3"),
    list(args = list(img = volcano, limits = c(5, 1)), msg = "`limits` must be two increasing")
  )
  for (case in cases) expect_error(do.call(show_image, case$args), case$msg, fixed = TRUE)
})
