# Tiled jobs on GDAL rasters: every common sample type in and out, no-data
# values both ways, creation options, and nothing left when a job fails.
# The reference is the in-memory functions on terra's values of the same
# raster, and GDAL itself reads the outputs back.

skip_if_not_installed("terra")

# The jobs run in this session (the sequential plan), one piece a job,
# unless a test says more.

# A [row, column, band] array written by terra as a GeoTIFF of `type`, with
# `nodata` as its NA flag (terra's default for the type when NULL).
terra_raster <- function(x, type, nodata = NULL) {
  path <- tempfile(fileext = ".tif")
  r <- terra::rast(x)
  if (is.null(nodata)) terra::writeRaster(r, path, datatype = type)
  else terra::writeRaster(r, path, datatype = type, NAflag = nodata)
  path
}

# The cells of a raster file as terra reads them, [row, column, band].
cells <- function(path) terra::as.array(terra::rast(path))

# Doubles as the nearest 32-bit floats, as a Float32 output stores them.
as_float32 <- function(v) {
  out <- readBin(writeBin(as.double(v), raw(), size = 4), "double", size = 4, n = length(v))
  out[is.na(v)] <- NA
  attributes(out) <- attributes(v)
  out
}

stored_as <- function(v, type) if (type == "FLT4S") as_float32(v) else v

# The same cells, NA (or NaN) in the same places.
expect_cells <- function(got, want, label) {
  expect_identical(dim(got), dim(want), label = label)
  expect_identical(is.na(as.vector(got)), is.na(as.vector(want)), label = paste(label, "(NA cells)"))
  keep <- !is.na(want)
  expect_identical(as.double(got[keep]), as.double(want[keep]), label = label)
}

# GDAL's own account of a raster (gdalinfo, as terra calls it): each band's
# no-data value (NULL for none) and the compression of its blocks.
gdal_nodata_values <- function(path) {
  json <- paste(terra::describe(path, options = "-json"), collapse = "\n")
  hits <- regmatches(json, gregexpr('"noDataValue":[^,}\n]+', json))[[1]]
  if (!length(hits)) return(NULL)
  v <- trimws(gsub('"', "", sub('"noDataValue":', "", hits)))
  ifelse(tolower(v) == "nan", NaN, suppressWarnings(as.numeric(v)))
}
gdal_compression <- function(path) {
  json <- paste(terra::describe(path, options = "-json"), collapse = "\n")
  sub('.*"COMPRESSION":"([^"]+)".*', "\\1", regmatches(json, regexpr('"COMPRESSION":"[^"]+"', json)))
}

# Each band's STATISTICS_MINIMUM and STATISTICS_MAXIMUM as GDAL reads them
# from the file's metadata (NA for a band without).
gdal_statistics <- function(path) {
  json <- paste(terra::describe(path, options = "-json"), collapse = "\n")
  bands <- strsplit(json, '"band":', fixed = TRUE)[[1]][-1]
  one <- function(text, name) {
    hit <- regmatches(text, regexpr(sprintf('"%s":"[^"]*"', name), text))
    if (!length(hit)) NA_real_ else as.numeric(sub('.*:"([^"]*)"', "\\1", hit))
  }
  rbind(minimum = vapply(bands, one, 1, "STATISTICS_MINIMUM"), maximum = vapply(bands, one, 1, "STATISTICS_MAXIMUM"))
}

