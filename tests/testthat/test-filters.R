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
expect_bits <- function(object, expected, label = NULL) {
  expect_true(identical(object, expected, num.eq = FALSE), label = label)
}

median_raw <- function(img, w, res = double(length(img))) {
  .C("median", as.double(img), ncol(img), nrow(img), as.integer(w), res = res,
     NAOK = TRUE, PACKAGE = "vorn")$res
}

window3_raw <- function(routine, img, res = double(length(img)), x = ncol(img), y = nrow(img)) {
  .C(routine, as.double(img), as.integer(x), as.integer(y), res = res, NAOK = TRUE,
     PACKAGE = "vorn")$res
}

# The native frame of each R function, and the .C() routine it stands for.
native_forms <- list(
  median_filter = list(r = function(m) median_filter(m, 3, rank = "upper", border = "frame", value = 1),
                       raw = function(m) median_raw(m, 3)),
  median_5 = list(r = function(m) median_filter(m, 5, rank = "upper", border = "frame", value = 1),
                  raw = function(m) median_raw(m, 5)),
  mean_filter = list(r = function(m) mean_filter(m, border = "frame"),
                     raw = function(m) window3_raw("meanfilter", m)),
  min_filter = list(r = function(m) min_filter(m, centre = FALSE, border = "frame"),
                    raw = function(m) window3_raw("minfilter", m)),
  max_filter = list(r = function(m) max_filter(m, centre = FALSE, border = "frame"),
                    raw = function(m) window3_raw("maxfilter", m)),
  laplacian = list(r = function(m) laplacian(m, border = "frame"),
                   raw = function(m) window3_raw("laplacian", m)),
  sobel_v = list(r = function(m) sobel(m, "vertical", border = "frame"),
                 raw = function(m) window3_raw("sobel_v", m)),
  sobel_h = list(r = function(m) sobel(m, "horizontal", border = "frame"),
                 raw = function(m) window3_raw("sobel_h", m)),
  smooth5 = list(r = function(m) smooth5(m, border = "frame"),
                 raw = function(m) window3_raw("smooth5", m))
)

test_that("one argument combination of each R function gives its .C() routine's result to the bit", {
  set.seed(5)
  pool <- c(-0, 0, 0, 1, 1, -Inf, Inf, 2.5, -7.25, 1e300)
  images <- list(
    ties = matrix(sample(pool, 9 * 8, replace = TRUE), 9, 8),
    levels = matrix(sample(1:255, 40 * 36, replace = TRUE), 40, 36),  # integer input
    continuous = matrix(runif(48 * 44), 48, 44),
    one = matrix(-0, 1, 1),
    thin = matrix(c(-0, 3, Inf, 0, 2), 1, 5),
    empty = matrix(0, 0, 4)
  )
  # The native extrema start from a floor and a ceiling and take the first of
  # -0 and 0: on signed zeros, infinities and negative values they differ
  # from the exact ones by design.
  exact_only <- c("min_filter", "max_filter")
  band <- function(stack, b) matrix(stack[, , b], dim(stack)[1], dim(stack)[2])
  for (kind in names(images)) {
    img <- images[[kind]]
    stack <- array(c(img, rev(img), img * 2L), c(dim(img), 3))
    for (op in names(native_forms)) {
      if (op %in% exact_only && kind == "ties") next
      form <- native_forms[[op]]
      label <- paste(op, kind)
      expect_bits(form$r(img), array(form$raw(img), dim(img)), label = label)
      got <- form$r(stack)
      for (b in 1:3) {
        expect_bits(band(got, b), array(form$raw(band(stack, b)), dim(img)), label = label)
      }
    }
  }
  # Wider medians too, and the sort's own ties, signed zeros and infinities.
  for (size in c(7, 21)) {
    img <- images$continuous
    expect_bits(median_filter(img, size, rank = "upper", border = "frame", value = 1),
                array(median_raw(img, size), dim(img)))
  }
  set.seed(7)
  for (size in c(3, 5)) for (i in 1:3) {
    img <- matrix(sample(c(-0, 0, 0, 1, -Inf, Inf, 2.5, 2.5), 8 * 7, replace = TRUE), 8, 7)
    expect_bits(median_filter(img, size, rank = "upper", border = "frame", value = 1), median_steps(img, size))
  }
})

