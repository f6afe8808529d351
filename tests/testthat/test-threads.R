# The kernels and window statistics on threads: the same bytes for any count and as before they
# ran on threads; vorn_threads()' arguments and precedence.

test_that("the fixed kernels give the bytes of one thread on 2, 3 and 8, and those from before threads", {
  reference <- read.delim(test_path("threads-reference.txt"), header = FALSE, comment.char = "#",
                          col.names = c("case", "md5"), colClasses = "character")
  on.exit(vorn_threads(NULL), add = TRUE)
  vorn_threads(1)
  one <- thread_kernel_results()
  expect_setequal(names(one), reference$case)
  expect_identical(thread_kernel_digests()[reference$case], setNames(reference$md5, reference$case))
  for (n in c(2, 3, 8)) {
    vorn_threads(n)
    got <- thread_kernel_results()
    same <- mapply(identical, got[names(one)], one)
    expect_true(all(same), label = sprintf("%d threads: %s", n, paste(head(names(one)[!same]), collapse = ", ")))
  }
})

# One thread's results of `results()` are the MD5s in `reference` (made from
# the code before threads), and 2, 3 and 8 threads give the same bytes.
expect_thread_bytes <- function(reference, results, digests) {
  reference <- read.delim(test_path(reference), header = FALSE, comment.char = "#",
                          col.names = c("case", "md5"), colClasses = "character")
  on.exit(vorn_threads(NULL), add = TRUE)
  vorn_threads(1)
  one <- results()
  expect_setequal(names(one), reference$case)
  expect_identical(digests(one)[reference$case], setNames(reference$md5, reference$case))
  for (n in c(2, 3, 8)) {
    vorn_threads(n)
    got <- results()
    same <- mapply(identical, got[names(one)], one)
    expect_true(all(same), label = sprintf("%d threads: %s", n, paste(head(names(one)[!same]), collapse = ", ")))
  }
}

test_that("the window mean, minimum and maximum give the bytes of one thread on 2, 3 and 8, and those from before threads", {
  expect_thread_bytes("threads-stats-reference.txt", thread_stat_results, digests_of)
})

test_that("median_filter() gives the bytes of one thread on 2, 3 and 8, and those from before its blocks", {
  expect_thread_bytes("threads-median-reference.txt", thread_median_results,
                      function(one) thread_median_digests(results = one))
})

test_that("vorn_threads() sets the count, gives the old one invisibly, and forgets it with NULL", {
  on.exit(vorn_threads(NULL), add = TRUE)
  withr_like <- options(vorn.threads = NULL)
  on.exit(options(withr_like), add = TRUE)
  vorn_threads(3)
  expect_invisible(old <- vorn_threads(2))
  # One thread where the build has no OpenMP.
  openmp <- .Call(vorn:::C_vorn_thread_info)[["openmp"]] == 1
  expect_identical(old, if (openmp) 3L else 1L)
  expect_identical(vorn_threads(), if (openmp) 2L else 1L)
  vorn_threads(NULL)
  expect_identical(vorn_threads(), if (openmp) vorn:::default_threads() else 1L)
  expect_identical(vorn:::default_threads(), max(1L, as.integer(parallelly::availableCores())))
})

test_that("the call comes before the option, the option before VORN_THREADS, and that before the default", {
  on.exit(vorn_threads(NULL), add = TRUE)
  saved <- options(vorn.threads = NULL)
  on.exit(options(saved), add = TRUE)
  variable <- Sys.getenv("VORN_THREADS", unset = NA)
  on.exit(if (is.na(variable)) Sys.unsetenv("VORN_THREADS") else Sys.setenv(VORN_THREADS = variable), add = TRUE)
  vorn_threads(NULL)
  wanted <- vorn:::threads_wanted
  Sys.setenv(VORN_THREADS = "5")
  expect_identical(wanted(), 5L)
  options(vorn.threads = 4)
  expect_identical(wanted(), 4L)
  vorn_threads(6)
  expect_identical(wanted(), 6L)
  vorn_threads(NULL)
  expect_identical(wanted(), 4L)
  options(vorn.threads = NULL)
  expect_identical(wanted(), 5L)
  Sys.unsetenv("VORN_THREADS")
  expect_identical(wanted(), vorn:::default_threads())
  # What the kernels are given follows an option set after the last call.
  skip_if_not(.Call(vorn:::C_vorn_thread_info)[["openmp"]] == 1, "built without OpenMP")
  options(vorn.threads = 3)
  laplacian(matrix(1, 9, 9))
  expect_identical(.Call(vorn:::C_vorn_thread_info)[["used"]], 3L)
})

