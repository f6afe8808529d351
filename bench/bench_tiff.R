# GeoTIFF pieces joined: a 7-band Float32 scene written by terra as 8
# pieces of whole strips (LZW, as a tiled job's workers write them), joined
# by copying their compressed blocks, beside what a terra user does to make
# one file of them (a VRT of the pieces written out again, which decodes
# and recompresses every block) and beside terra writing the scene whole.
# Each join starts from fresh copies of the pieces (not timed). The machine's
# cores and the file system of the data folder are printed.
#
#   Rscript bench/bench_tiff.R [size]      (default 3000)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))
if (!requireNamespace("terra", quietly = TRUE)) {
  cat("tiff: terra is not installed, nothing measured\n")
  quit(status = 0)
}

args <- commandArgs(trailingOnly = TRUE)
side <- if (length(args)) as.integer(args[[1]]) else 3000L
bands <- 7L
workers <- 8L
size <- sprintf("%dx%dx%d", bands, side, side)
cat(sprintf("tiff: %d cores; data folder on %s\n", parallel::detectCores(),
            paste(system2("df", c("-T", shQuote(data_dir)), stdout = TRUE)[2], collapse = "")))

set.seed(1)
r <- terra::rast(nrows = side, ncols = side, nlyrs = bands, xmin = 0, xmax = side * 30, ymin = 0,
                 ymax = side * 30, crs = "EPSG:32631")
# Smooth values with noise, which LZW compresses about as it does imagery.
terra::values(r) <- round(outer(seq_len(side * side), seq_len(bands), function(i, b) sin(i / 5000 + b)) * 1000 +
                            runif(side * side * bands), 2)
gdal <- c("COMPRESS=LZW", "BLOCKYSIZE=16")
folder <- file.path(data_dir, "tiff-pieces")
unlink(folder, recursive = TRUE)
dir.create(folder)
rows_each <- rep(ceiling(side / workers / 16) * 16, workers)
rows_each[workers] <- side - sum(rows_each[-workers])
first <- cumsum(c(1L, head(rows_each, -1L)))
pristine <- vapply(seq_len(workers), function(i) {
  path <- file.path(folder, sprintf("pristine%d.tif", i))
  terra::writeRaster(r[first[i]:(first[i] + rows_each[i] - 1L), , drop = FALSE], path,
                     datatype = "FLT4S", gdal = gdal)
  path
}, "")
cat(sprintf("tiff: %d pieces, %.0f MB compressed, %.0f MB of samples\n", workers,
            sum(file.size(pristine)) / 1e6, 4 * side * side * bands / 1e6))

# Median seconds of `run(pieces)` over `reps` runs, each on fresh copies.
timed_on_copies <- function(run, reps = 5) {
  times <- vapply(seq_len(reps), function(k) {
    pieces <- file.path(folder, sprintf("piece%d.tif", seq_len(workers)))
    stopifnot(all(file.copy(pristine, pieces, overwrite = TRUE)))
    system("sync")
    t0 <- proc.time()[["elapsed"]]
    run(pieces)
    proc.time()[["elapsed"]] - t0
  }, numeric(1))
  stats::median(times)
}

joined <- file.path(folder, "joined.tif")
record("tiff join pieces", size, "vorn tiff_join", timed_on_copies(function(pieces) {
  .Call(vorn:::C_vorn_tiff_join, pieces, integer(), NULL)
}))
record("tiff join pieces", size, "terra vrt+writeRaster", timed_on_copies(function(pieces) {
  terra::writeRaster(terra::vrt(pieces), joined, datatype = "FLT4S", gdal = gdal, overwrite = TRUE)
}, reps = 3))
whole <- file.path(folder, "whole.tif")
record("tiff join pieces", size, "terra writeRaster whole", bench_time(
  terra::writeRaster(r, whole, datatype = "FLT4S", gdal = gdal, overwrite = TRUE), reps = 3))

# The joined file is the scene.
pieces <- file.path(folder, sprintf("piece%d.tif", seq_len(workers)))
stopifnot(all(file.copy(pristine, pieces, overwrite = TRUE)))
invisible(.Call(vorn:::C_vorn_tiff_join, pieces, integer(), NULL))
stopifnot(identical(terra::values(terra::rast(pieces[1])), terra::values(terra::rast(whole))))
unlink(folder, recursive = TRUE)
write_results("tiff")