# img padded by h cells on every side as `mode` says, written independently
# of the native padding.
pad_r <- function(img, h, mode, value = 0) {
  n <- nrow(img)
  p <- ncol(img)
  source <- function(k, n) {
    if (mode == "replicate") return(pmin(pmax(k, 1), n))
    m <- (k - 1) %% (2 * n)
    ifelse(m < n, m + 1, 2 * n - m)
  }
  if (mode %in% c("replicate", "reflect")) {
    return(img[source((1 - h):(n + h), n), source((1 - h):(p + h), p), drop = FALSE])
  }
  out <- matrix(if (mode == "na") NA_real_ else value, n + 2 * h, p + 2 * h)
  out[h + seq_len(n), h + seq_len(p)] <- img
  out
}
crop <- function(m, h) m[h + seq_len(nrow(m) - 2 * h), h + seq_len(ncol(m) - 2 * h), drop = FALSE]

test_that("every border mode is the frame of the image padded by that mode", {
  set.seed(11)
  # One row: every window reaches past the edge, and wide halos reflect again.
  images <- list(wide = matrix(sample(c(runif(20, -5, 5), NA, -Inf, 3, 3)), 4, 6),
                 thin = matrix(c(2, -1, NA, 4, 0), 1))
  ops <- list(
    list(f = function(m, ...) median_filter(m, 3, ...), h = 1),
    list(f = function(m, ...) median_filter(m, 5, na.rm = TRUE, ...), h = 2),
    list(f = function(m, ...) median_filter(m, 9, na.rm = TRUE, ...), h = 4),  # wider than the image
    list(f = function(m, ...) mean_filter(m, 3, ...), h = 1),
    list(f = function(m, ...) mean_filter(m, 3, centre = FALSE, na.rm = TRUE, ...), h = 1),
    list(f = function(m, ...) min_filter(m, 7, na.rm = TRUE, ...), h = 3),
    list(f = function(m, ...) max_filter(m, 5, centre = FALSE, ...), h = 2),
    list(f = function(m, ...) max_filter(m, 1, ...), h = 0),
    list(f = function(m, ...) laplacian(m, ...), h = 1),
    list(f = function(m, ...) sobel(m, "vertical", ...), h = 1),
    list(f = function(m, ...) sobel(m, "horizontal", ...), h = 1),
    list(f = function(m, ...) smooth5(m, ...), h = 2)
  )
  for (kind in names(images)) for (k in seq_along(ops)) {
    img <- images[[kind]]
    op <- ops[[k]]
    for (mode in c("replicate", "reflect", "constant", "na")) {
      got <- op$f(img, border = mode, value = -2.5)
      want <- crop(op$f(pad_r(img, op$h, mode, -2.5), border = "frame", value = 99), op$h)
      expect_bits(got, want, label = sprintf("operator %d, %s, %s", k, mode, kind))
    }
  }
  img <- images$wide
  # The large-window mean sums in blocks aligned to the band: padding
  # shifts them, so its sums round in another order.
  got <- mean_filter(img, 7, border = "reflect", na.rm = TRUE)
  expect_equal(got, crop(mean_filter(pad_r(img, 3, "reflect"), 7, border = "frame", na.rm = TRUE), 3))
  # The frame itself: `value` wherever the window does not fit, so a band
  # no more than size - 1 rows high is all frame.
  expect_identical(max_filter(img, 5, border = "frame", value = -1), matrix(-1, 4, 6))
  out <- median_filter(matrix(runif(49), 7), 5, border = "frame", value = NA)
  frame <- matrix(TRUE, 7, 7)
  frame[3:5, 3:5] <- FALSE
  expect_identical(is.na(out), frame)
})

test_that("the 3 x 3 mean's interior is the native mean filter's in every border mode", {
  set.seed(17)
  # Magnitudes far apart, so that any other order of the sums shows in the bits.
  img <- matrix(sample(c(1e16, -1e16, 1, 0.1, -3.7, 2^-30, 1e-300), 30 * 25, replace = TRUE), 30, 25)
  want <- crop(matrix(window3_raw("meanfilter", img), dim(img)), 1)
  for (mode in c("replicate", "reflect", "constant", "na")) {
    expect_bits(crop(mean_filter(img, border = mode, value = 7), 1), want, label = mode)
  }
  # The fixture tells sum orders apart: column by column gives other bits.
  by_column <- function(i, j) Reduce(`+`, as.vector(img[(i - 1):(i + 1), (j - 1):(j + 1)]), 0) / 9
  expect_false(identical(outer(2:29, 2:24, Vectorize(by_column)), want))
})