test_that("bad counts are clear errors, from the call, the option and the variable", {
  on.exit(vorn_threads(NULL), add = TRUE)
  saved <- options(vorn.threads = NULL)
  on.exit(options(saved), add = TRUE)
  variable <- Sys.getenv("VORN_THREADS", unset = NA)
  on.exit(if (is.na(variable)) Sys.unsetenv("VORN_THREADS") else Sys.setenv(VORN_THREADS = variable), add = TRUE)
  Sys.unsetenv("VORN_THREADS")
  for (bad in list(0, -1, 1.5, NA, NA_integer_, c(2, 3), "2", TRUE, Inf, NaN)) {
    expect_error(vorn_threads(bad), "^vorn_threads\\(\\): `n` must be a whole number of at least 1, not ")
  }
  expect_error(vorn_threads(0), "at least 1, not 0\\.$")
  vorn_threads(2)  # a bad call keeps the count it had
  expect_error(vorn_threads(0.5))
  expect_identical(vorn:::threads_wanted(), 2L)
  vorn_threads(NULL)
  options(vorn.threads = "four")
  expect_error(laplacian(matrix(1, 3, 3)), "the option `vorn.threads` must be a whole number of at least 1, not \"four\"")
  options(vorn.threads = NULL)
  Sys.setenv(VORN_THREADS = "many")
  expect_error(vorn_threads(), "the environment variable VORN_THREADS must be a whole number of at least 1, not \"many\"")
  Sys.setenv(VORN_THREADS = "0")
  expect_error(sobel(matrix(1, 3, 3)), "VORN_THREADS must be a whole number of at least 1, not 0")
  # Counts past the cap are held to it.
  Sys.unsetenv("VORN_THREADS")
  vorn_threads(1e12)
  expect_identical(vorn:::threads_wanted(), 1024L)
})

test_that("a forked child runs on one thread, after the parent ran on several", {
  skip_on_os("windows")
  skip_if_not(.Call(vorn:::C_vorn_thread_info)[["openmp"]] == 1, "built without OpenMP")
  on.exit(vorn_threads(NULL), add = TRUE)
  vorn_threads(4)
  x <- matrix(seq_len(300 * 300) %% 17, 300, 300)
  want <- sobel(x)  # the parent's threads have started
  child <- parallel::mclapply(1:2, function(i) {
    vorn_threads(4)
    list(used = vorn_threads(), result = sobel(x))
  }, mc.cores = 2)
  for (r in child) {
    expect_identical(r$used, 1L)
    expect_identical(r$result, want)
  }
  expect_identical(vorn_threads(), 4L)
})

