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
  expect_identical(equalize_histogram(img, method = "below"), matrix(eq_raw(img, 20, 35), 35, 20))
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
    list(img = matrix(c(0, 1, 0.5), 1), msg = "some of its values are not whole (its values range from 0 to 1): give their `range` to bin them into 256 levels, for example `range = c(0, 1)`, or round() them."),
    list(img = matrix(c(0, 254.5), 1), msg = "not whole (its values range from 0 to 254.5): give their `range` to bin them into 256 levels, for example `range = c(0, 255)`"),
    list(img = matrix(c(0, 255.5), 1), msg = "`range`"),
    list(img = matrix(c(-1, 3), 1), msg = "`range`"),
    list(img = matrix(c(1, Inf), 1), msg = "`range`"),
    list(img = array(c(0:8, 0:7, 0.5), c(3, 3, 2)), msg = "not whole (the values of band 2 range from 0 to 7)"),
    list(img = matrix(c(-1, 3), 1), msg = "unless their `range` is given, for example `range = c(0, 1)`; its values range from -1 to 3."),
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
  expect_error(equalize_histogram(matrix(0), method = "cdf", native = TRUE), "`method` must be \"below\"", fixed = TRUE)
  expect_identical(equalize_histogram(matrix(c(0, 3), 1), method = "below", native = TRUE), matrix(c(0, 128), 1))
  expect_error(equalize_histogram(matrix(0), method = "opencv"),
               'equalize_histogram(): `method` must be "cdf" or "below", not "opencv".', fixed = TRUE)
})

test_that("a range is binned into 256 levels, equalized and mapped back onto it", {
  set.seed(4)
  levels <- matrix(sample(0:255, 40 * 30, replace = TRUE), 40, 30)
  for (method in c("cdf", "below")) {
    whole <- equalize_histogram(levels, method = method)
    # Levels k / 255 of [0, 1] and 10 + 2 k of [10, 520] bin to level k.
    expect_identical(equalize_histogram(levels / 255, range = c(0, 1), method = method), whole / 255)
    expect_identical(equalize_histogram(levels * 2 + 10, range = c(10, 520), method = method), whole * 2 + 10)
    expect_identical(equalize_histogram(levels, range = c(0, 255), method = method), whole)
  }
  # Bins of equal width, the upper bound in the last one.
  x <- matrix(c(0, 0.999 / 256, 1.001 / 256, 0.5, 1), 1)
  expect_identical(equalize_histogram(x, range = c(0, 1)),
                   equalize_histogram(matrix(c(0, 0, 1, 128, 255), 1)) / 255)
  # The level is that of exact arithmetic: the double 0.178125 lies just
  # below 0.1 + 25 / 256 * 0.8, the lower edge of level 25, though the
  # rounded ratio says 25.
  alone <- function(v, range) as.vector(equalize_histogram(array(v, c(1, 1, length(v))), range = range))
  expect_identical((0.178125 - 0.1) * (256 / 0.8), 25)
  expect_identical(alone(0.178125, c(0.1, 0.9)), 0.1 + (0.9 - 0.1) * 24 / 255)
  expect_identical(alone(0.1875, c(0.1, 0.9)), 0.1 + (0.9 - 0.1) * 27 / 255)
})

test_that("NA stays where it is and the histogram counts only the values present", {
  set.seed(9)
  img <- matrix(sample(0:255, 30 * 20, replace = TRUE), 30, 20)
  gaps <- sample(length(img), 150)
  with_na <- replace(img, gaps, NA)
  out <- equalize_histogram(with_na)
  expect_identical(which(is.na(out)), sort(gaps))
  present <- img[-gaps]
  expect_identical(equalize_histogram(with_na, method = "below")[-gaps], eq_raw(present, length(present), 1))
  expect_identical(out[-gaps], as.vector(equalize_histogram(matrix(present, 1))))
  # NaN stays NaN, NA stays NA, for a range as well.
  out <- equalize_histogram(matrix(c(NaN, NA, 0, 0.5), 2), range = c(0, 1), method = "below")
  expect_identical(out[1:2], c(NaN, NA))
  expect_identical(out[3:4], c(0, 128 / 255))     # half of the values lie below 0.5
  expect_identical(equalize_histogram(matrix(c(NaN, NA, 0, 0.5), 2), range = c(0, 1))[3:4], c(0, 1))
  expect_identical(equalize_histogram(matrix(NA_real_, 2, 2)), matrix(NA_real_, 2, 2))
})

