# Pack types and map information: what GDAL's LAN driver and terra make of
# the files, and what read_lan() makes of theirs.

nibble_bytes <- function(values) {
  # Two samples a byte, the first in the high nibble; odd lines end on a
  # half-used byte.
  if (length(values) %% 2L) values <- c(values, 0L)
  as.raw(values[c(TRUE, FALSE)] * 16L + values[c(FALSE, TRUE)])
}

# A 4-bit file of `x` [row, column, band], each band line on bytes of its own.
four_bit_file <- function(x) {
  d <- dim(x)
  lines <- unlist(lapply(seq_len(d[1]), function(r) {
    unlist(lapply(seq_len(d[3]), function(b) nibble_bytes(x[r, , b])))
  }))
  lan_fixture(header = declared_header(d[3], d[1], d[2], pack = 1), data = as.integer(lines))
}

test_that("8-, 16- and 4-bit files read as GDAL reads them, whatever made them", {
  skip_without_gdal()
  for (case in list(list(dims = c(3, 5, 7), type = "Byte"), list(dims = c(2, 9, 4), type = "Int16"),
                    list(dims = c(1, 1, 1), type = "Int16"))) {
    f <- tempfile(fileext = ".lan")
    gdal_run("create", f, case$dims, 7, case$type)
    peer <- gdal_read(f)
    expect_identical(peer$type, case$type)
    expect_identical(pixels(read_lan(f)), peer$pixels, label = case$type)
    expect_identical(lan_info(f), peer$info)
  }
  set.seed(4)
  x <- array(sample(0:15, 3 * 6 * 2, replace = TRUE), c(3, 6, 2))
  f <- four_bit_file(x)
  expect_identical(pixels(read_lan(f)), x)
  expect_identical(gdal_read(f)$pixels, x)
})

test_that("odd-width 4-bit lines, old float-count headers and unknown pack types", {
  x <- array(c(1:15, 0L, 7L, 9L), c(3, 3, 2))
  expect_identical(pixels(read_lan(four_bit_file(x))), x)

  # "HEADER" files hold their column and row counts as floats.
  old <- lan_fixture(header = declared_header(2, 2, 3, signature = "HEADER"), data = 1:12)
  expect_identical(lan_info(old), c(bands = 2L, rows = 2L, columns = 3L))
  expect_identical(pixels(read_lan(old)), array(c(1L, 7L, 2L, 8L, 3L, 9L, 4L, 10L, 5L, 11L, 6L, 12L), c(2, 3, 2)))
  fractional <- declared_header(1, 2, 3, signature = "HEADER")
  fractional[17:20] <- writeBin(2.5, raw(), size = 4L, endian = "little")
  expect_error(read_lan(lan_fixture(header = fractional, data = 1:6)), "count is not a whole number")

  # An unknown pack type is refused by the R functions; the native routine
  # reads every file as 8-bit, as it always has.
  odd <- lan_fixture(header = declared_header(1, 1, 2, pack = 3), data = 1:2)
  expect_error(read_lan(odd), "pack type is neither 4-, 8- nor 16-bit")
  expect_identical(raw_read(odd, 2), 1:2)
})

test_that("write_lan writes 8 bits where the values allow, else 16, and GDAL and terra read both", {
  skip_without_gdal()
  set.seed(11)
  scenes <- list(Byte = array(sample(0:255, 4 * 6 * 3, replace = TRUE), c(4, 6, 3)),
                 Int16 = array(sample(-32768:32767, 5 * 3 * 2, replace = TRUE), c(5, 3, 2)),
                 Int16 = matrix(c(0, 256, 1, 2), 2))
  for (i in seq_along(scenes)) {
    x <- scenes[[i]]
    f <- tempfile(fileext = ".lan")
    write_lan(x, f)
    bits <- readBin(file_bytes(f)[7:8], "integer", size = 2L, endian = "little")
    expect_identical(bits, if (names(scenes)[i] == "Byte") 0L else 2L)
    expected <- array(as.integer(x), if (is.matrix(x)) c(dim(x), 1L) else dim(x))
    peer <- gdal_read(f)
    expect_identical(peer$type, names(scenes)[i])
    expect_identical(peer$pixels, expected)
    expect_identical(pixels(read_lan(f)), expected)
    if (requireNamespace("terra", quietly = TRUE)) {
      r <- expect_no_warning(terra::rast(f))
      expect_identical(unname(terra::as.array(r)), array(as.numeric(expected), dim(expected)))
      expect_equal(as.vector(terra::ext(r)), c(xmin = 0, xmax = ncol(x), ymin = 0, ymax = nrow(x)))
    }
  }
  # Asked for 16 bits, 8-bit values are written with 16.
  f <- tempfile(fileext = ".lan")
  write_lan(matrix(1:4, 2), f, bits = 16)
  expect_identical(gdal_read(f)$type, "Int16")
})

