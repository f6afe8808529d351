# GeoTIFF pieces written by terra from row ranges of one raster, joined
# without recompressing: terra and GDAL read the joined file as the raster
# written whole, with its extent, CRS, no-data value and metadata.

tiff_join <- function(pieces, drop = integer(), metadata = NULL) {
  .Call(vorn:::C_vorn_tiff_join, pieces, as.integer(drop), metadata, FALSE)
}
tiff_tag <- function(path, tag) .Call(vorn:::C_vorn_tiff_ascii_tag, path, as.integer(tag))

# A raster of random values in the range of `type`, a tenth of them NA when
# `na` and the rows `blank` all NA, on a UTM grid of 30 m cells.
join_scene <- function(rows, columns, bands, type, na = FALSE, blank = integer(), seed = 1) {
  set.seed(seed)
  r <- terra::rast(nrows = rows, ncols = columns, nlyrs = bands, xmin = 500000, xmax = 500000 + 30 * columns,
                   ymin = 4e6, ymax = 4e6 + 30 * rows, crs = "EPSG:32631")
  n <- rows * columns * bands
  v <- switch(type,
    INT1U = sample(0:254, n, replace = TRUE),
    INT2S = sample(-32767:32767, n, replace = TRUE),
    INT4S = round(runif(n, -2e9, 2e9)),
    FLT4S = runif(n, -1000, 1000),
    FLT8S = rnorm(n) * 1e6
  )
  if (na) v[sample(n, n %/% 10)] <- NA
  cells <- rep((rep(blank, each = columns) - 1) * columns + seq_len(columns), bands)
  v[cells + rep(seq_len(bands) - 1, each = length(blank) * columns) * rows * columns] <- NA
  terra::values(r) <- v
  r
}

# Writes rows of `r` in pieces of `rows_each` rows, as a tiled job's workers
# do (terra's block writer, each piece in two runs of rows), and returns
# their paths.
write_pieces <- function(r, rows_each, type, gdal, folder) {
  first <- cumsum(c(1L, head(rows_each, -1L)))
  vapply(seq_along(rows_each), function(i) {
    path <- file.path(folder, sprintf("piece%d.tif", i))
    piece <- r[first[i]:(first[i] + rows_each[i] - 1L), , drop = FALSE]
    v <- terra::values(piece)
    out <- terra::rast(piece)
    terra::writeStart(out, path, datatype = type, gdal = gdal, names = names(r))
    half <- max(1L, rows_each[i] %/% 2L)
    for (run in list(c(1L, half), c(half + 1L, rows_each[i]))) {
      if (run[1] > run[2]) next
      cells <- ((run[1] - 1L) * ncol(r) + 1L):(run[2] * ncol(r))
      terra::writeValues(out, v[cells, , drop = FALSE], run[1], run[2] - run[1] + 1L)
    }
    terra::writeStop(out)
    path
  }, "")
}

gdal_json_available <- function() nzchar(Sys.which("gdalinfo")) && requireNamespace("jsonlite", quietly = TRUE)
# GDAL's view of a file, or NULL without gdalinfo or jsonlite.
gdal_json <- function(path) {
  if (!gdal_json_available()) return(NULL)
  jsonlite::fromJSON(paste(system2("gdalinfo", c("-json", "-checksum", shQuote(path)), stdout = TRUE),
                           collapse = "\n"), simplifyVector = FALSE)
}

