# The rasters a tiled job reads and writes: what it needs to know of its
# input (a LAN file read by the package, anything else through terra), the
# rows of a tile, the output's header, and GDAL outputs copied through terra
# from the finished LAN file.

# What the job needs to know of its input: the counts, the header of the
# output and its sample size, the CRS element of the output's sidecar, and
# how tiles are read. A LAN file (named `.lan`, or with a LAN signature) is
# read by the package itself, anything else through terra.
raster_source <- function(input, bits) {
  if (!is.null(bits) && !(identical(as.numeric(bits), 8) || identical(as.numeric(bits), 16))) {
    arg_error("bits", "NULL, 8 or 16", bits, "process_raster")
  }
  start <- .Call(C_vorn_lan_header_of, input)
  if (grepl("\\.lan$", input, ignore.case = TRUE) || start$signature) {
    info <- lan_info(input)
    out <- .Call(C_vorn_lan_output_header, start$header, if (is.null(bits)) 0L else as.integer(bits))
    return(list(info = info, reader = "lan", header = out$header, bits = as.numeric(out$bits),
                input_bits = as.numeric(start$bits),
                srs = aux_srs_element(paste0(input, ".aux.xml")), map = header_map_info(out$header, input),
                names = file_layer_names(input, info[["bands"]])))
  }
  need_package("terra", "process_raster")
  r <- tryCatch(terra::rast(input), error = function(e) {
    stop(sprintf("process_raster(): `input` is neither a .lan file nor a raster that terra reads ('%s'): %s",
                 input, conditionMessage(e)), call. = FALSE)
  })
  info <- c(bands = terra::nlyr(r), rows = terra::nrow(r), columns = terra::ncol(r))
  if (is.null(bits)) bits <- if (all(terra::datatype(r) %in% c("INT1U", "INT1S"))) 8 else 16
  map <- scene_map(r)
  header <- lan_header(info[["bands"]], info[["rows"]], info[["columns"]], check_map_info(map), bits)
  list(info = info, reader = "terra", header = header, bits = as.numeric(bits),
       srs = if (is.na(map$crs)) NULL else paste0("<SRS>", xml_escape(map$crs), "</SRS>"), map = map,
       names = names(r))
}