# Every window of the padded image, the statistic taken in R.
window_ref <- function(img, size, stat, centre = TRUE, na.rm = FALSE, border = "replicate") {
  h <- (size - 1) %/% 2
  p <- pad_r(img, h, border)
  out <- matrix(NA_real_, nrow(img), ncol(img))
  for (j in seq_len(ncol(img))) for (i in seq_len(nrow(img))) {
    w <- as.vector(t(p[i:(i + 2 * h), j:(j + 2 * h)]))  # row by row
    if (!centre) w <- w[-(2 * h * (h + 1) + 1)]
    present <- w[!is.na(w)]
    out[i, j] <- if (!na.rm && anyNA(w)) {
      w[is.na(w)][1]
    } else if (!length(present)) {
      NA
    } else {
      switch(stat, mean = mean(present), min = min(present), max = max(present),
             median_upper = {
               m <- length(present)
               quicksort_steps(present, 1, m)[min((m + 1) %/% 2, m - 1) + 1]
             },
             median = {
               # -0 before 0; an even count's two middle values averaged by mean().
               m <- length(present)
               sorted <- present[order(present, 1 / present > 0)]
               if (m %% 2 == 1) sorted[(m + 1) / 2] else mean(sorted[m / 2 + 0:1])
             })
    }
  }
  out
}

test_that("windows of any odd size with and without NA follow their definitions", {
  set.seed(13)
  img <- matrix(sample(c(round(runif(48, -9, 9), 1), -0, -0, 0, 0, rep(NA, 8), NaN, Inf, -Inf)), 9, 7)
  ours <- list(mean = mean_filter, min = min_filter, max = max_filter)
  for (size in c(1, 3, 5, 9)) for (centre in c(TRUE, FALSE)) for (na.rm in c(FALSE, TRUE)) {
    if (!centre && size == 1) next
    for (border in c("replicate", "na")) {
      for (stat in names(ours)) {
        label <- sprintf("%s size %d centre %s na.rm %s %s", stat, size, centre, na.rm, border)
        got <- ours[[stat]](img, size, centre = centre, na.rm = na.rm, border = border)
        want <- window_ref(img, size, stat, centre, na.rm, border)
        expect_identical(is.na(got), is.na(want), label = label)
        expect_equal(got, want, tolerance = 1e-14, label = label)
      }
      if (centre && size > 1) for (rank in c("median", "upper")) {
        label <- sprintf("median size %d na.rm %s %s rank %s", size, na.rm, border, rank)
        # The median gives the window's own first NA or NaN: R's NA stays NA.
        stat <- if (rank == "median") "median" else "median_upper"
        expect_bits(median_filter(img, size, na.rm = na.rm, border = border, rank = rank),
                    window_ref(img, size, stat, TRUE, na.rm, border), label = label)
      }
    }
  }
  # A window with nothing present: the mean has no count to divide by, the
  # others give the window's own missing value, so R's NA stays NA.
  holes <- matrix(NA_real_, 3, 3)
  empty <- list(list(mean_filter, NaN), list(min_filter, NA_real_), list(max_filter, NA_real_),
                list(median_filter, NA_real_))
  for (case in empty) {
    expect_identical(case[[1]](holes, 3, na.rm = TRUE), matrix(case[[2]], 3, 3))
  }
})

test_that("the median is stats::median() of each window", {
  set.seed(17)
  img <- matrix(round(rnorm(14 * 12), 2), 14, 12)
  img[sample(length(img), 30)] <- NA
  p <- pad_r(img, 2, "reflect")
  got <- median_filter(img, 5, border = "reflect", na.rm = TRUE)
  want <- outer(seq_len(14), seq_len(12), Vectorize(function(i, j) {
    stats::median(p[i:(i + 4), j:(j + 4)], na.rm = TRUE)
  }))
  expect_identical(got, want)
  # Four bright pixels of nine: the middle is dark, the place above it bright.
  four <- matrix(0, 3, 3)
  four[c(1, 3, 7, 9)] <- 1
  expect_identical(median_filter(four, border = "frame")[2, 2], 0)
  expect_identical(median_filter(four, rank = "upper", border = "frame")[2, 2], 1)
})

