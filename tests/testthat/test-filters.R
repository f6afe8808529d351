# The median filter as its steps read (1-based), for small images: every
# full window gathered row by row, sorted by the quicksort's own steps, the
# value at 0-based position (w^2 + 1) / 2 taken; 1 elsewhere.
quicksort_steps <- function(v, left, right) {
  while (left < right) {
    mid <- (left + right) %/% 2
    v[c(left, mid)] <- v[c(mid, left)]
    pivot <- v[left]
    last <- left
    for (k in seq_len(right - left) + left) {
      if (isTRUE(v[k] < pivot)) {
        last <- last + 1
        v[c(last, k)] <- v[c(k, last)]
      }
    }
    v[c(left, last)] <- v[c(last, left)]
    v <- quicksort_steps(v, left, last - 1)
    left <- last + 1
  }
  v
}

median_steps <- function(img, w) {
  h <- (w - 1) %/% 2
  out <- matrix(1, nrow(img), ncol(img))
  for (c in seq_len(ncol(img))) for (r in seq_len(nrow(img))) {
    if (c <= h || r <= h || c + h > ncol(img) || r + h > nrow(img)) next
    window <- as.vector(t(img[(r - h):(r + h), (c - h):(c + h)]))  # row by row
    out[r, c] <- quicksort_steps(window, 1, w * w)[(w * w + 1) %/% 2 + 1]
  }
  out
}

# identical() to the bit: -0 and 0 differ.
expect_bits <- function(object, expected) {
  expect_true(identical(object, expected, num.eq = FALSE))
}

median_raw <- function(img, w, res = double(length(img))) {
  .C("median", as.double(img), ncol(img), nrow(img), as.integer(w), res = res,
     NAOK = TRUE, PACKAGE = "vorn")$res
}

window3_raw <- function(routine, img, res = double(length(img)), x = ncol(img), y = nrow(img)) {
  .C(routine, as.double(img), as.integer(x), as.integer(y), res = res, NAOK = TRUE,
     PACKAGE = "vorn")$res
}

test_that("median_filter takes the sixth smallest of nine and sets the border to 1", {
  set.seed(3)
  for (i in 1:5) {
    img <- matrix(sample(9), 3)
    expect_identical(median_filter(img), matrix(c(1, 1, 1, 1, 6, 1, 1, 1, 1), 3))
  }
  img <- matrix(c(1:12, 13:1) * 1.5, 5)
  out <- median_filter(img, 5)
  expect_identical(out[-3, ], matrix(1, 4, 5))
  expect_identical(out[3, ], c(1, 1, sort(as.vector(img))[14], 1, 1))
})

test_that("median_filter follows the package's sort on ties, signed zeros and infinities", {
  set.seed(7)
  pool <- c(-0, 0, 0, 1, -Inf, Inf, 2.5, 2.5)
  negative_zeros <- 0
  for (size in c(3, 5)) {
    for (i in 1:4) {
      img <- matrix(sample(pool, 8 * 7, replace = TRUE), 8, 7)
      out <- median_filter(img, size)
      expect_bits(out, median_steps(img, size))
      negative_zeros <- negative_zeros + sum(1 / out == -Inf)
    }
  }
  expect_gt(negative_zeros, 0)
  # NaN reaches the native filter only through .C() itself.
  img <- matrix(sample(c(NaN, -0, 0, 1, 2), 36, replace = TRUE), 6)
  expect_bits(matrix(median_raw(img, 3), 6), median_steps(img, 3))
})

test_that("median_filter keeps shape and names, and small images are all border", {
  img <- matrix(c(5, 2, 8, 1, 9, 3), 2, dimnames = list(c("a", "b"), c("u", "v", "w")))
  expect_identical(median_filter(img), matrix(1, 2, 3, dimnames = dimnames(img)))
  expect_identical(median_filter(matrix(1:100, 10), 11), matrix(1, 10, 10))
  expect_identical(median_filter(matrix(0, 0, 4)), matrix(0, 0, 4))
  big <- matrix(as.double(1:(40 * 30) %% 17), 40, 30)
  expect_identical(median_filter(big, 7), median_steps(big, 7))
})