# GDAL through Debian's Python bindings: a raster written by GDAL itself,
# and the pixels and no-data values as GDAL reads them.
gdal_raster_run <- function(...) {
  out <- suppressWarnings(system2(gdal_python, c(shQuote(test_path("gdal-raster.py")), shQuote(c(...))),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0L) stop("GDAL helper failed: ", paste(out, collapse = "\n"))
  out
}
gdal_write <- function(x, type, nodata = "none") {
  path <- tempfile(fileext = ".tif")
  dump <- tempfile(fileext = ".f64")
  on.exit(unlink(dump))
  writeBin(as.double(x), dump, endian = "little")
  d <- dim(x)
  gdal_raster_run("write", path, type, as.character(nodata), dump, d[1], d[2], d[3])
  path
}
gdal_pixels <- function(path) {
  dump <- tempfile(fileext = ".f64")
  on.exit(unlink(dump))
  fields <- strsplit(gdal_raster_run("read", path, dump), " ")[[1]]
  r <- terra::rast(path)
  px <- array(readBin(dump, "double", terra::ncell(r) * terra::nlyr(r), endian = "little"),
              c(terra::nrow(r), terra::ncol(r), terra::nlyr(r)))
  list(type = fields[1], nodata = suppressWarnings(as.numeric(fields[-1])), pixels = px)
}

# Random cells that each type holds, away from terra's default NA flag.
type_cells <- function(type, rows, columns, bands, seed = 3) {
  set.seed(seed)
  n <- rows * columns * bands
  v <- switch(type,
    INT1U = sample(0:254, n, replace = TRUE),
    INT2S = sample(-3000:3000, n, replace = TRUE),
    INT2U = sample(0:60000, n, replace = TRUE),
    INT4S = sample(-1000000:1000000, n, replace = TRUE),
    FLT4S = as_float32(rnorm(n, 100, 40)),
    FLT8S = rnorm(n, 100, 40))
  array(as.double(v), c(rows, columns, bands))
}

# A window step, a global step and a chain, with the type each writes by
# default for an input of `type`.
type_jobs <- list(
  list(label = "median 3 x 3", steps = list(step_median(3)), fn = function(x) median_filter(x, 3), whole = TRUE),
  list(label = "stretch to 0..1", steps = list(step_stretch(to = c(0, 1))),
       fn = function(x) contrast_stretch(x, to = c(0, 1)), whole = FALSE),
  list(label = "min, mean, stretch", steps = list(step_min(3), step_mean(3), step_stretch(to = c(0, 100))),
       fn = function(x) contrast_stretch(mean_filter(min_filter(x, 3), 3), to = c(0, 100)), whole = FALSE)
)
default_type <- function(input_type, whole) {
  if (input_type %in% c("FLT4S", "FLT8S") || whole) input_type else "FLT4S"
}

test_that("rasters of every common GDAL type, of one band or several, give the in-memory result", {
  out <- tempfile(fileext = ".tif")
  for (type in c("INT1U", "INT2S", "INT2U", "INT4S", "FLT4S", "FLT8S")) {
    for (bands in c(1L, 3L)) {
      input <- terra_raster(type_cells(type, 21, 13, bands), type)
      x <- cells(input)
      expect_identical(terra::datatype(terra::rast(input)), rep(type, bands))
      for (job in type_jobs) {
        label <- sprintf("%s, %d band(s), %s", type, bands, job$label)
        want_type <- default_type(type, job$whole)
        process_raster(input, out, job$steps, tile_rows = 4)
        expect_identical(terra::datatype(terra::rast(out)), rep(want_type, bands), label = label)
        expect_cells(cells(out), stored_as(job$fn(x), want_type), label)
      }
    }
  }
})

test_that("a raster written by GDAL itself, in tiles of blocks and without a no-data value, gives the in-memory result", {
  skip_without_gdal()
  x <- type_cells("INT2S", 37, 21, 2)
  input <- gdal_write(x, "Int16")
  expect_null(gdal_nodata_values(input))
  expect_identical(cells(input), x)
  out <- tempfile(fileext = ".tif")
  for (job in type_jobs) {
    want_type <- default_type("INT2S", job$whole)
    process_raster(input, out, job$steps, tile_rows = 5)
    expect_cells(cells(out), stored_as(job$fn(x), want_type), job$label)
    # And as GDAL reads it: no value was set aside for missing ones.
    g <- gdal_pixels(out)
    expect_identical(g$type, c(INT2S = "Int16", FLT4S = "Float32")[[want_type]], label = job$label)
    expect_cells(g$pixels, stored_as(job$fn(x), want_type), paste(job$label, "(GDAL)"))
  }
})

# 22 x 11 with missing cells on the edge rows of tiles of 5 (rows 5 and 6,
# 10 and 11) and a block of them wide enough to leave a window with nothing.
holed_cells <- function(type, bands = 2) {
  x <- type_cells(type, 22, 11, bands, seed = 9)
  x[5, 3, 1] <- NA
  x[6, 7, ] <- NA
  x[10:11, 1, 2] <- NA
  x[15:19, 4:8, 1] <- NA
  x
}
na_jobs <- list(
  list(label = "median 3 x 3, na.rm", steps = step_median(3, na.rm = TRUE), fn = function(x) median_filter(x, 3, na.rm = TRUE)),
  list(label = "mean 3 x 3, border NA", steps = step_mean(3, border = "na"), fn = function(x) mean_filter(x, 3, border = "na"))
)

test_that("an input's no-data cells are NA in the steps, across tile edges, and NA is written as the no-data value", {
  gdal <- gdal_available()
  out <- tempfile(fileext = ".tif")
  cases <- list(list(type = "FLT4S", nodata = -9999), list(type = "INT2S", nodata = -32768),
                list(type = "FLT8S", nodata = -1e30))
  for (case in cases) {
    input <- terra_raster(holed_cells(case$type), case$type, case$nodata)
    expect_identical(gdal_nodata_values(input), rep(case$nodata, 2))
    x <- cells(input)
    expect_identical(which(is.na(x)), which(is.na(holed_cells(case$type))))
    for (job in na_jobs) {
      label <- sprintf("%s with NoData %g, %s", case$type, case$nodata, job$label)
      want_type <- if (case$type == "FLT8S") "FLT8S" else "FLT4S"
      want <- stored_as(job$fn(x), want_type)
      # Both the windows with nothing but NA and the scene's edges under
      # border = "na" give NA.
      expect_true(anyNA(want), label = label)
      for (tile_rows in c(5, 22)) {
        process_raster(input, out, job$steps, tile_rows = tile_rows)
        expect_cells(cells(out), want, sprintf("%s, tiles of %d rows", label, tile_rows))
      }
      expect_identical(terra::datatype(terra::rast(out)), rep(want_type, 2), label = label)
      # The input's no-data value, which a float output holds.
      expect_identical(gdal_nodata_values(out), rep(case$nodata, 2), label = label)
      if (gdal) {
        g <- gdal_pixels(out)
        expect_identical(g$nodata, rep(case$nodata, 2), label = label)
        expect_identical(g$pixels == case$nodata, is.na(want), label = paste(label, "(GDAL's no-data cells)"))
        expect_identical(g$pixels[!is.na(want)], as.double(want[!is.na(want)]), label = paste(label, "(GDAL)"))
      }
    }
  }
})

test_that("`nodata =` makes an input's cells of that value NA, on a LAN file and on a raster without a no-data value", {
  out <- tempfile(fileext = ".tif")
  # A LAN file has no no-data value of its own.
  lan <- tile_scene(rows = 22, columns = 11, bands = 2, seed = 4)
  x <- read_lan(lan)
  x[x == 0] <- NA
  expect_true(anyNA(x))
  for (tile_rows in c(3, 22)) {
    process_raster(lan, out, step_median(3, na.rm = TRUE), tile_rows = tile_rows, nodata = 0)
    want <- median_filter(x, 3, na.rm = TRUE)
    got <- cells(out)
    expect_cells(got, stored_as(want, terra::datatype(terra::rast(out))[1]), sprintf("LAN input, tiles of %d rows", tile_rows))
  }
  expect_identical(gdal_nodata_values(out), c(0, 0))
  # Without `nodata`, the zeros are values.
  process_raster(lan, out, step_median(3, na.rm = TRUE), tile_rows = 3)
  expect_false(anyNA(cells(out)))

  skip_without_gdal()
  y <- holed_cells("INT2S")
  y[is.na(y)] <- -1
  input <- gdal_write(y, "Int16")
  expect_null(gdal_nodata_values(input))
  y[y == -1] <- NA
  process_raster(input, out, step_mean(3, border = "na"), tile_rows = 5, nodata = -1)
  expect_cells(cells(out), as_float32(mean_filter(y, 3, border = "na")), "Int16 input with nodata = -1")
  expect_identical(gdal_nodata_values(out), c(-1, -1))
})

test_that("`type =` writes each sample type, by terra's name or GDAL's", {
  input <- terra_raster(type_cells("INT1U", 19, 9, 2), "INT1U")
  x <- cells(input)
  want <- median_filter(x, 3)
  out <- tempfile(fileext = ".tif")
  types <- c(INT1U = "Byte", INT2U = "UInt16", INT2S = "Int16", INT4S = "Int32", FLT4S = "Float32", FLT8S = "Float64")
  for (terra_name in names(types)) {
    for (name in c(terra_name, types[[terra_name]])) {
      process_raster(input, out, step_median(3), tile_rows = 4, type = name)
      expect_identical(terra::datatype(terra::rast(out)), rep(terra_name, 2), label = name)
      expect_cells(cells(out), want, name)
    }
  }
  # A LAN output holds bytes and signed 16-bit words, as `bits` 8 and 16.
  lan_in <- tile_scene(rows = 19, columns = 9, bands = 2)
  lan_out <- tempfile(fileext = ".lan")
  for (case in list(list(type = "INT1U", bytes = 1), list(type = "Int16", bytes = 2))) {
    process_raster(lan_in, lan_out, step_median(3), tile_rows = 4, type = case$type)
    expect_identical(file.size(lan_out), 128 + 19 * 9 * 2 * case$bytes, label = case$type)
    expect_identical(as.double(read_lan(lan_out)), as.double(median_filter(read_lan(lan_in), 3)), label = case$type)
  }
})

test_that("the default type is the input's where every step keeps whole numbers in its range, else 32-bit floats", {
  out <- tempfile(fileext = ".tif")
  byte <- terra_raster(type_cells("INT1U", 12, 8, 1), "INT1U")
  uint16 <- terra_raster(type_cells("INT2U", 12, 8, 1), "INT2U")
  float64 <- terra_raster(type_cells("FLT8S", 12, 8, 1), "FLT8S")
  lan8 <- tile_scene(rows = 12, columns = 8, bands = 1)
  lan16 <- tile_scene(rows = 12, columns = 8, bands = 1, bits = 16)
  cases <- list(
    list(input = byte, steps = step_median(3), type = "INT1U"),
    list(input = byte, steps = list(step_min(3), step_max(5)), type = "INT1U"),
    list(input = byte, steps = step_equalize(), type = "INT1U"),
    list(input = byte, steps = step_mean(3), type = "FLT4S"),
    list(input = byte, steps = step_laplacian(), type = "FLT4S"),
    list(input = uint16, steps = step_median(3), type = "INT2U"),
    list(input = uint16, steps = step_stretch(to = c(0, 1)), type = "FLT4S"),
    list(input = float64, steps = step_median(3), type = "FLT8S"),
    list(input = float64, steps = step_mean(3), type = "FLT8S"),
    list(input = lan8, steps = step_median(3), type = "INT1U"),
    list(input = lan16, steps = step_median(3), type = "INT2S"),
    list(input = lan8, steps = list(step_median(3), step_stretch(to = c(0, 1))), type = "FLT4S")
  )
  for (case in cases) {
    steps <- if (inherits(case$steps, "vorn_step")) list(case$steps) else case$steps
    label <- sprintf("%s: %s", basename(case$input), paste(vapply(steps, function(s) s$label, ""), collapse = " + "))
    process_raster(case$input, out, case$steps, tile_rows = 5)
    expect_identical(terra::datatype(terra::rast(out)), case$type, label = label)
  }
})

test_that("a value the output's type cannot hold is an error naming the tile, and leaves no output", {
  dir <- tempfile("out-")
  dir.create(dir)
  out <- file.path(dir, "out.tif")
  # 300 into bytes: a block of it, so that the median keeps it (rows 9 to 12).
  high <- array(10, c(20, 9, 1))
  high[9:12, 3:7, 1] <- 300
  lan <- tile_scene(rows = 20, columns = 9, bands = 1)
  lan_high <- tempfile(fileext = ".lan")
  write_lan(high, lan_high)
  cases <- list(
    list(input = terra_raster(high, "INT2S"), steps = step_median(3), type = "INT1U", tile = "rows 9 to 12"),
    # The same through the native tile chain, which checks as it converts.
    list(input = lan_high, steps = step_median(3), type = "INT1U", tile = "rows 9 to 12"),
    # Fractions of a mean into whole numbers.
    list(input = lan, steps = step_mean(3), type = "INT2S", tile = "rows 1 to 4"),
    # NA (the edges under border = "na") into whole numbers, with no
    # no-data value to write it as.
    list(input = lan, steps = step_min(3, border = "na"), type = "INT2S", tile = "rows 1 to 4"),
    list(input = lan, steps = step_min(3, border = "na"), type = "Byte", tile = "rows 1 to 4")
  )
  for (case in cases) {
    expect_error(process_raster(case$input, out, case$steps, tile_rows = 4, type = case$type),
                 paste0("tile of ", case$tile), label = case$type)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(), label = case$type)
  }
  # A LAN output holds no floats, nor NA.
  lan_out <- file.path(dir, "out.lan")
  expect_error(process_raster(lan, lan_out, step_mean(3), type = "FLT4S"), "FLT4S")
  expect_error(process_raster(lan, lan_out, step_mean(3), type = "Float64"), "Float64|FLT8S")
  expect_error(process_raster(lan, lan_out, step_min(3, border = "na"), tile_rows = 4), "tile of rows 1 to 4")
  expect_error(process_raster(lan, out, step_median(3), type = "INT3U"), "`type`")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("GDAL creation options reach the file: DEFLATE when asked, LZW by default", {
  input <- terra_raster(type_cells("FLT4S", 30, 12, 2), "FLT4S")
  want <- as_float32(mean_filter(cells(input), 3))
  out <- tempfile(fileext = ".tif")
  for (case in list(list(gdal = NULL, compression = "LZW"), list(gdal = c("COMPRESS=DEFLATE"), compression = "DEFLATE"),
                    list(gdal = c("COMPRESS=DEFLATE", "PREDICTOR=3"), compression = "DEFLATE"))) {
    label <- if (is.null(case$gdal)) "no options" else paste(case$gdal, collapse = " ")
    process_raster(input, out, step_mean(3), tile_rows = 7, gdal = case$gdal)
    expect_identical(gdal_compression(out), case$compression, label = label)
    expect_cells(cells(out), want, label)
  }
})

test_that("a failed job leaves no output and no pieces, and an existing output as it was", {
  dir <- tempfile("out-")
  dir.create(dir)
  x <- type_cells("FLT4S", 30, 10, 2)
  x[26, 3, 2] <- -1
  input <- terra_raster(x, "FLT4S")
  fails <- step_custom(function(b) {
    if (any(b == -1, na.rm = TRUE)) stop("a cell of -1")
    b
  }, name = "refuse -1")
  out <- file.path(dir, "out.tif")
  # The step sees the rows of the tile of rows 25 to 28 and their halo.
  expect_error(process_raster(input, out, list(fails, step_mean(3)), tile_rows = 4), "tile of rows 25 to 28.*a cell of -1")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
  # An output of an earlier job stays as it was, sidecars and all.
  process_raster(input, out, step_median(3), tile_rows = 4)
  before <- list.files(dir, all.files = TRUE, no.. = TRUE)
  sums <- tools::md5sum(file.path(dir, before))
  expect_error(process_raster(input, out, list(fails, step_mean(3)), tile_rows = 4), "a cell of -1")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), before)
  expect_identical(tools::md5sum(file.path(dir, before)), sums)
})