test_that("minimum and maximum are erosion and dilation, exact at the extremes", {
  spot <- matrix(1, 5, 5)
  spot[3, 3] <- 0
  eroded <- matrix(1, 5, 5)
  eroded[2:4, 2:4] <- 0
  expect_identical(min_filter(spot), eroded)
  expect_identical(max_filter(1 - spot), 1 - eroded)
  # Without the centre, the spot's eight neighbours decide it.
  expect_identical(min_filter(spot, centre = FALSE), eroded + (row(eroded) == 3 & col(eroded) == 3))
  cases <- list(
    list(img = matrix(-3, 4, 4), f = max_filter, want = matrix(-3, 4, 4)),
    list(img = matrix(0, 3, 3), f = max_filter, want = matrix(0, 3, 3)),
    list(img = matrix(Inf, 3, 3), f = min_filter, want = matrix(Inf, 3, 3)),
    list(img = matrix(-Inf, 3, 3), f = max_filter, want = matrix(-Inf, 3, 3)),
    list(img = matrix(c(0, -0, 0, 0), 2), f = min_filter, want = matrix(-0, 2, 2)),
    list(img = matrix(c(-0, 0, -0, -0), 2), f = max_filter, want = matrix(0, 2, 2))
  )
  for (case in cases) expect_bits(case$f(case$img), case$want)
  # The native routines' floor and ceiling, which the R functions leave out.
  expect_identical(window3_raw("maxfilter", matrix(-3, 4, 4))[6], 2.2250738585072014e-308)
  expect_identical(window3_raw("minfilter", matrix(Inf, 3, 3))[5], .Machine$double.xmax)
})

test_that("the kernels spread NA to the pixels that read it, and no further", {
  weights <- list(
    laplacian = list(f = laplacian, w = matrix(c(0, 1, 0, 1, -4, 1, 0, 1, 0), 3),
                     f_border = function(m, b) laplacian(m, border = b)),
    sobel_v = list(f = function(m) sobel(m, "vertical"), w = rbind(-c(1, 2, 1), 0, c(1, 2, 1)),
                   f_border = function(m, b) sobel(m, "vertical", border = b)),
    sobel_h = list(f = function(m) sobel(m, "horizontal"), w = cbind(-c(1, 2, 1), 0, c(1, 2, 1)),
                   f_border = function(m, b) sobel(m, "horizontal", border = b)),
    smooth5 = list(f = smooth5, w = matrix(c(1, 4, 0, 4, 1, 4, 16, 24, 16, 4, 0, 24, 36, 24, 0,
                                             4, 16, 24, 16, 4, 1, 4, 0, 4, 1), 5),
                   f_border = function(m, b) smooth5(m, border = b))
  )
  for (name in names(weights)) {
    k <- weights[[name]]
    h <- (nrow(k$w) - 1) / 2
    img <- matrix(1, 9, 9)
    img[5, 5] <- NA
    want <- matrix(FALSE, 9, 9)
    # Pixel (i, j) reads (i + dr, j + dc): the NA reaches (5 - dr, 5 - dc).
    want[5 - (-h:h), 5 - (-h:h)] <- k$w != 0
    want[5, 5] <- TRUE        # the missing pixel itself, whatever its weight
    expect_identical(is.na(k$f(img)), want, label = name)
    expect_identical(is.na(k$f(matrix(1, 6, 7))), matrix(FALSE, 6, 7), label = name)
    # NA stays NA and NaN stays NaN, in every border mode; the frame mode's
    # frame is its value.
    for (missing in c(NA, NaN)) for (border in c("replicate", "reflect", "constant", "na", "frame")) {
      img <- matrix(runif(49), 7, 7)
      img[4, 4] <- missing
      img[1, 1] <- missing
      out <- k$f_border(img, border)
      label <- paste(name, border, missing)
      expect_identical(is.nan(out[4, 4]), is.nan(missing), label = label)
      expect_true(is.na(out[4, 4]), label = label)
      # The na border's NA reaches the corner as well: which of the two the
      # sum gives is the arithmetic's, as wherever a weighted NA meets a NaN.
      if (border == "frame") {
        expect_identical(out[1, 1], 0, label = label)
      } else if (border == "na") {
        expect_true(is.na(out[1, 1]), label = label)
      } else {
        expect_identical(is.nan(out[1, 1]), is.nan(missing), label = label)
      }
    }
  }
  # With the na border, the edge is NA as far as the kernel reaches.
  out <- laplacian(matrix(1, 5, 6), border = "na")
  expect_identical(is.na(out), matrix(row(out) %in% c(1, 5) | col(out) %in% c(1, 6), 5, 6))
  expect_identical(out[2:4, 2:5], matrix(0, 3, 4))
})