test_that("median_filter rejects sizes without a centre and images it cannot filter", {
  cases <- list(
    list(size = 4, msg = "`size` must be an odd whole number of at least 3, not 4."),
    list(size = 1, msg = "not 1."),
    list(size = -3, msg = "not -3."),
    list(size = 3.5, msg = "not 3.5."),
    list(size = NA_real_, msg = "not NA."),
    list(size = Inf, msg = "not Inf."),
    list(size = "3", msg = "not a character vector of length 1."),
    list(size = c(3, 5), msg = "not a double vector of length 2."),
    list(size = NULL, msg = "not NULL.")
  )
  for (case in cases) {
    expect_error(median_filter(volcano, case$size), case$msg, fixed = TRUE)
  }
  expect_error(median_filter(1:9), "`img` must be a numeric matrix", fixed = TRUE)
  expect_error(median_filter(matrix(c(1, NA), 1)), "must not contain NA", fixed = TRUE)
  expect_identical(median_filter(volcano, 3L), median_filter(volcano, 3))
})

test_that("the native median refuses windows without a centre and leaves the result", {
  for (w in c(0L, 1L, 2L, 4L, -5L)) {
    lines <- capture_console(res <- median_raw(matrix(1:25, 5), w, res = rep(7, 25)))
    expect_identical(res, rep(7, 25))
    expect_identical(lines, "in medianFilter::median(): the window size must be odd and at least 3")
  }
})

test_that("the window filters follow the 3 x 3 cases", {
  img <- matrix(c(4, 9, 2, 7, 100, 1, 3, 8, 6), 3)  # index 5 holds 100
  # The mean writes index 5 only; min and max clear the other eight cells.
  expect_identical(window3_raw("meanfilter", img, res = rep(-1, 9)),
                   c(-1, -1, -1, -1, Reduce(`+`, c(4, 7, 3, 9, 8, 2, 1, 6, 100), 0) / 9, -1, -1, -1, -1))
  expect_identical(window3_raw("minfilter", img, res = rep(-1, 9)), c(0, 0, 0, 0, 1, 0, 0, 0, 0))
  expect_identical(window3_raw("maxfilter", img, res = rep(-1, 9)), c(0, 0, 0, 0, 9, 0, 0, 0, 0))

  spot <- matrix(1, 5, 5)
  spot[3, 3] <- 0
  want <- matrix(0, 5, 5)
  want[3, 3] <- 1
  expect_identical(min_filter(spot), want)

  flat <- max_filter(matrix(0, 5, 5))
  expect_identical(flat[2:4, 2:4], matrix(2.2250738585072014e-308, 3, 3))
  expect_identical(flat[c(1, 5), ], matrix(0, 2, 5))
  expect_identical(max_filter(matrix(-3, 4, 4))[2:3, 2:3], matrix(2.2250738585072014e-308, 2, 2))
  expect_identical(min_filter(matrix(Inf, 3, 3))[2, 2], .Machine$double.xmax)
})

test_that("the window filters give a frame of zeros and nothing else on thin images", {
  set.seed(2)
  for (dims in list(c(2, 6), c(6, 2), c(1, 1), c(1, 9))) {
    img <- matrix(runif(prod(dims)), dims[1], dims[2])
    for (f in list(mean_filter, min_filter, max_filter, laplacian, sobel)) {
      expect_identical(f(img), matrix(0, dims[1], dims[2]))
    }
  }
  # Thin images: the mean writes nothing at all; min and max clear every cell.
  for (routine in c("minfilter", "maxfilter", "laplacian", "sobel_v", "sobel_h")) {
    expect_identical(window3_raw(routine, 1:6, res = rep(7, 6), x = 2, y = 3), rep(0, 6))
  }
  expect_identical(window3_raw("meanfilter", 1:6, res = rep(7, 6), x = 2, y = 3), rep(7, 6))
  expect_identical(window3_raw("meanfilter", 1:6, res = rep(7, 6), x = 3, y = 2), rep(7, 6))
})

test_that("the operators clear their own frame on images that are not square", {
  # 4 rows, 7 columns, result buffer full of 7s: the frame of the matrix is
  # 0, every interior pixel computed.
  img <- matrix(as.double(1:28), 4, 7)
  for (routine in c("minfilter", "maxfilter", "laplacian", "sobel_v", "sobel_h")) {
    out <- matrix(window3_raw(routine, img, res = rep(7, 28)), 4, 7)
    expect_identical(out[c(1, 4), ], matrix(0, 2, 7), label = routine)
    expect_identical(out[, c(1, 7)], matrix(0, 4, 2), label = routine)
  }
  expect_identical(min_filter(img)[2:3, 2:6], img[2:3, 2:6] - 5)
  expect_identical(max_filter(img)[2:3, 2:6], img[2:3, 2:6] + 5)
})