test_that("pieces written by terra join into the raster written whole", {
  skip_if_not_installed("terra")
  strips <- function(k) paste0("BLOCKYSIZE=", k)
  tiles <- c("TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16")
  cases <- list(
    list(type = "INT1U", bands = 1, gdal = c("COMPRESS=LZW", strips(4)), rows = c(20, 24, 17)),
    list(type = "INT2S", bands = 3, gdal = c("COMPRESS=DEFLATE", "PREDICTOR=2", strips(4)), rows = c(24, 20, 17),
         na = TRUE),
    list(type = "INT4S", bands = 1, gdal = c("COMPRESS=NONE", strips(5)), rows = c(30, 25, 6)),
    list(type = "FLT4S", bands = 3, gdal = c("COMPRESS=DEFLATE", "PREDICTOR=3", strips(4)), rows = c(20, 40, 1),
         na = TRUE),
    list(type = "FLT8S", bands = 7, gdal = c("COMPRESS=LZW", "INTERLEAVE=BAND", strips(3)), rows = c(30, 30, 1)),
    list(type = "FLT4S", bands = 3, gdal = c("COMPRESS=LZW", tiles), rows = c(32, 16, 13), na = TRUE),
    list(type = "INT2S", bands = 7, gdal = c("COMPRESS=DEFLATE", "INTERLEAVE=BAND", tiles), rows = c(16, 45)),
    list(type = "FLT4S", bands = 1, gdal = c("COMPRESS=LZW", "BIGTIFF=YES", strips(8)), rows = c(16, 40, 5),
         na = TRUE),
    # Lossy, with tables that every piece shares.
    list(type = "INT1U", bands = 3, gdal = c("COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", strips(16)), rows = c(32, 16, 13)),
    # Blocks of NA alone are left out of the file (offset and count 0).
    list(type = "FLT4S", bands = 2, gdal = c("COMPRESS=LZW", "SPARSE_OK=TRUE", strips(4)), rows = c(20, 24, 17),
         na = TRUE, blank = 13:48),
    # No NA in the raster: the output is written without a no-data value.
    list(type = "INT1U", bands = 3, gdal = c("COMPRESS=LZW", strips(2)), rows = c(2, 58, 1), drop = TRUE)
  )
  for (case in cases) {
    info <- paste(case$type, case$bands, paste(case$gdal, collapse = " "))
    folder <- tempfile("join")
    dir.create(folder)
    r <- join_scene(sum(case$rows), 37, case$bands, case$type, na = isTRUE(case$na),
                    blank = if (is.null(case$blank)) integer() else case$blank)
    whole <- file.path(folder, "whole.tif")
    terra::writeRaster(r, whole, datatype = case$type, gdal = case$gdal)
    pieces <- write_pieces(r, case$rows, case$type, case$gdal, folder)
    # Each piece's metadata holds its own statistics; the R side combines
    # them, which for the test is the whole raster's text.
    expect_match(tiff_tag(pieces[2], 42112), "STATISTICS_MAXIMUM", info = info)
    metadata <- tiff_tag(whole, 42112)
    drop <- if (isTRUE(case$drop)) 42113L else integer()

    expect_identical(tiff_join(pieces, drop, metadata), pieces[1])
    joined <- terra::rast(pieces[1])
    reference <- terra::rast(whole)
    expect_identical(dim(joined), dim(r), info = info)
    expect_identical(as.vector(terra::ext(joined)), as.vector(terra::ext(r)), info = info)
    expect_identical(terra::crs(joined), terra::crs(reference), info = info)
    expect_identical(terra::values(joined), terra::values(reference), info = info)
    if (isTRUE(case$na)) expect_true(anyNA(terra::values(joined)), info = info)
    expect_identical(tiff_tag(pieces[1], 42112), metadata, info = info)
    expect_identical(is.na(tiff_tag(pieces[1], 42113)), isTRUE(case$drop), info = info)

    g <- gdal_json(pieces[1])
    if (!is.null(g)) {
      w <- gdal_json(whole)
      expect_identical(g$size, w$size, info = info)
      expect_identical(g$geoTransform, w$geoTransform, info = info)
      expect_identical(g$coordinateSystem$wkt, w$coordinateSystem$wkt, info = info)
      expect_identical(g$cornerCoordinates, w$cornerCoordinates, info = info)
      for (b in seq_len(case$bands)) {
        expect_identical(g$bands[[b]]$checksum, w$bands[[b]]$checksum, info = info)
        expect_identical(g$bands[[b]]$metadata, w$bands[[b]]$metadata, info = info)
        if (isTRUE(case$drop)) {
          expect_null(g$bands[[b]]$noDataValue)
        } else {
          expect_identical(g$bands[[b]]$noDataValue, w$bands[[b]]$noDataValue, info = info)
        }
      }
    }
    unlink(folder, recursive = TRUE)
  }
  if (!gdal_json_available()) skip("gdalinfo or jsonlite is missing: GDAL's reading was not checked")
})

