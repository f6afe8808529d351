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
  fields <- strsplit(gdal_run("read", path, dump), " ")[[1]]
  info <- as.integer(fields[1:3])
  names(info) <- c("bands", "rows", "columns")
  v <- readBin(dump, "integer", prod(info), size = 2L, signed = TRUE, endian = "little")
  # GDAL's array is [band, row, column] in C order.
  list(info = info, type = fields[4], pixels = aperm(array(v, unname(info[c(3, 2, 1)])), c(2L, 1L, 3L)))
}

# The samples of a scene without the attributes read_lan() attaches.
pixels <- function(x) {
  attr(x, "map_info") <- NULL
  attr(x, "lan_header") <- NULL
  x
}

# A header as GDAL and other LAN programs write it: a signature, the pack
# type (0 8-bit, 1 4-bit, 2 16-bit), a 16-bit band count, int32 counts (float
# ones for the older "HEADER" signature) and the map of the upper-left
# pixel's centre and the pixel sizes.
declared_header <- function(bands, rows, columns, pack = 0, signature = "HEAD74",
                            map = c(0.5, rows - 0.5, 1, 1), map_type = 0) {
  h <- raw(128L)
  h[1:6] <- charToRaw(signature)
  h[7:8] <- writeBin(as.integer(pack), raw(), size = 2L, endian = "little")
  h[9:10] <- writeBin(as.integer(bands), raw(), size = 2L, endian = "little")
  counts <- if (signature == "HEADER") {
    writeBin(as.double(c(columns, rows)), raw(), size = 4L, endian = "little")
  } else {
    writeBin(as.integer(c(columns, rows)), raw(), size = 4L, endian = "little")
  }
  h[17:24] <- counts
  h[89:90] <- writeBin(as.integer(map_type), raw(), size = 2L, endian = "little")
  h[113:128] <- writeBin(as.double(map), raw(), size = 4L, endian = "little")
  h
}

# GDAL's georeference of a raster: origin, pixel size (y negative) and WKT.
gdal_geo <- function(path) {
  out <- gdal_run("geo", path)
  list(transform = as.numeric(strsplit(out[1], " ")[[1]]), wkt = paste(out[-1], collapse = "\n"))
}

# Runs `code` in an R process of its own, with this session's library paths,
# stopped after `seconds`: a call that waits in open() for a pipe's partner is
# beyond the reach of interrupts, so only a process of its own can show that
# nothing waits. Gives its output lines and its exit status (124: stopped).
run_limited <- function(code, seconds = 60) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")), code), script)
  out <- suppressWarnings(system2("timeout", c(seconds, shQuote(file.path(R.home("bin"), "Rscript")),
                                               shQuote(script)), stdout = TRUE, stderr = TRUE))
  list(output = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}

# Replaces one of the package's functions for the length of `code`.
with_replaced <- function(name, replacement, code) {
  ns <- asNamespace("vorn")
  real <- get(name, envir = ns)
  unlockBinding(name, ns)
  assign(name, replacement, envir = ns)
  on.exit({
    assign(name, real, envir = ns)
    lockBinding(name, ns)
  })
  code
}