test_that("on terra's elevation raster the edge operators keep no-data cells and weigh the rest", {
  skip_if_not_installed("terra")
  elev <- terra::rast(system.file("ex", "elev.tif", package = "terra"))
  m <- terra::as.matrix(elev, wide = TRUE)
  # The response of weights w with replicated edges, NA where the pixel is
  # missing or a missing neighbour has a weight other than 0.
  respond <- function(w) {
    p <- pad_r(m, 1, "replicate")
    out <- matrix(0, nrow(m), ncol(m))
    for (dr in -1:1) for (dc in -1:1) {
      weight <- w[dr + 2, dc + 2]
      if (weight != 0) out <- out + weight * p[1 + dr + seq_len(nrow(m)), 1 + dc + seq_len(ncol(m))]
    }
    out[is.na(m)] <- NA
    out
  }
  sobel_v <- rbind(-c(1, 2, 1), 0, c(1, 2, 1))
  cases <- list(list(got = sobel(elev, "vertical"), w = sobel_v),
                list(got = sobel(elev, "horizontal"), w = t(sobel_v)),
                list(got = laplacian(elev), w = matrix(c(0, 1, 0, 1, -4, 1, 0, 1, 0), 3)))
  for (case in cases) {
    got <- terra::as.matrix(case$got, wide = TRUE)
    expect_true(all(is.na(got[is.na(m)])))
    expect_equal(got, respond(case$w), tolerance = 1e-12)
  }
})

test_that("every border argument shows the one list of modes as its default", {
  fns <- list(median_filter, mean_filter, min_filter, max_filter, laplacian, sobel, smooth5)
  for (f in fns) expect_identical(eval(formals(f)$border), vorn:::border_modes)
  # The help pages show the choices, and the median's rule for na.rm with
  # rank = "upper" is whole; the edge operators do not mention an na.rm they
  # lack.
  db <- tools::Rd_db("vorn")
  text <- function(page) {
    lines <- capture.output(tools::Rd2txt(db[[page]], options = list(underline_titles = FALSE)))
    gsub("\\s+", " ", paste(lines, collapse = " "))
  }
  for (page in c("median_filter.Rd", "window_filters.Rd", "edge_operators.Rd", "smooth5.Rd")) {
    page_text <- text(page)
    expect_no_match(page_text, "border_modes", label = page)
    expect_match(page_text, 'border = c("replicate", "reflect", "constant", "na", "frame")', fixed = TRUE, label = page)
  }
  expect_match(text("median_filter.Rd"), "position `(m + 1) %/% 2`, or the largest if `m = 1`)", fixed = TRUE)
  for (page in c("edge_operators.Rd", "smooth5.Rd")) expect_no_match(text(page), "na.rm = TRUE", fixed = TRUE, label = page)
})

test_that("the filters keep shape and names and take integer images and stacks", {
  img <- matrix(as.double(1:20), 4, dimnames = list(letters[1:4], LETTERS[1:5]))
  filters <- list(median_filter, mean_filter, min_filter, max_filter, laplacian, sobel, smooth5)
  for (f in filters) {
    out <- f(img)
    expect_identical(dimnames(out), dimnames(img))
    expect_identical(f(matrix(as.integer(img), 4)), unname(out))
    expect_identical(f(matrix(0, 0, 3)), matrix(0, 0, 3))
    stack <- array(c(img, 2 * img), c(4, 5, 2))
    expect_identical(f(stack)[, , 2], f(2 * unname(img)))
  }
  expect_identical(median_filter(matrix(1:100, 10), 11), median_filter(matrix(1:100, 10), 11, "replicate"))
  expect_identical(max_filter(matrix(c(rep(1, 4), Inf, rep(1, 4)), 3))[2, 2], Inf)
  expect_identical(sobel(img, "h"), sobel(img, "horizontal"))
  expect_identical(mean_filter(img, border = "refl"), mean_filter(img, border = "reflect"))
})