# A GDAL output is refused before any tile is computed if terra cannot
# write it: a raster of one cell with the output's bands and sample type is
# written as the copy will write it, to a file of the same extension in the
# session's temporary folder. A format that takes fewer bands (a PNG holds
# at most 4) or other samples fails here rather than after the whole job.
check_gdal_output <- function(output, bands, bits) {
  need_package("terra", "process_raster")
  probe <- tempfile(fileext = file_extension(output))
  on.exit(unlink(c(probe, gdal_sidecars(probe))))
  type <- if (bits == 16) "INT2S" else "INT1U"
  # GDAL's reason comes as a warning before terra's error.
  said <- character()
  tryCatch(withCallingHandlers({
    r <- terra::rast(nrows = 1, ncols = 1, nlyrs = bands, xmin = 0, xmax = 1, ymin = 0, ymax = 1, crs = "")
    terra::writeStart(r, filename = probe, datatype = type, NAflag = NA, overwrite = TRUE, progress = 0)
    terra::writeValues(r, matrix(0, 1, bands), 1, 1)
    terra::writeStop(r)
  }, warning = function(w) {
    said <<- c(said, trimws(gsub("\\s+", " ", conditionMessage(w))))
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(sprintf("process_raster(): `output` must be a .lan file or a raster format that terra writes, known by its extension, that holds %d band%s of %s; '%s': %s",
                 bands, if (bands == 1) "" else "s", if (bits == 16) "signed 16-bit samples" else "bytes",
                 basename(output), paste(c(said, conditionMessage(e)), collapse = "; ")),
         call. = FALSE)
  })
  invisible()
}

# The names terra gives the layers of a file whose bands have none, as a
# LAN file's: the file's name without its extension, and "_1", "_2", ...
# after it where there are several.
file_layer_names <- function(path, bands) {
  stem <- sub("\\.[^.]*$", "", basename(path))
  if (bands == 1) stem else paste0(stem, "_", seq_len(bands))
}

# ".tif" of "x.tif", "" of "x": GDAL drivers go by it.
file_extension <- function(path) {
  m <- regmatches(basename(path), regexpr("\\.[^.]+$", basename(path)))
  if (length(m)) m else ""
}

# The files GDAL may write beside a raster.
gdal_sidecars <- function(path) paste0(path, c(".aux.xml", ".ovr", ".msk"))

# The finished LAN rows copied into a raster of the format that `output`'s
# extension names, through terra, `block_rows` rows at a time, so that the
# copy needs no more memory than a tile. It is written under a temporary
# name beside `output` and renamed when complete, with the sidecars GDAL
# wrote. Samples are bytes (8-bit) or signed 16-bit words as in the LAN
# file, and no value stands for a missing one: terra would otherwise make
# 255 or -32768 missing and lose them (and a GeoTIFF gets none at all, see
# drop_tiff_nodata()).
copy_through_terra <- function(lan, output, info, map, bits, block_rows, layer_names = NULL) {
  rows <- info[["rows"]]
  columns <- info[["columns"]]
  bands <- info[["bands"]]
  r <- terra::rast(nrows = rows, ncols = columns, nlyrs = bands, xmin = 0, xmax = columns, ymin = 0, ymax = rows,
                   crs = "")
  if (!is.null(map) && all(map$pixel_size > 0)) {
    o <- map$origin
    px <- map$pixel_size
    terra::ext(r) <- terra::ext(o[[1]], o[[1]] + columns * px[[1]], o[[2]] - rows * px[[2]], o[[2]])
    if (!is.null(map$crs) && !is.na(map$crs)) terra::crs(r) <- map$crs
  }
  if (length(layer_names) == bands) names(r) <- layer_names
  ext <- file_extension(output)
  temp <- tempfile(paste0(".", substr(basename(output), 1, nchar(basename(output)) - nchar(ext)), "-"),
                   tmpdir = dirname(output), fileext = ext)
  on.exit(unlink(c(temp, gdal_sidecars(temp))), add = TRUE)
  # GDAL's block cache would take 5 % of the machine's memory, whatever the
  # scene; a few blocks' worth is as fast. Progress is progressr's, not
  # terra's bar.
  cache <- terra::gdalCache()
  on.exit(terra::gdalCache(cache), add = TRUE)
  terra::gdalCache(max(32, ceiling(4 * block_rows * columns * bands * bits / 8 / 2^20)))
  open <- FALSE
  on.exit(if (open) try(terra::writeStop(r), silent = TRUE), add = TRUE, after = FALSE)
  needed <- as.double(rows) * columns * bands * bits / 8
  # GDAL names a write that found the disk full in its own words ("cannot
  # open this file", a failed block write): the free space says which.
  said <- character()
  tryCatch(withCallingHandlers({
    terra::writeStart(r, filename = temp, datatype = if (bits == 16) "INT2S" else "INT1U", NAflag = NA,
                      overwrite = TRUE, progress = 0)
    open <- TRUE
    for (first in seq.int(0L, rows - 1L, by = block_rows)) {
      n <- min(block_rows, rows - first)
      x <- .Call(C_vorn_lan_read_rows, lan, as.integer(first), as.integer(n))
      terra::writeValues(r, .Call(C_vorn_cells_by_row, x), first + 1, n)
    }
    open <- FALSE
    terra::writeStop(r)
  }, warning = function(w) {
    # GDAL's complaints on the way to an error (a block that could not be
    # written, over and over); the error says what matters.
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(copy_failure(conditionMessage(e), output, needed - file_size_or_zero(temp),
                      .Call(C_vorn_free_bytes, dirname(output))), call. = FALSE)
  })
  for (w in unique(said)) warning(w, call. = FALSE)
  if (tolower(ext) %in% c(".tif", ".tiff")) drop_tiff_nodata(temp)
  if (!file.rename(temp, output)) {
    stop(sprintf("process_raster(): the finished output could not be renamed to '%s'.", output), call. = FALSE)
  }
  for (i in seq_along(gdal_sidecars(temp))) {
    from <- gdal_sidecars(temp)[i]
    # A sidecar of an earlier file of that name would describe this one.
    if (file.exists(from)) file.rename(from, gdal_sidecars(output)[i]) else unlink(gdal_sidecars(output)[i])
  }
  invisible(output)
}

# Removes the NoData tag (GDAL's private TIFF tag 42113) from every image
# directory of a TIFF file, in place. terra sets a NoData value on every
# band it writes (NaN when told there is none, which GDAL shows as
# "NoData Value=nan" on an integer band, and 255 or -32768 otherwise, which
# would make those samples missing), and it has no way to write none: the
# entry is taken out of its directory, the entries after it moved up, and
# the link to the next directory written after them. Classic and BigTIFF
# files of either byte order; anything else is left as it is.
drop_tiff_nodata <- function(path) {
  con <- file(path, "r+b")
  on.exit(close(con))
  head <- readBin(con, "raw", 16L)
  if (length(head) < 8L) return(invisible(FALSE))
  endian <- if (identical(head[1:2], charToRaw("II"))) "little" else if (identical(head[1:2], charToRaw("MM"))) "big"
  if (is.null(endian)) return(invisible(FALSE))
  # Unsigned numbers of the file's byte order, as doubles (exact to 2^53).
  value <- function(bytes) {
    v <- as.double(as.integer(bytes))
    if (endian == "big") v <- rev(v)
    sum(v * 256^(seq_along(v) - 1))
  }
  encode <- function(x, size) {
    bytes <- as.raw(floor(x / 256^(seq_len(size) - 1)) %% 256)
    if (endian == "big") rev(bytes) else bytes
  }
  big <- switch(as.character(value(head[3:4])), "42" = FALSE, "43" = TRUE, return(invisible(FALSE)))
  entry <- if (big) 20L else 12L
  count_size <- if (big) 8L else 2L
  link_size <- if (big) 8L else 4L
  offset <- if (big) value(head[9:16]) else value(head[5:8])
  dropped <- FALSE
  seen <- numeric()
  while (offset > 0 && !(offset %in% seen)) {
    seen <- c(seen, offset)
    seek(con, offset, rw = "read")
    n <- value(readBin(con, "raw", count_size))
    entries <- readBin(con, "raw", n * entry)
    link <- readBin(con, "raw", link_size)
    if (length(entries) != n * entry || length(link) != link_size) break
    starts <- (seq_len(n) - 1) * entry
    tags <- vapply(starts, function(at) value(entries[at + 1:2]), double(1))
    gone <- which(tags == 42113)
    if (length(gone)) {
      kept <- entries[-unlist(lapply(starts[gone], function(at) at + seq_len(entry)))]
      seek(con, offset, rw = "write")
      writeBin(c(encode(n - length(gone), count_size), kept, link, raw(entry * length(gone))), con)
      dropped <- TRUE
    }
    offset <- value(link)
  }
  invisible(dropped)
}

file_size_or_zero <- function(path) {
  size <- file.size(path)
  if (is.na(size)) 0 else size
}

# The message of a failed copy: a full disk as such when too little space
# is left for what remained to be written (`needed` bytes, about; `free` is
# NA where the system cannot tell), and GDAL's own words otherwise.
copy_failure <- function(message, output, needed, free) {
  if (!is.na(free) && free < max(needed, 1)) {
    return(sprintf("process_raster(): the disk holding '%s' is full: %s free, and the copy needs about %s more (%s).",
                   output, format_bytes(free), format_bytes(max(needed, 0)), message))
  }
  sprintf("process_raster(): writing '%s' failed: %s", output, message)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  k <- max(1, min(length(units), floor(log(max(bytes, 1), 1000)) + 1))
  if (k == 1) sprintf("%.0f bytes", bytes) else sprintf("%.1f %s", bytes / 1000^(k - 1), units[k])
}

# Rows [first, first + n) of the input as a [row, column, band] array.
read_tile_rows <- function(job, first, n) {
  if (job$reader == "lan") return(.Call(C_vorn_lan_read_rows, job$input, as.integer(first), as.integer(n)))
  r <- terra::rast(job$input)
  terra::readStart(r)
  on.exit(terra::readStop(r))
  v <- terra::readValues(r, row = first + 1, nrows = n, col = 1, ncols = terra::ncol(r), mat = TRUE)
  # terra gives the cells row by row, one column per layer.
  aperm(array(v, c(terra::ncol(r), n, terra::nlyr(r))), c(2L, 1L, 3L))
}