test_that("the registered routine rejects arguments of the wrong type", {
  expect_error(.C("equalize", 1:4, 2L, 2L, double(4), PACKAGE = "vorn"), "type")
  expect_error(.C("equalize", c(1, 2), 2, 1L, double(2), PACKAGE = "vorn"), "type")
})

# OpenCV's equalizeHist() on scikit-image's camera photo, stored by
# camera-equalize.py: the photo's histogram, OpenCV's table of levels, the
# MD5 of its result, and a crop with OpenCV's result on the crop alone.
camera_fixture <- function() {
  lines <- readLines(test_path("camera-equalize.txt"))
  numbers <- function(i) as.numeric(strsplit(lines[i], " ", fixed = TRUE)[[1]])
  list(counts = numbers(1), table = numbers(2), md5 = lines[3],
       crop = matrix(numbers(4), 40), crop_out = matrix(numbers(5), 40))
}

test_that("the default rule is OpenCV's equalizeHist on the camera photo", {
  cam <- camera_fixture()
  # The table depends on the histogram alone: any image with the photo's
  # histogram gets OpenCV's table, level by level.
  set.seed(3)
  img <- matrix(sample(rep(0:255, cam$counts)), 512)
  out <- equalize_histogram(img)
  present <- which(cam$counts > 0)
  expect_identical(vapply(present - 1, function(v) out[match(v, img)], double(1)), cam$table[present])
  expect_identical(max(out), 255)
  expect_identical(equalize_histogram(cam$crop), cam$crop_out)
  # The photo itself, where it is installed: OpenCV's bytes, row by row.
  path <- "/usr/lib/python3/dist-packages/skimage/data/camera.png"
  skip_if_not(file.exists(path) && requireNamespace("terra", quietly = TRUE), "scikit-image's camera photo or terra is missing")
  photo <- suppressWarnings(terra::as.matrix(terra::rast(path), wide = TRUE))
  bytes <- tempfile()
  on.exit(unlink(bytes))
  writeBin(as.raw(t(equalize_histogram(photo))), bytes)
  expect_identical(unname(tools::md5sum(bytes)), cam$md5)
})

test_that("white stays white in terra's logo, as in OpenCV, and the native rule is an option", {
  skip_if_not_installed("terra")
  logo <- terra::as.array(terra::rast(system.file("ex/logo.tif", package = "terra")))[, , 1]
  white <- logo == 255
  expect_gt(mean(white), 0.2)
  expect_identical(unique(equalize_histogram(logo)[white]), 255)
  # 255 times the share of pixels below white, 77.1 %.
  expect_identical(unique(equalize_histogram(logo, method = "below")[white]), 197)
})