test_that("the edge operators give the responses of their kernels", {
  expect_identical(laplacian(matrix(1, 6, 5)), matrix(0, 6, 5))
  expect_identical(sobel(matrix(1, 6, 5), "vertical"), matrix(0, 6, 5))
  expect_identical(sobel(matrix(1, 6, 5), "horizontal"), matrix(0, 6, 5))

  by_column <- matrix(rep(0:5, each = 6), 6)  # value = column index
  by_row <- t(by_column)
  inner <- function(m) m[2:5, 2:5]
  expect_identical(inner(sobel(by_column, "horizontal")), matrix(8, 4, 4))
  expect_identical(inner(sobel(by_column, "vertical")), matrix(0, 4, 4))
  expect_identical(inner(laplacian(by_column)), matrix(0, 4, 4))
  expect_identical(inner(sobel(by_row, "vertical")), matrix(8, 4, 4))
  expect_identical(inner(sobel(by_row, "horizontal")), matrix(0, 4, 4))

  spot <- matrix(0, 7, 7)
  spot[4, 4] <- 1
  want <- matrix(0, 7, 7)
  want[4, 4] <- -4
  want[cbind(c(3, 5, 4, 4), c(4, 4, 3, 5))] <- 1
  expect_identical(laplacian(spot), want)
  sv <- sobel(spot)
  expect_identical(sv[5, 4], -2)  # below the spot
  expect_identical(sv[3, 4], 2)   # above it
  expect_identical(sv[4, ], rep(0, 7))
  expect_identical(sobel(spot, "horizontal"), t(sv))
})

test_that("the 3 x 3 wrappers keep shape and names and check their input", {
  img <- matrix(as.double(1:20), 4, dimnames = list(letters[1:4], LETTERS[1:5]))
  for (f in list(mean_filter, min_filter, max_filter, laplacian, sobel)) {
    out <- f(img)
    expect_identical(dim(out), dim(img))
    expect_identical(dimnames(out), dimnames(img))
    expect_error(f(as.vector(img)), "`img` must be a numeric matrix", fixed = TRUE)
    expect_error(f(matrix(c(1, NaN, 2, 3), 2)), "must not contain NA", fixed = TRUE)
  }
  expect_identical(mean_filter(matrix(3L, 3, 3))[2, 2], 3)
  expect_identical(max_filter(matrix(c(rep(1, 4), Inf, rep(1, 4)), 3))[2, 2], 1)
  expect_error(sobel(img, "diagonal"), '`direction` must be "vertical" or "horizontal", not "diagonal".',
               fixed = TRUE)
  expect_error(sobel(img, 1), "not a double vector", fixed = TRUE)
  expect_identical(sobel(img, "h"), sobel(img, "horizontal"))
})

test_that("the registered filters reject arguments of the wrong type", {
  expect_error(.C("median", 1:9, 3L, 3L, 3L, double(9), PACKAGE = "vorn"), "type")
  expect_error(.C("median", as.double(1:9), 3L, 3L, 3, double(9), PACKAGE = "vorn"), "type")
  expect_error(.C("sobel_v", as.double(1:9), 3, 3L, double(9), PACKAGE = "vorn"), "type")
})