test_that("pieces written by several workers join into the output that one session writes", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dir <- tempfile("out-")
  dir.create(dir)
  input <- terra_raster(holed_cells("FLT4S", bands = 3), "FLT4S", -9999)
  steps <- na_jobs[[1]]$steps
  one <- tempfile(fileext = ".tif")
  process_raster(input, one, steps, tile_rows = 3)
  old <- future::plan("multisession", workers = 3L)
  on.exit(future::plan(old), add = TRUE)
  out <- file.path(dir, "out.tif")
  # LZW pieces joined, uncompressed rows written in place in one file by
  # every worker, and pieces that GDAL's block writer made.
  for (gdal in list(NULL, "COMPRESS=NONE", "COMPRESS=DEFLATE")) {
    label <- paste("3 workers,", if (is.null(gdal)) "LZW" else gdal)
    process_raster(input, out, steps, tile_rows = 3, gdal = gdal)
    expect_cells(cells(out), cells(one), label)
    expect_identical(gdal_nodata_values(out), rep(-9999, 3), label = label)
    expect_identical(gdal_statistics(out), gdal_statistics(one), label = label)
    if (!identical(gdal, "COMPRESS=NONE")) {
      expect_identical(gdal_compression(out), if (is.null(gdal)) "LZW" else "DEFLATE", label = label)
    }
    # Nothing beside the output but GDAL's sidecar of it.
    expect_identical(setdiff(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tif.aux.xml"), "out.tif", label = label)
  }
  # A step that fails in the runs of several workers: no output, and no
  # piece of any of them, when the error reaches the caller (who may quit
  # the session at once) and once every worker is idle again.
  fails <- step_custom(function(b) if (anyNA(b)) stop("NA seen") else b, name = "no NA")
  before <- list.files(dir, all.files = TRUE, no.. = TRUE)
  for (try in 1:3) {
    expect_error(process_raster(input, file.path(dir, "failed.tif"), fails, tile_rows = 3), "NA seen")
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), before,
                     label = sprintf("the folder when the error returns (job %d)", try))
    # A future on each worker runs once its work of the failed job is done.
    invisible(future.apply::future_lapply(1:3, function(i) Sys.getpid(), future.scheduling = 1))
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), before,
                     label = sprintf("the folder once the workers are idle (job %d)", try))
  }
})

