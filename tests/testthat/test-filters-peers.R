# The neighbourhood filters beside their peers: scipy.ndimage on crops of
# scikit-image's sample photos, and terra's focal() on its elev.tif, which
# is nearly half NA.

peer_python <- "/usr/bin/python3"
skip_without_scipy <- function() {
  have <- file.exists(peer_python) &&
    suppressWarnings(system2(peer_python, c("-c", shQuote("import scipy.ndimage, skimage.io")),
                             stdout = FALSE, stderr = FALSE)) == 0L
  skip_if_not(have, "scipy or scikit-image is not installed (Debian: python3-scipy python3-skimage)")
}

read_f64 <- function(path, rows, columns) {
  matrix(readBin(path, "double", rows * columns), rows, columns)
}

test_that("the filters match scipy.ndimage in every border mode on sample photos", {
  skip_without_scipy()
  dir <- tempfile("scipy-window")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  out <- system2(peer_python, c(shQuote(test_path("scipy-window.py")), shQuote(dir)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  cases <- utils::read.table(text = out, header = TRUE, stringsAsFactors = FALSE)
  expect_setequal(unique(cases$op), c("median", "median_upper", "min", "max", "mean"))
  borders <- c(nearest = "replicate", reflect = "reflect", constant = "constant")
  ours <- list(median = median_filter, median_upper = function(...) median_filter(..., rank = "upper"),
               min = min_filter, max = max_filter, mean = mean_filter)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    img <- read_f64(file.path(dir, paste0(case$image, ".f64")), case$rows, case$columns)
    want <- read_f64(file.path(dir, paste0(case$case, ".f64")), case$rows, case$columns)
    got <- ours[[case$op]](img, case$size, border = borders[[case$mode]], value = case$cval)
    if (case$op == "mean") {
      # scipy sums in its own order.
      expect_equal(got, want, tolerance = 1e-13, label = case$case)
    } else {
      expect_identical(got, want, label = case$case)
    }
  }
})

test_that("NA follows terra's focal() on elev.tif, its NA edge included", {
  skip_if_not_installed("terra")
  elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
  m <- terra::as.matrix(elev, wide = TRUE)
  expect_gt(mean(is.na(m)), 0.4)
  ours <- list(mean = mean_filter, min = min_filter, max = max_filter, median = median_filter)
  for (fun in names(ours)) for (w in c(3, 5)) for (na.rm in c(FALSE, TRUE)) {
    label <- sprintf("%s, w = %d, na.rm = %s", fun, w, na.rm)
    want <- terra::as.matrix(terra::focal(elev, w = w, fun = fun, na.rm = na.rm), wide = TRUE)
    got <- ours[[fun]](m, w, border = "na", na.rm = na.rm)
    expect_identical(is.na(got), is.na(want), label = label)
    if (fun == "mean") {
      expect_equal(got, want, tolerance = 1e-14, label = label)
    } else {
      expect_identical(got, want, label = label)
    }
  }
})