test_that("the R functions give the entry points' results to the bit, band by band", {
  set.seed(5)
  pool <- c(-0, 0, 0, 1, 1, -Inf, Inf, 2.5, -7.25, 1e300)
  images <- list(
    ties = matrix(sample(pool, 9 * 8, replace = TRUE), 9, 8),
    levels = matrix(sample(0:255, 40 * 36, replace = TRUE), 40, 36),  # integer input
    continuous = matrix(runif(48 * 44), 48, 44),
    one = matrix(-0, 1, 1),
    thin = matrix(c(-0, 3, Inf, 0, 2), 1, 5),
    empty = matrix(0, 0, 4)
  )
  raw_routines <- list(mean_filter = "meanfilter", min_filter = "minfilter",
                       max_filter = "maxfilter", laplacian = "laplacian",
                       sobel_v = "sobel_v", sobel_h = "sobel_h")
  through_r <- list(mean_filter = mean_filter, min_filter = min_filter, max_filter = max_filter,
                    laplacian = laplacian, sobel_v = function(m) sobel(m, "vertical"),
                    sobel_h = function(m) sobel(m, "horizontal"))
  band <- function(stack, b) matrix(stack[, , b], dim(stack)[1], dim(stack)[2])
  for (kind in names(images)) {
    img <- images[[kind]]
    stack <- array(c(img, rev(img), img * 2L), c(dim(img), 3))
    for (op in names(raw_routines)) {
      want <- array(window3_raw(raw_routines[[op]], img), dim(img))
      expect_bits(through_r[[op]](img), want)
      got <- through_r[[op]](stack)
      for (b in 1:3) {
        expect_bits(band(got, b), array(window3_raw(raw_routines[[op]], band(stack, b)), dim(img)))
      }
    }
    for (size in c(3, 5, 7, 21)) {
      expect_bits(median_filter(img, size), array(median_raw(img, size), dim(img)))
      got <- median_filter(stack, size)
      for (b in 1:3) expect_bits(band(got, b), array(median_raw(band(stack, b), size), dim(img)))
    }
  }
})

test_that("every filter refuses NA and NaN wherever they lie, naming itself", {
  filters <- list(median_filter = function(m) median_filter(m, 3), mean_filter = mean_filter,
                  min_filter = min_filter, max_filter = max_filter, laplacian = laplacian,
                  sobel = sobel)
  # Corners and edges take part in few windows or none (the Laplacian never
  # reads a corner); thin images have no window at all.
  holes <- list(list(dim = c(6, 5), at = 1), list(dim = c(6, 5), at = 30),
                list(dim = c(6, 5), at = 4), list(dim = c(6, 5), at = 15),
                list(dim = c(2, 7), at = 14), list(dim = c(7, 1), at = 3))
  for (fn in names(filters)) {
    for (hole in holes) {
      for (missing in list(NaN, NA_real_, NA_integer_)) {
        img <- array(if (is.integer(missing)) 1L else 1, hole$dim)
        img[hole$at] <- missing
        expect_error(filters[[fn]](img), sprintf("%s(): `img` must not contain NA or NaN.", fn),
                     fixed = TRUE)
      }
    }
    stack <- array(1, c(5, 5, 3))
    stack[2, 2, 3] <- NaN
    expect_error(filters[[fn]](stack), "must not contain NA or NaN", fixed = TRUE)
    expect_error(filters[[fn]](matrix(TRUE, 3, 3)), sprintf("%s(): `img` must be a numeric", fn),
                 fixed = TRUE)
  }
})

test_that("band stacks report their progress band by band", {
  stack <- array(as.double(1:(6 * 5 * 4)), c(6, 5, 4))
  seen <- integer()
  record <- function(done) seen <<- c(seen, done)
  out <- .Call(vorn:::C_vorn_median_filter, stack, 3L, record)
  expect_identical(seen, 1:4)
  expect_identical(out, median_filter(stack))
  seen <- integer()
  .Call(vorn:::C_vorn_window_filter, stack, "sobel_h", record)
  expect_identical(seen, 1:4)
  # Outside interactive sessions there is no bar to drive.
  expect_null(vorn:::with_band_progress(array(0, c(2000, 2000, 6)), identity))
})

test_that("a long median stops promptly at an interrupt and R carries on", {
  skip_on_os("windows")
  set.seed(9)
  img <- matrix(runif(600 * 600), 600)
  job <- parallel::mcparallel({
    caught <- tryCatch({
      median_filter(img, 101)
      "finished"
    }, interrupt = function(e) "interrupted")
    list(caught = caught, after = median_filter(matrix(1:9, 3)))
  })
  Sys.sleep(1.5)  # well into the filter, which takes many seconds
  signalled <- Sys.time()
  tools::pskill(job$pid, tools::SIGINT)
  res <- parallel::mccollect(job, wait = FALSE, timeout = 20)[[1]]
  waited <- as.double(Sys.time() - signalled, units = "secs")
  expect_identical(res$caught, "interrupted")
  expect_identical(res$after, median_filter(matrix(1:9, 3)))
  expect_lt(waited, 5)
})