test_that("the cdf rule's edge cases are OpenCV's, and \"below\" is the native routine's", {
  cases <- list(
    # One level: OpenCV leaves it, the native rule makes it 0.
    list(img = matrix(17, 2, 3), cdf = matrix(17, 2, 3), below = matrix(0, 2, 3)),
    list(img = matrix(255, 1, 1), cdf = matrix(255, 1, 1), below = matrix(0, 1, 1)),
    # Two levels: the lower to 0, the upper to 255 whatever their shares.
    list(img = matrix(c(3, 3, 3, 200), 1), cdf = matrix(c(0, 0, 0, 255), 1), below = matrix(c(0, 0, 0, 191), 1)),
    # The table starts at the first level present: 254 (3 of 4) becomes 0.
    list(img = matrix(c(254, 254, 254, 255), 1), cdf = matrix(c(0, 0, 0, 255), 1), below = matrix(c(0, 0, 0, 191), 1)),
    # 255 * 1 / 2 is 127.5, to even; 255 * 1 / 6 is 42.5 in single precision too.
    list(img = matrix(c(0, 1, 2), 1), cdf = matrix(c(0, 128, 255), 1), below = matrix(c(0, 85, 170), 1)),
    list(img = matrix(c(5, 5, 9, 12, 12, 12, 12, 12), 1), cdf = matrix(c(0, 0, 42, 255, 255, 255, 255, 255), 1),
         below = matrix(c(0, 0, 64, 96, 96, 96, 96, 96), 1))
  )
  for (case in cases) {
    label <- toString(case$img)
    expect_identical(equalize_histogram(case$img), case$cdf, label = label)
    expect_identical(equalize_histogram(case$img, method = "below"), case$below, label = label)
    expect_identical(as.vector(equalize_histogram(case$img, method = "below")), eq_raw(case$img, length(case$img), 1),
                     label = label)
  }
})

peer_python <- "/usr/bin/python3"
python_has <- function(module) {
  file.exists(peer_python) &&
    suppressWarnings(system2(peer_python, c("-c", shQuote(paste("import", module))), stdout = FALSE, stderr = FALSE)) == 0
}

test_that("the cdf rule is cv2.equalizeHist on random images of every kind", {
  skip_if_not(python_has("cv2, numpy"), "OpenCV's Python bindings are not installed (Debian: python3-opencv)")
  set.seed(21)
  images <- lapply(1:120, function(i) {
    d <- sample(1:30, 2)
    values <- switch(i %% 5 + 1, 0:255, sample(0:255, 2), sample(0:255, 5), sample(200:255, 3), sample(0:255, 1))
    matrix(sample(values, prod(d), replace = TRUE), d[1])
  })
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  for (i in seq_along(images)) writeBin(as.raw(images[[i]]), file.path(dir, sprintf("%03d.in", i)))
  script <- paste(
    "import sys, glob, numpy as np, cv2",
    "for f in glob.glob(sys.argv[1] + '/*.in'):",
    "    r, c = map(int, open(f + '.dim').read().split())",
    "    img = np.fromfile(f, np.uint8).reshape((c, r)).T.copy()",
    "    cv2.equalizeHist(img).T.tofile(f[:-3] + '.out')", sep = "\n")
  for (i in seq_along(images)) writeLines(paste(dim(images[[i]]), collapse = " "), file.path(dir, sprintf("%03d.in.dim", i)))
  writeLines(script, file.path(dir, "run.py"))
  expect_identical(system2(peer_python, c(shQuote(file.path(dir, "run.py")), shQuote(dir))), 0L)
  for (i in seq_along(images)) {
    want <- as.integer(readBin(file.path(dir, sprintf("%03d.out", i)), "raw", length(images[[i]])))
    expect_identical(as.vector(equalize_histogram(images[[i]])), as.double(want), label = sprintf("image %d", i))
  }
})