test_that("a template's pack type decides how the samples are written", {
  t16 <- lan_fixture(header = declared_header(1, 2, 2, pack = 2), data = integer(8))
  out <- tempfile(fileext = ".lan")
  x <- matrix(c(-5L, 300L, 0L, 32767L), 2)
  write_lan(x, out, template = t16)
  expect_identical(file_bytes(out)[1:128], file_bytes(t16)[1:128])
  expect_identical(pixels(read_lan(out)), array(x, c(2, 2, 1)))
  # A 16-bit scene does not fit an 8-bit template; nothing is written.
  expect_error(write_lan(x, out, template = lan_fixture(1, 2, 2, 1:4)), "for 8-bit samples")
})

test_that("a georeferenced scene keeps origin, pixel size and CRS through read, filter and write", {
  skip_without_gdal()
  skip_if(Sys.which("gdal_translate") == "", "gdal_translate is not installed (Debian: gdal-bin)")
  elev <- system.file("ex", "elev.tif", package = "terra")
  skip_if(elev == "", "terra's example rasters are not installed (Debian: r-cran-terra)")
  lan <- tempfile(fileext = ".lan")
  system2("gdal_translate", c("-q", "-of", "LAN", "-ot", "Int16", shQuote(elev), shQuote(lan)))
  scene <- read_lan(lan)
  info <- attr(scene, "map_info")
  expect_identical(info$origin, c(x = gdal_geo(lan)$transform[1], y = gdal_geo(lan)$transform[2]))
  expect_match(info$crs, "WGS 84")
  expect_identical(attr(scene, "lan_header"), file_bytes(lan)[1:128])

  filtered <- median_filter(scene, 3)
  expect_identical(attr(filtered, "map_info"), info)
  for (copy in list(list(template = NULL), list(template = lan))) {
    out <- tempfile(fileext = ".lan")
    write_lan(filtered, out, template = copy$template)
    expect_identical(gdal_geo(out), gdal_geo(lan), label = if (is.null(copy$template)) "map_info" else "template")
    expect_identical(pixels(read_lan(out)), array(as.integer(filtered), dim(filtered)))
  }
  # A band taken out has no attributes: the map goes as an argument.
  out <- tempfile(fileext = ".lan")
  write_lan(scene[, , 1], out, map_info = info)
  expect_identical(gdal_geo(out), gdal_geo(lan))
  # Written again without a CRS, the stale sidecar goes.
  write_lan(scene[, , 1], out)
  expect_false(file.exists(paste0(out, ".aux.xml")))
  expect_identical(gdal_geo(out)$transform, c(0, nrow(scene), 1, -1))
})

test_that("the image functions carry the map through", {
  f <- system.file("extdata", "scene.lan", package = "vorn")
  scene <- read_lan(f)[1:40, 1:30, 1:2]          # subsetting drops it ...
  expect_null(attr(scene, "map_info"))
  full <- read_lan(f)
  info <- attr(full, "map_info")
  expect_false(is.null(info))
  for (fn in list(median_filter, mean_filter, min_filter, max_filter, laplacian,
                  function(x) sobel(x, "vertical"), clip_unit)) {
    out <- fn(full + 0)                          # ... arithmetic keeps it
    expect_identical(attr(out, "map_info"), info)
    expect_identical(attr(out, "lan_header"), attr(full, "lan_header"))
  }
})
