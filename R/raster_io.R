# The rasters a tiled job reads: what it needs to know of its input (a LAN
# file read by the package, anything else through terra), the rows of a
# tile, the output's header, and the check of a GDAL output's format
# (R/raster_out.R writes them).

# What the job needs to know of its input: the counts, the header of the
# output and its sample size, the CRS element of the output's sidecar, and
# how tiles are read. A LAN file (named `.lan`, or with a LAN signature) is
# read by the package itself, anything else through terra.
raster_source <- function(input, bits, nodata = NULL) {
  if (!is.null(bits) && !(identical(as.numeric(bits), 8) || identical(as.numeric(bits), 16))) {
    arg_error("bits", "NULL, 8 or 16", bits, "process_raster")
  }
  start <- .Call(C_vorn_lan_header_of, input)
  if (grepl("\\.lan$", input, ignore.case = TRUE) || start$signature) {
    info <- lan_info(input)
    out <- .Call(C_vorn_lan_output_header, start$header, if (is.null(bits)) 0L else as.integer(bits))
    # A LAN file has no no-data value of its own.
    return(list(info = info, reader = "lan", header = out$header, bits = as.numeric(out$bits),
                input_bits = as.numeric(start$bits), type = if (start$bits == 16) "INT2S" else "INT1U",
                nodata = nodata,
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
  list(info = info, reader = "terra", header = header, bits = as.numeric(bits), type = input_type(r),
       nodata = if (!is.null(nodata)) nodata else gdal_nodata(input),
       srs = if (is.na(map$crs)) NULL else paste0("<SRS>", xml_escape(map$crs), "</SRS>"), map = map,
       names = names(r))
}

# The type of a raster's samples among those a tiled job writes: its
# layers' own, or the narrowest that holds all of them.
input_type <- function(r) {
  types <- unique(terra::datatype(r))
  widen <- c(INT1U = "INT1U", INT1S = "INT2S", INT2U = "INT2U", INT2S = "INT2S", INT4S = "INT4S", INT4U = "FLT8S",
             INT8S = "FLT8S", INT8U = "FLT8S", FLT4S = "FLT4S", FLT8S = "FLT8S")
  types <- unname(widen[types])
  types[is.na(types)] <- "FLT8S"
  if (length(types) == 1L) return(types)
  ints <- types[!is_float_type(types)]
  if (all(!is_float_type(types))) {
    r <- range(unlist(lapply(ints, type_range)))
    for (t in c("INT1U", "INT2U", "INT2S", "INT4S")) if (r[1] >= type_range(t)[1] && r[2] <= type_range(t)[2]) return(t)
  }
  if (all(types %in% c("INT1U", "INT1S", "INT2U", "INT2S", "FLT4S"))) "FLT4S" else "FLT8S"
}

# The no-data value GDAL reports for a raster file's first band, or NULL;
# NaN for a float band that marks missing values so.
gdal_nodata <- function(path) {
  # gdalinfo warns of what PROJ makes of an odd CRS; only the value matters here.
  text <- tryCatch(suppressWarnings(terra::describe(path, options = "-json")), error = function(e) character())
  hit <- regmatches(text, regexpr('"noDataValue":[^,}]+', text))
  if (!length(hit)) return(NULL)
  value <- trimws(gsub('"', "", sub('"noDataValue":', "", hit[1])))
  if (tolower(value) == "nan") return(NaN)
  v <- suppressWarnings(as.numeric(value))
  if (is.na(v)) NULL else v
}

# The file of a SpatRaster given as a job's input: tiles are read by path,
# so a raster of one file, all of its layers, is taken; a raster in memory
# or of several files, or a subset of a file's layers, is refused.
raster_file <- function(input, fn) {
  if (!inherits(input, "SpatRaster")) return(input)
  sources <- unique(terra::sources(input))
  whole <- length(sources) == 1L && nzchar(sources) &&
    tryCatch(terra::nlyr(terra::rast(sources)) == terra::nlyr(input), error = function(e) FALSE)
  if (!whole) {
    fn_error(fn, "a SpatRaster `input` must be all the layers of one file; write it with terra::writeRaster() and give its path.")
  }
  sources
}

# A GDAL output is refused before any tile is computed if terra cannot
# write it: a raster of one cell with the output's bands and sample type is
# written as the copy will write it, to a file of the same extension in the
# session's temporary folder. A format that takes fewer bands (a PNG holds
# at most 4) or other samples fails here rather than after the whole job.
check_gdal_output <- function(output, bands, form) {
  need_package("terra", "process_raster")
  probe <- tempfile(fileext = file_extension(output))
  on.exit(unlink(c(probe, gdal_sidecars(probe))))
  type <- form$type
  # GDAL's reason comes as a warning before terra's error.
  said <- character()
  tryCatch(withCallingHandlers({
    r <- terra::rast(nrows = 1, ncols = 1, nlyrs = bands, xmin = 0, xmax = 1, ymin = 0, ymax = 1, crs = "")
    terra::writeStart(r, filename = probe, datatype = type, NAflag = if (is.null(form$nodata)) NA else form$nodata,
                      gdal = form$gdal, overwrite = TRUE, progress = 0)
    terra::writeValues(r, matrix(0, 1, bands), 1, 1)
    terra::writeStop(r)
  }, warning = function(w) {
    said <<- c(said, trimws(gsub("\\s+", " ", conditionMessage(w))))
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(sprintf("process_raster(): `output` must be a .lan file or a raster format that terra writes, known by its extension, that holds %d band%s of %s; '%s': %s",
                 bands, if (bands == 1) "" else "s", sprintf("%s samples (%s)", sample_types[[type]], type),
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
  if (job$reader == "lan") {
    x <- .Call(C_vorn_lan_read_rows, job$input, as.integer(first), as.integer(n))
    if (!is.null(job$nodata_in)) x[x == job$nodata_in] <- NA
    return(x)
  }
  r <- terra::rast(job$input)
  terra::readStart(r)
  on.exit(terra::readStop(r))
  v <- terra::readValues(r, row = first + 1, nrows = n, col = 1, ncols = terra::ncol(r), mat = TRUE)
  # terra gives the cells row by row, one column per layer.
  x <- aperm(array(v, c(terra::ncol(r), n, terra::nlyr(r))), c(2L, 1L, 3L))
  if (!is.null(job$nodata_in)) x[!is.na(x) & x == job$nodata_in] <- NA
  x
}