test_that("pieces that do not fit are refused in process_raster()'s name, and piece 1 is left as it was", {
  skip_if_not_installed("terra")
  folder <- tempfile("join")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  r <- join_scene(12, 9, 1, "INT2S")
  pieces <- write_pieces(r, c(4, 8), "INT2S", c("COMPRESS=LZW", "BLOCKYSIZE=4"), folder)
  other <- file.path(folder, "other.tif")
  terra::writeRaster(join_scene(8, 10, 1, "INT2S"), other, datatype = "INT2S", gdal = "BLOCKYSIZE=4")
  deflated <- file.path(folder, "deflated.tif")
  terra::writeRaster(r[5:12, , drop = FALSE], deflated, datatype = "INT2S", gdal = c("COMPRESS=DEFLATE", "BLOCKYSIZE=4"))
  ragged <- file.path(folder, "ragged.tif")
  terra::writeRaster(r[1:6, , drop = FALSE], ragged, datatype = "INT2S", gdal = c("COMPRESS=LZW", "BLOCKYSIZE=4"))
  overviews <- file.path(folder, "overviews.tif")
  file.copy(pieces[2], overviews)
  system2("gdaladdo", c("-q", shQuote(overviews), "2"), stdout = FALSE, stderr = FALSE)
  before <- readBin(pieces[1], "raw", file.size(pieces[1]))
  refusals <- list(
    list(pieces = c(pieces[1], other), message = "piece 2 \\('.*other.tif'\\) differs from piece 1 in its width: 10 where piece 1 has 9"),
    list(pieces = c(pieces[1], deflated), message = "piece 2 .* in its compression: 8 where piece 1 has 5"),
    list(pieces = c(ragged, pieces[2]), message = "piece 1 .* has 6 rows, not a whole number of its blocks of 4"),
    list(pieces = c(pieces[1], pieces[1]), message = "piece 2 .* is the same file as piece 1"),
    list(pieces = c(pieces[1], file.path(folder, "missing.tif")), message = "piece 2 .* could not be opened"),
    list(pieces = c(pieces[1], folder), message = "piece 2 .* (is not a regular file|could not be opened)")
  )
  if (nzchar(Sys.which("gdaladdo"))) {
    refusals[[length(refusals) + 1]] <- list(pieces = c(pieces[1], overviews), message = "piece 2 .* holds more than one image directory")
  }
  for (refusal in refusals) {
    expect_error(tiff_join(refusal$pieces), paste0("^process_raster\\(\\): ", refusal$message),
                 info = refusal$message)
  }
  # A piece cut short: a block beyond its end.
  cut <- file.path(folder, "cut.tif")
  bytes <- readBin(pieces[2], "raw", file.size(pieces[2]))
  writeBin(head(bytes, -3L), cut)
  expect_error(tiff_join(c(pieces[1], cut)), "process_raster\\(\\): piece 2 .* is damaged")
  expect_identical(readBin(pieces[1], "raw", file.size(pieces[1])), before)

  expect_error(tiff_join(pieces, drop = 273L), "cannot be dropped")
  expect_error(tiff_join(character()), "`pieces` must be")
  expect_error(.Call(vorn:::C_vorn_tiff_join, pieces, "42113", NULL, FALSE), "`drop` must be")
  expect_error(tiff_join(pieces, metadata = c("a", "b")), "`metadata` must be")
  expect_identical(tiff_tag(pieces[1], 305L), NA_character_)
  expect_error(tiff_tag(pieces[1], 70000L), "`tag` must be")
  expect_error(tiff_tag(pieces[1], 256L), "process_raster\\(\\): .* tag 256 is not ASCII")
})

test_that("a join that removes each piece once it is copied leaves the first alone, the raster written whole", {
  skip_if_not_installed("terra")
  folder <- tempfile("pieces-")
  dir.create(folder)
  r <- join_scene(41, 13, 2, "INT2S", na = TRUE)
  pieces <- write_pieces(r, c(16, 16, 9), "INT2S", c("COMPRESS=LZW", "BLOCKYSIZE=8"), folder)
  whole <- file.path(folder, "whole.tif")
  terra::writeRaster(r, whole, datatype = "INT2S", gdal = c("COMPRESS=LZW", "BLOCKYSIZE=8"))
  .Call(vorn:::C_vorn_tiff_join, pieces, integer(), NULL, TRUE)
  expect_identical(file.exists(pieces), c(TRUE, FALSE, FALSE))
  expect_identical(terra::values(terra::rast(pieces[1])), terra::values(terra::rast(whole)))
})
