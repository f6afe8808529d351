# Fixtures for the LAN tests: small files written byte by byte, so that each
# test shows the header and the samples it is about.

int32_le <- function(v) writeBin(as.integer(v), raw(), size = 4L, endian = "little")

# A 128-byte header with the three counts at their offsets; `fill` for the
# bytes that the library carries but does not read.
lan_header_bytes <- function(bands, rows, columns, fill = as.raw(0)) {
  h <- rep(as.raw(fill), 128L)
  h[9:12] <- int32_le(bands)
  h[17:20] <- int32_le(columns)
  h[21:24] <- int32_le(rows)
  h
}

# Writes a LAN file and returns its path; `data` are the bytes after the header.
lan_fixture <- function(bands, rows, columns, data = integer(), header = NULL,
                        path = tempfile(fileext = ".lan")) {
  if (is.null(header)) header <- lan_header_bytes(bands, rows, columns)
  writeBin(c(header, as.raw(data)), path)
  path
}

file_bytes <- function(path) readBin(path, "raw", file.size(path))

# The file from the documentation of the format: 3 bands, 2 rows, 2 columns,
# data bytes 1..12 in file order.
part_file <- function() lan_fixture(3, 2, 2, 1:12)

raw_read <- function(path, n, fill = -7L) {
  .C("readLAN", path, samples = rep(as.integer(fill), n), PACKAGE = "vorn")$samples
}

raw_info <- function(path) {
  out <- .C("getImgData", path, bands = -7L, rows = -7L, columns = -7L, PACKAGE = "vorn")
  c(out$bands, out$rows, out$columns)
}

raw_write <- function(template, path, samples) {
  invisible(.C("writeLAN", template, path, as.integer(samples), PACKAGE = "vorn"))
}

# Faults of the LAN core that real file systems show rarely: the file being
# read cut short after `n` blocks, or the n-th write failing as on a full disk.
lan_fault <- function(what, n) invisible(.Call(vorn:::C_vorn_lan_test_hook, what, as.integer(n)))

# A scene of random samples in [row, column, band] order.
random_scene <- function(rows, columns, bands, seed = 1) {
  set.seed(seed)
  array(sample(0:255, rows * columns * bands, replace = TRUE), c(rows, columns, bands))
}

# GDAL's LAN driver through Debian's Python bindings.
gdal_python <- "/usr/bin/python3"
gdal_script <- function() test_path("gdal-lan.py")
gdal_available <- function() {
  file.exists(gdal_python) &&
    suppressWarnings(system2(gdal_python, c("-c", shQuote("from osgeo import gdal")),
                             stdout = FALSE, stderr = FALSE)) == 0L
}
skip_without_gdal <- function() {
  skip_if_not(gdal_available(),
              "GDAL's Python bindings are not installed (Debian: python3-gdal python3-numpy)")
}
gdal_run <- function(...) {
  out <- suppressWarnings(system2(gdal_python, c(shQuote(gdal_script()), shQuote(c(...))),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0L) stop("GDAL helper failed: ", paste(out, collapse = "\n"))
  out
}
# GDAL's view of a LAN file: its size, band count and pixels as [row, column, band].
gdal_read <- function(path) {
  dump <- tempfile(fileext = ".u8")
  on.exit(unlink(dump))
  info <- as.integer(strsplit(gdal_run("read", path, dump), " ")[[1]])
  names(info) <- c("bands", "rows", "columns")
  v <- as.integer(readBin(dump, "raw", prod(info)))
  # GDAL's array is [band, row, column] in C order.
  list(info = info, pixels = aperm(array(v, unname(info[c(3, 2, 1)])), c(2L, 1L, 3L)))
}