test_that("the filters name the argument that is wrong and what they expect", {
  cases <- list(
    list(quote(median_filter(volcano, 4)), "median_filter(): `size` must be an odd whole number of at least 3, not 4."),
    list(quote(median_filter(volcano, 1)), "not 1."),
    list(quote(median_filter(volcano, -3)), "not -3."),
    list(quote(median_filter(volcano, 3.5)), "not 3.5."),
    list(quote(median_filter(volcano, NA_real_)), "not NA."),
    list(quote(median_filter(volcano, Inf)), "not Inf."),
    list(quote(median_filter(volcano, "3")), 'not "3".'),
    list(quote(median_filter(volcano, c(3, 5))), "not a double vector of length 2."),
    list(quote(median_filter(volcano, NULL)), "not NULL."),
    list(quote(median_filter(volcano, rank = "lower")),
         'median_filter(): `rank` must be "median" or "upper", not "lower".'),
    list(quote(mean_filter(volcano, 2)), "mean_filter(): `size` must be an odd whole number of at least 1, not 2."),
    list(quote(min_filter(volcano, 1, centre = FALSE)),
         "min_filter(): `size` must be an odd whole number of at least 3, not 1."),
    list(quote(max_filter(volcano, centre = NA)), "max_filter(): `centre` must be TRUE or FALSE, not NA."),
    list(quote(mean_filter(volcano, na.rm = "yes")), 'mean_filter(): `na.rm` must be TRUE or FALSE, not "yes".'),
    list(quote(median_filter(volcano, na.rm = c(TRUE, FALSE))), "median_filter(): `na.rm` must be TRUE or FALSE"),
    list(quote(median_filter(volcano, border = "wrap")),
         'median_filter(): `border` must be "replicate", "reflect", "constant", "na" or "frame", not "wrap".'),
    list(quote(laplacian(volcano, border = 1)), "laplacian(): `border` must be"),
    list(quote(sobel(volcano, "diagonal")),
         'sobel(): `direction` must be "vertical" or "horizontal", not "diagonal".'),
    list(quote(sobel(volcano, 1)), "sobel(): `direction` must be \"vertical\" or \"horizontal\", not 1."),
    list(quote(min_filter(volcano, border = "constant", value = 1:2)),
         "min_filter(): `value` must be a single number, not a"),
    list(quote(sobel(volcano, value = "0")), "sobel(): `value` must be a single number"),
    list(quote(median_filter(1:9)), "median_filter(): `img` must be a numeric matrix"),
    list(quote(mean_filter(matrix(TRUE, 3, 3))), "mean_filter(): `img` must be a numeric matrix"),
    list(quote(sobel(array(0, c(3, 3, 2, 2)))), "sobel(): `img` must be a numeric matrix"),
    # Windows so wide that the padded band cannot exist: refused before any allocation.
    list(quote(median_filter(volcano, 200001)),
         "median_filter(): the image padded for the window has more pixels than the filter can index"),
    list(quote(mean_filter(volcano, 2^31 - 1)), "mean_filter(): the padded image is too large for memory")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  expect_identical(median_filter(volcano, 3L), median_filter(volcano, 3))
  # The routines check what a direct call gives them.
  op <- vorn:::sobel_operation()
  op$border <- "wrap"
  expect_error(.Call(vorn:::C_vorn_window_apply, volcano, op, NULL),
               'sobel(): `border` "wrap" is not one of its choices', fixed = TRUE)
  op <- vorn:::median_operation()
  op$stat <- "mode"
  expect_error(.Call(vorn:::C_vorn_window_apply, volcano, op, NULL), '`stat` "mode" is not one of its choices',
               fixed = TRUE)
  expect_error(.Call(vorn:::C_vorn_window_apply, volcano, vorn:::clip_operation(), NULL),
               "clip_unit(): the operation is no window statistic or kernel", fixed = TRUE)
})

test_that("band stacks report their progress band by band", {
  stack <- array(as.double(1:(6 * 5 * 4)), c(6, 5, 4))
  seen <- integer()
  record <- function(done) seen <<- c(seen, done)
  out <- .Call(vorn:::C_vorn_window_apply, stack, vorn:::median_operation(border = "reflect"), record)
  expect_identical(seen, 1:4)
  expect_identical(out, median_filter(stack, border = "reflect"))
  seen <- integer()
  .Call(vorn:::C_vorn_window_apply, stack, vorn:::sobel_operation("horizontal"), record)
  expect_identical(seen, 1:4)
  # Outside interactive sessions there is no bar to drive.
  expect_null(vorn:::with_band_progress(array(0, c(2000, 2000, 6)), identity))
})

test_that("the native median refuses windows without a centre and leaves the result", {
  for (w in c(0L, 1L, 2L, 4L, -5L)) {
    lines <- capture_console(res <- median_raw(matrix(1:25, 5), w, res = rep(7, 25)))
    expect_identical(res, rep(7, 25))
    expect_identical(lines, "in medianFilter::median(): the window size must be odd and at least 3")
  }
})

test_that("the registered filters reject arguments of the wrong type", {
  expect_error(.C("median", 1:9, 3L, 3L, 3L, double(9), PACKAGE = "vorn"), "type")
  expect_error(.C("median", as.double(1:9), 3L, 3L, 3, double(9), PACKAGE = "vorn"), "type")
  expect_error(.C("sobel_v", as.double(1:9), 3, 3L, double(9), PACKAGE = "vorn"), "type")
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

test_that("the 3 x 3 routines follow their cases through .C()", {
  img <- matrix(c(4, 9, 2, 7, 100, 1, 3, 8, 6), 3)  # index 5 holds 100
  # The mean writes index 5 only; min and max clear the other eight cells.
  expect_identical(window3_raw("meanfilter", img, res = rep(-1, 9)),
                   c(-1, -1, -1, -1, Reduce(`+`, c(4, 7, 3, 9, 8, 2, 1, 6, 100), 0) / 9, -1, -1, -1, -1))
  expect_identical(window3_raw("minfilter", img, res = rep(-1, 9)), c(0, 0, 0, 0, 1, 0, 0, 0, 0))
  expect_identical(window3_raw("maxfilter", img, res = rep(-1, 9)), c(0, 0, 0, 0, 9, 0, 0, 0, 0))
  flat <- matrix(window3_raw("maxfilter", matrix(0, 5, 5)), 5)
  expect_identical(flat[2:4, 2:4], matrix(2.2250738585072014e-308, 3, 3))
  expect_identical(flat[c(1, 5), ], matrix(0, 2, 5))
  # Thin images: the mean writes nothing at all; the others clear every cell.
  for (routine in c("minfilter", "maxfilter", "laplacian", "sobel_v", "sobel_h")) {
    expect_identical(window3_raw(routine, 1:6, res = rep(7, 6), x = 2, y = 3), rep(0, 6))
  }
  expect_identical(window3_raw("meanfilter", 1:6, res = rep(7, 6), x = 2, y = 3), rep(7, 6))
  expect_identical(window3_raw("meanfilter", 1:6, res = rep(7, 6), x = 3, y = 2), rep(7, 6))
  # Not square, result buffer full of 7s: the frame of the matrix is 0.
  img <- matrix(as.double(1:28), 4, 7)
  for (routine in c("minfilter", "maxfilter", "laplacian", "sobel_v", "sobel_h")) {
    out <- matrix(window3_raw(routine, img, res = rep(7, 28)), 4, 7)
    expect_identical(out[c(1, 4), ], matrix(0, 2, 7), label = routine)
    expect_identical(out[, c(1, 7)], matrix(0, 4, 2), label = routine)
    expect_identical(out[2:3, 2:6], switch(routine, minfilter = img[2:3, 2:6] - 5,
                                          maxfilter = img[2:3, 2:6] + 5, out[2:3, 2:6]))
  }
  # The median's frame of 1 and its sixth smallest of nine.
  for (i in 1:3) {
    expect_identical(median_raw(matrix(sample(9), 3), 3), c(1, 1, 1, 1, 6, 1, 1, 1, 1))
  }
  expect_identical(median_raw(matrix(1:100, 10), 11), rep(1, 100))
  # Many ties in wide windows: the sort's own order decides between them.
  big <- matrix(as.double(1:(40 * 30) %% 17), 40, 30)
  expect_bits(matrix(median_raw(big, 7), 40), median_steps(big, 7))
  # NaN goes through the native sort, which never moves it below a pivot.
  set.seed(19)
  img <- matrix(sample(c(NaN, -0, 0, 1, 2), 36, replace = TRUE), 6)
  expect_bits(matrix(median_raw(img, 3), 6), median_steps(img, 3))
})