# Output options the workers write without GDAL (uncompressed strips in
# place in the whole file, LZW with or without differencing, samples
# interleaved or band after band, BigTIFF), each against the same job
# through terra's block writer.
native_options <- list(NULL, "COMPRESS=NONE", c("COMPRESS=LZW", "PREDICTOR=2"), c("COMPRESS=NONE", "INTERLEAVE=BAND"),
                       c("INTERLEAVE=BAND", "PREDICTOR=2"), c("COMPRESS=NONE", "BIGTIFF=YES"))

through_gdals_writer <- function(expr) {
  old <- options(vorn.native_pieces = FALSE)
  on.exit(options(old))
  expr
}

test_that("the workers' own GeoTIFF writer gives what GDAL's does, for every type and layout", {
  gdal <- gdal_available()
  out <- tempfile(fileext = ".tif")
  through_gdal <- tempfile(fileext = ".tif")
  for (type in c("INT1U", "INT2S", "INT2U", "INT4S", "FLT4S", "FLT8S")) {
    nodata <- switch(type, INT1U = 255, INT2U = 65535, -9999)
    input <- terra_raster(holed_cells(type, bands = 3), type, nodata)
    want <- stored_as(median_filter(cells(input), 3, na.rm = TRUE), type)
    for (options in native_options) {
      label <- sprintf("%s, %s", type, if (is.null(options)) "no options" else paste(options, collapse = " "))
      process_raster(input, out, step_median(3, na.rm = TRUE), tile_rows = 4, gdal = options)
      through_gdals_writer(process_raster(input, through_gdal, step_median(3, na.rm = TRUE), tile_rows = 4, gdal = options))
      expect_cells(cells(out), want, label)
      expect_cells(cells(out), cells(through_gdal), paste(label, "against GDAL's writer"))
      expect_identical(gdal_nodata_values(out), rep(nodata, 3), label = label)
      expect_identical(gdal_compression(out), gdal_compression(through_gdal), label = label)
      # Each band's range, over the cells that are not NA, as GDAL prints it.
      range_of <- apply(want, 3, function(b) as.numeric(sprintf("%.14g", range(b, na.rm = TRUE))))
      expect_equal(unname(gdal_statistics(out)), unname(range_of), tolerance = 0, label = paste(label, "statistics"))
      expect_identical(gdal_statistics(out), gdal_statistics(through_gdal), label = paste(label, "statistics"))
      if (!is.null(gdal)) {
        got <- gdal_pixels(out)
        expect_cells(got$pixels, ifelse(is.na(want), nodata, want), paste(label, "as GDAL reads it"))
      }
    }
  }
})