test_that("a value's level is the exact floor of 256 (v - low) / (high - low)", {
  skip_if_not(python_has("fractions"), "python3 is not installed")
  # Ranges of every scale and values on, beside and between the edges of
  # the levels, each alone in a band of its own: an image of one level keeps
  # it, so the result is the level's value on the range.
  set.seed(5)
  rows <- list()
  for (i in 1:60) {
    range <- sort(switch(i %% 4 + 1, runif(2, -1, 1), runif(2, 0, 1e6), c(0, 1) * 10^runif(1, -300, 300),
                         runif(2, 1, 1.001)))
    k <- sample(0:256, 40, replace = TRUE)
    edge <- range[1] + k / 256 * (range[2] - range[1])
    v <- c(edge, edge * (1 + 2^-52), edge * (1 - 2^-52), runif(40, range[1], range[2]), range)
    v <- v[v >= range[1] & v <= range[2]]
    rows[[i]] <- cbind(range[1], range[2], v)
  }
  rows <- do.call(rbind, c(rows, list(cbind(-1e308, 1e308, c(-1e308, -1e-300, 0, 1e-300, 5e307, 1e308)),
                                      cbind(0, 5e-324, c(0, 5e-324)), cbind(-5e-324, 5e-324, c(-5e-324, 0, 5e-324)))))
  got <- numeric(nrow(rows))
  for (r in split(seq_len(nrow(rows)), paste(rows[, 1], rows[, 2]))) {
    range <- rows[r[1], 1:2]
    got[r] <- as.vector(equalize_histogram(array(rows[r, 3], c(1, 1, length(r))), range = range))
  }
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(sprintf("%a %a %a", rows[, 1], rows[, 2], rows[, 3]), file.path(dir, "in.txt"))
  script <- paste(
    "import sys, math",
    "from fractions import Fraction as F",
    "for line in open(sys.argv[1]):",
    "    lo, hi, v = (float.fromhex(t) for t in line.split())",
    "    k = min(255, math.floor(256 * (F(v) - F(lo)) / (F(hi) - F(lo))))",
    # Level k back on the range, in double arithmetic as the help says.
    "    if k == 255: out = hi",
    "    elif math.isinf(hi - lo): out = 2 * (lo / 2 + (hi / 2 - lo / 2) / 255 * k)",
    "    else: out = lo + (hi - lo) * k / 255",
    "    print(out.hex())", sep = "\n")
  writeLines(script, file.path(dir, "exact.py"))
  want <- system2(peer_python, c(shQuote(file.path(dir, "exact.py")), shQuote(file.path(dir, "in.txt"))), stdout = TRUE)
  want <- vapply(want, function(h) as.numeric(h), double(1), USE.NAMES = FALSE)
  bad <- which(got != want)
  expect_identical(length(bad), 0L, label = paste(head(sprintf("%a in [%a, %a]", rows[bad, 3], rows[bad, 1], rows[bad, 2])), collapse = "; "))
  expect_true(all(is.finite(got)))
})

test_that("a range whose width overflows equalizes without NaN", {
  # Level k is 2 * (l + (h - l) / 255 * k) of the halves l, h of the bounds.
  wide <- function(k) 2 * (-5e307 + (5e307 - -5e307) / 255 * k)
  img <- matrix(c(0:3, -1e308, 1e308), 2)
  # 0..3 are level 128: 4 of the 5 pixels above level 0 with "cdf", 1 of 6
  # below them with "below" (42.5 to even), and 5 of 6 below 1e308.
  expect_identical(equalize_histogram(img, range = c(-1e308, 1e308)),
                   matrix(c(rep(wide(204), 4), -1e308, 1e308), 2))
  expect_identical(equalize_histogram(img, range = c(-1e308, 1e308), method = "below"),
                   matrix(c(rep(wide(42), 4), -1e308, wide(212)), 2))
  expect_identical(equalize_histogram(matrix(0:3 + 0, 2), range = c(-1e308, 1e308)), matrix(wide(128), 2, 2))
  # A width whose reciprocal overflows.
  expect_identical(equalize_histogram(matrix(c(0, 5e-324), 1), range = c(0, 5e-324)), matrix(c(0, 5e-324), 1))
})

test_that("fractional grey, as rgb_to_grey() gives it, is told how to proceed", {
  rgb <- array(c(0, 255, 10, 20, 30, 40, 255, 0, 0, 7, 9, 200), c(2, 2, 3))
  grey <- rgb_to_grey(rgb)
  expect_error(equalize_histogram(grey), "some of its values are not whole (its values range from 18.692 to 185.1518): give their `range` to bin them into 256 levels, for example `range = c(0, 255)`, or round() them.", fixed = TRUE)
  # Both ways on work: four distinct levels become 0, 85, 170 and 255.
  expect_setequal(equalize_histogram(round(grey)), c(0, 85, 170, 255))
  expect_setequal(equalize_histogram(grey, range = c(0, 255)), c(0, 85, 170, 255))
})