test_that("every exported image function gives the same bytes on 1, 2, 3 and 8 threads", {
  # Sizes that are no multiple of a block, a tile or a window.
  set.seed(24)
  rows <- 307
  cols <- 211
  x <- array(runif(rows * cols * 3, 0, 255), c(rows, cols, 3))
  holes <- x
  holes[cbind(sample(rows, 40, TRUE), sample(cols, 40, TRUE), sample(3, 40, TRUE))] <- NA
  levels <- array(sample(0:255, rows * cols * 3, TRUE), c(rows, cols, 3))
  unit <- x / 255
  band <- x[, , 1]
  spectrum <- centred_spectrum(band)
  poly_rows <- c(10, 290, 150, 30)
  poly_cols <- c(5, 40, 200, 180)
  calls <- list(
    laplacian = function() laplacian(x, border = "na"),
    sobel = function() sobel(holes, "horizontal", border = "reflect"),
    smooth5 = function() smooth5(x, border = "constant", value = 3),
    mean_filter = function() mean_filter(holes, 5, na.rm = TRUE),
    min_filter = function() min_filter(x, 7, centre = FALSE),
    max_filter = function() max_filter(holes, 3, border = "na"),
    median_filter = function() median_filter(x, 5),
    median_na = function() median_filter(holes, 3, na.rm = TRUE),
    equalize_histogram = function() equalize_histogram(levels),
    equalize_range = function() equalize_histogram(x, range = c(0, 255), method = "below"),
    contrast_stretch = function() contrast_stretch(x),
    clip_unit = function() clip_unit(unit * 1.2 - 0.1, lower = TRUE),
    levels_to_unit = function() levels_to_unit(levels),
    unit_to_levels = function() unit_to_levels(unit),
    rgb_to_grey = function() rgb_to_grey(levels),
    lowpass = function() lowpass(band, 20),
    highpass = function() highpass(band, 20),
    bandpass = function() bandpass(band, 5, 30),
    bandstop = function() bandstop(band, 5, 30),
    notch = function() notch(band, 12),
    fft_filter = function() fft_filter(band, lowpass_mask(dim(band), 25)),
    centred_spectrum = function() centred_spectrum(band),
    remove_dc = function() remove_dc(spectrum),
    quality_index = function() quality_index(x[, , 1], x[, , 2], map = TRUE),
    select_disc = function() select_disc(x, c(150, 100), 60),
    select_polygon = function() select_polygon(x, poly_rows, poly_cols),
    polygon_mask = function() polygon_mask(dim(band), poly_rows, poly_cols),
    point_in_polygon = function() point_in_polygon(1:rows, rep(100, rows), poly_rows, poly_cols),
    by_band = function() by_band(x, median_filter, 3)
  )
  on.exit(vorn_threads(NULL), add = TRUE)
  vorn_threads(1)
  one <- lapply(calls, function(f) f())
  for (n in c(2, 3, 8)) {
    vorn_threads(n)
    for (name in names(calls)) {
      expect_identical(serialize(calls[[name]](), NULL), serialize(one[[name]], NULL),
                       label = sprintf("%s on %d threads", name, n))
    }
  }
})

test_that("a tiled job's native chain gives the same bytes on any count of threads", {
  # Wide enough for several pieces of columns in each band of a tile.
  input <- tile_scene(rows = 150, columns = 1700, bands = 2, seed = 24)
  steps <- list(step_median(5), step_max(7), step_equalize(), step_sobel())
  old <- options(vorn.native_tiles = "require")
  on.exit({
    options(old)
    vorn_threads(NULL)
  }, add = TRUE)
  # A LAN output (rows written by each piece, after a gathered histogram), a
  # GeoTIFF from the native writer (strips taken piece by piece, with their
  # statistics), and one through terra's writer (cells handed back, after a
  # gathered range).
  jobs <- list(
    lan = function() {
      out <- tempfile(fileext = ".lan")
      process_raster(input, out, steps, tile_rows = 37, bits = 16)
      file_bytes(out)
    },
    strips = function() {
      skip_if_not_installed("terra")
      out <- tempfile(fileext = ".tif")
      process_raster(input, out, list(step_median(3), step_mean(5)), tile_rows = 37, type = "FLT4S")
      list(file_bytes(out), terra::values(terra::rast(out), mat = FALSE))
    },
    cells = function() {
      skip_if_not_installed("terra")
      out <- tempfile(fileext = ".tif")
      process_raster(input, out, list(step_mean(5), step_stretch()), tile_rows = 37, gdal = "COMPRESS=DEFLATE")
      terra::values(terra::rast(out), mat = FALSE)
    })
  for (job in names(jobs)) {
    outputs <- lapply(c(1, 3, 8), function(n) {
      vorn_threads(n)
      jobs[[job]]()
    })
    expect_identical(outputs[[2]], outputs[[1]], label = paste(job, "on 3 threads"))
    expect_identical(outputs[[3]], outputs[[1]], label = paste(job, "on 8 threads"))
  }
})