test_that("LZW strips that fill the code table, grow the codes to 12 bits or hold one byte decode as written", {
  gdal <- gdal_available()
  set.seed(11)
  out <- tempfile(fileext = ".tif")
  lan <- tempfile(fileext = ".lan")
  cases <- list(
    # Bytes that hardly repeat (a median of noise): a code for nearly
    # every byte, the table full and cleared many times in a strip.
    random = array(as.double(sample(0:255, 160 * 700, TRUE)), c(160, 700, 1)),
    # Long runs: few codes, each longer than the last.
    runs = array(as.double(rep(c(7, 200), each = 56000)), c(160, 700, 1)),
    # Ramps that repeat: the table grows through every code width.
    ramps = array(as.double(rep(0:255, length.out = 3 * 160 * 700)), c(160, 700, 3)),
    one_cell = array(42, c(1, 1, 1)))
  for (name in names(cases)) {
    x <- cases[[name]]
    write_lan(x, lan)
    for (options in list(NULL, "PREDICTOR=2")) {
      label <- paste(name, paste(options, collapse = " "))
      process_raster(lan, out, step_median(3), tile_rows = 40, gdal = options)
      want <- median_filter(x, 3)
      expect_identical(gdal_compression(out), "LZW", label = label)
      expect_identical(unname(cells(out)), unname(want), label = label)
      if (!is.null(gdal)) expect_identical(unname(gdal_pixels(out)$pixels), unname(want), label = paste(label, "(GDAL)"))
    }
  }
})
