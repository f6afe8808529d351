# What a tiled job writes: the output's sample type and no-data value,
# chosen before the first tile, the values each type can hold, and GDAL
# outputs written block by block: each run of tiles becomes a GeoTIFF piece
# that its worker writes (and compresses) as its tiles finish, and the main
# session joins the pieces' compressed blocks into one file without
# decoding them.

# terra's names of the types a tiled job writes, with GDAL's beside them.
sample_types <- c(INT1U = "Byte", INT2U = "UInt16", INT2S = "Int16", INT4S = "Int32", FLT4S = "Float32",
                  FLT8S = "Float64")

# The whole numbers each integer type holds.
type_range <- function(type) {
  switch(type, INT1U = c(0, 255), INT2U = c(0, 65535), INT2S = c(-32768, 32767),
         INT4S = c(-2147483648, 2147483647), NULL)
}

is_float_type <- function(type) type %in% c("FLT4S", "FLT8S")

# A type by terra's name or GDAL's (any case for GDAL's).
check_sample_type <- function(type, fn = "process_raster") {
  if (is.null(type)) return(NULL)
  if (is.character(type) && length(type) == 1L && !is.na(type)) {
    if (type %in% names(sample_types)) return(type)
    hit <- match(tolower(type), tolower(sample_types))
    if (!is.na(hit)) return(names(sample_types)[hit])
  }
  arg_error("type", sprintf("NULL or one of %s (or GDAL's %s)", paste0("\"", names(sample_types), "\"", collapse = ", "),
                            paste0("\"", sample_types, "\"", collapse = ", ")), type, fn)
}

check_nodata <- function(nodata, fn = "process_raster") {
  if (is.null(nodata)) return(NULL)
  if (!is.numeric(nodata) || length(nodata) != 1L || is.na(nodata) || !is.finite(nodata)) {
    arg_error("nodata", "NULL or one finite number", nodata, fn)
  }
  as.double(nodata)
}

check_gdal_options <- function(gdal, fn = "process_raster") {
  if (is.null(gdal)) return(character())
  if (!is.character(gdal) || anyNA(gdal) || !all(grepl("^[A-Za-z0-9_]+=", gdal))) {
    arg_error("gdal", "NULL or GDAL creation options such as c(\"COMPRESS=DEFLATE\")", gdal, fn)
  }
  gdal
}

# The value of a creation option (NAME=value) among `gdal`, or NULL.
gdal_option <- function(gdal, name) {
  hit <- grep(sprintf("^%s=", name), gdal, ignore.case = TRUE, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)])
}

# The type of an integer input that a chain of steps keeps: each step's
# results on whole numbers of a range, from its description (a step of the
# package's own), its declared range_of, or, for a user's function that
# declares nothing, the input's range itself (as the tiles have always been
# written: a value the type cannot hold stops the job, naming the tile and
# `type =`). NULL where a step's results may not be whole numbers.
chain_range <- function(steps, range) {
  for (s in steps) {
    range <- if (!is.null(s$op)) {
      .Call(C_vorn_operation_range, s$op, as.double(range))
    } else if (is.function(s$range_of)) {
      s$range_of(range[1], range[2])
    } else if (identical(s$kind, "custom")) {
      range
    }
    if (is.null(range)) return(NULL)
  }
  range
}

# The output's form: its sample type, its no-data value (NULL for none), and
# for a GDAL output the creation options of its pieces.
#
# The type: `type` where given (a LAN file holds bytes and signed 16-bit
# words alone, as `bits` 8 and 16 say); for a LAN output `bits`' rule; for
# a GDAL output of an integer input, the input's type where every step
# keeps whole numbers within its range, and 32-bit floats otherwise; a
# floating-point input keeps its own type.
output_form <- function(origin, steps, type, bits, gdal_out, nodata, gdal, fn = "process_raster") {
  if (!is.null(type) && !is.null(bits)) {
    from_bits <- if (bits == 8) "INT1U" else "INT2S"
    if (!identical(type, from_bits)) {
      fn_error(fn, sprintf("`bits = %d` and `type = \"%s\"` disagree; give one of them.", bits, type))
    }
  }
  if (!gdal_out) {
    if (!is.null(type) && !type %in% c("INT1U", "INT2S")) {
      fn_error(fn, sprintf("a LAN output holds bytes (\"INT1U\") or signed 16-bit words (\"INT2S\"), not \"%s\"; write a GDAL format (a .tif, say) for other types.",
                           type))
    }
    return(list(type = if (origin$bits == 16) "INT2S" else "INT1U", nodata = NULL, gdal = character()))
  }
  if (is.null(type)) {
    type <- if (!is.null(bits)) {
      if (bits == 8) "INT1U" else "INT2S"
    } else if (is_float_type(origin$type)) {
      origin$type
    } else {
      kept <- chain_range(steps, type_range(origin$type))
      within <- type_range(origin$type)
      if (!is.null(kept) && kept[1] >= within[1] && kept[2] <= within[2]) origin$type else "FLT4S"
    }
  }
  # The no-data value: the given one or the input's, where the type holds
  # it; floats mark missing values as NaN otherwise, whole numbers have none.
  flag <- if (!is.null(nodata)) nodata else origin$nodata
  if (!is.null(flag) && !is.na(flag) && !is_float_type(type)) {
    r <- type_range(type)
    if (flag != round(flag) || flag < r[1] || flag > r[2]) flag <- NULL
  }
  if (!is.null(flag) && is.na(flag) && !is_float_type(type)) flag <- NULL
  list(type = type, nodata = flag, gdal = gdal)
}

# The first value of a tile's own rows that the output cannot hold, as an
# error naming the tile; `cells` are its rows' cells one band after another.
# Returns whether the rows hold NA and whether a value equals the output's
# no-data value (see no_data_of_output()).
check_tile_samples <- function(cells, form, where, columns, rows, first = 0) {
  flag <- if (is.null(form$nodata) || is.na(form$nodata)) NA_real_ else form$nodata
  bad <- .Call(C_vorn_check_samples, cells, form$type, is_float_type(form$type) || !is.null(form$nodata), flag)
  seen <- c(missing = bad[3] == 1, flagged = bad[4] == 1)
  if (bad[1] == 0) return(seen)
  i <- bad[1] - 1
  plane <- as.double(rows) * columns
  band <- i %/% plane + 1
  row <- first + (i %% plane) %/% columns + 1
  column <- i %% columns + 1
  value <- format(cells[bad[1]], digits = 15)
  what <- switch(bad[2], `1` = sprintf("holds %s, no whole number", value), `2` = sprintf("holds %s", value),
                 `3` = "is NA")
  hint <- if (bad[2] == 3) {
    "; give process_raster() `nodata =`, a value the output sets aside for missing values, or a floating-point `type`"
  } else {
    "; give process_raster() a `type` that holds it (\"FLT4S\" for 32-bit floats)"
  }
  stop(sprintf("%s: row %d, column %d of band %d %s, which the output's type %s (%s) cannot hold%s.",
               where, row, column, band, what, form$type, sample_types[[form$type]], hint), call. = FALSE)
}

# The rows of a GeoTIFF's strips in a piece: a divisor of the tile rows, so
# that every piece but the last holds whole strips, of about a megabyte
# (GDAL reads a strip whole to give any of its rows).
piece_strip_rows <- function(tile_rows, columns, bands, type) {
  row_bytes <- as.double(columns) * bands * type_bytes(type)
  fits <- max(1, floor(2^20 / row_bytes))
  divisors <- which(tile_rows %% seq_len(tile_rows) == 0)
  max(divisors[divisors <= fits], 1)
}

# The creation options of the pieces: the user's (terra's defaults where
# none), with strips (or tiles) that line up with the tiles, and BigTIFF
# where the output could pass 4 GB.
piece_options <- function(form, tile_rows, info, tiff = TRUE, workers = plan_workers()) {
  # For another format the pieces are only a step on the way, and the
  # user's options are that format's.
  gdal <- if (tiff) form$gdal else "COMPRESS=DEFLATE"
  if (!identical(toupper(gdal_option(gdal, "TILED")), "YES")) {
    gdal <- c(gdal[!grepl("^BLOCKYSIZE=", gdal, ignore.case = TRUE)],
              sprintf("BLOCKYSIZE=%d", piece_strip_rows(tile_rows, info[["columns"]], info[["bands"]], form$type)))
  }
  # Where the plan leaves cores free, GDAL compresses a piece's blocks on
  # threads of its own while the worker computes its next tile (each block's
  # bytes are what one thread would write). A worker of a plan with as many
  # workers as cores, or on another machine, compresses on its own thread.
  compress <- gdal_option(gdal, "COMPRESS")
  if (is.null(gdal_option(gdal, "NUM_THREADS")) && !identical(toupper(compress), "NONE")) {
    threads <- round(free_cores() / max(1, workers))
    if (threads >= 2) gdal <- c(gdal, sprintf("NUM_THREADS=%d", threads))
  }
  size <- as.double(info[["rows"]]) * info[["columns"]] * info[["bands"]] * type_bytes(form$type)
  if (is.null(gdal_option(gdal, "BIGTIFF")) && size > 3.9e9) gdal <- c(gdal, "BIGTIFF=YES")
  gdal
}

# The cores this session may use (parallelly's count, which honours
# cgroups, schedulers' allocations and R CMD check's limit, read once per
# process as the threads' default is), and the workers of the plan that
# the tiles run on.
free_cores <- function() as.numeric(default_threads())

plan_workers <- function() {
  if (!requireNamespace("future.apply", quietly = TRUE)) return(1)
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (is.na(workers)) 1 else workers
}

# A hidden temporary name beside `output`, after its name without the
# extension ("out.tif" gives ".out-3f2a...").
temp_beside <- function(output, fileext = "") {
  ext <- file_extension(output)
  tempfile(paste0(".", substr(basename(output), 1, nchar(basename(output)) - nchar(ext)), "-"),
           tmpdir = dirname(output), fileext = fileext)
}

# The bytes of one sample of a type.
type_bytes <- function(type) switch(type, INT1U = 1, INT2U = , INT2S = 2, INT4S = , FLT4S = 4, FLT8S = 8)

# The rows that tiles of a tiled GeoTIFF must come in: its blocks' height.
tiff_row_multiple <- function(gdal) {
  if (!identical(toupper(gdal_option(gdal, "TILED")), "YES")) return(1L)
  h <- suppressWarnings(as.integer(gdal_option(gdal, "BLOCKYSIZE")))
  if (length(h) && !is.na(h) && h > 0) h else 256L
}

is_tiff_path <- function(path) grepl("\\.tiff?$", path, ignore.case = TRUE)

# A piece of the output: rows [first, first + rows) of the scene, as a
# terra raster of those rows' extent.
piece_raster <- function(job, first, rows) {
  columns <- job$columns
  map <- job$map
  if (!is.null(map) && all(map$pixel_size > 0)) {
    o <- map$origin
    px <- map$pixel_size
    top <- o[[2]] - first * px[[2]]
    r <- terra::rast(nrows = rows, ncols = columns, nlyrs = job$bands, xmin = o[[1]], xmax = o[[1]] + columns * px[[1]],
                     ymin = top - rows * px[[2]], ymax = top, crs = "")
    if (!is.null(map$crs) && !is.na(map$crs)) terra::crs(r) <- map$crs
  } else {
    r <- terra::rast(nrows = rows, ncols = columns, nlyrs = job$bands, xmin = 0, xmax = columns,
                     ymin = job$rows - first - rows, ymax = job$rows - first, crs = "")
  }
  if (length(job$layer_names) == job$bands) names(r) <- job$layer_names
  r
}

# The file of a run's piece, in the job's folder.
piece_path <- function(job, index) file.path(job$folder, sprintf("piece-%d.tif", index))

# A writer of one run's piece: open() before its first tile, write() each
# tile's cells, close() after its last.
piece_writer <- function(job, run, index) {
  first <- run[[1]][[1]]
  last <- run[[length(run)]]
  rows <- last[[1]] + last[[2]] - first
  path <- piece_path(job, index)
  r <- piece_raster(job, first, rows)
  open <- FALSE
  form <- job$form
  list(
    path = path,
    open = function() {
      terra::writeStart(r, filename = path, datatype = form$type,
                        NAflag = if (is.null(form$nodata)) NA else form$nodata, gdal = job$piece_gdal,
                        overwrite = TRUE, progress = 0)
      open <<- TRUE
    },
    write = function(cells, tile_first, n) {
      terra::writeValues(r, cells, tile_first - first + 1, n)
      NULL
    },
    close = function() {
      if (open) {
        open <<- FALSE
        terra::writeStop(r)
      }
    })
}

# The template of a GeoTIFF job's pieces: a strip's rows of the output
# that GDAL writes (its georeferencing, type, no-data value, compression
# and layer names), whose directory the workers' native writer gives
# their pieces. Returns NULL where that writer cannot write the blocks the
# options ask for (tiles, another compression, a floating-point
# predictor): the pieces then go through terra's block writer. Else
# list(path, direct), `direct` the path of the output's whole file where
# its strips are uncompressed: their places are known before they are
# written, so the workers write their rows into it side by side and no
# join copies them.
piece_template <- function(job) {
  if (identical(getOption("vorn.native_pieces"), FALSE)) return(NULL)
  gdal <- job$piece_gdal
  if (identical(toupper(gdal_option(gdal, "TILED")), "YES")) return(NULL)
  strip <- suppressWarnings(as.integer(gdal_option(gdal, "BLOCKYSIZE")))
  rows <- min(job$rows, if (length(strip) && !is.na(strip) && strip > 0) strip else 1L)
  path <- file.path(job$folder, "template.tif")
  r <- piece_raster(job, 0, rows)
  form <- job$form
  flag <- if (is.null(form$nodata)) NA else form$nodata
  # Values that are not the no-data value, so that GDAL writes each band's
  # statistics, which the output then gives as its own.
  fill <- if (identical(as.numeric(flag), 0)) 1 else 0
  terra::writeStart(r, filename = path, datatype = form$type, NAflag = flag, gdal = gdal, overwrite = TRUE, progress = 0)
  terra::writeValues(r, rep(fill, as.double(rows) * job$columns * job$bands), 1, rows)
  terra::writeStop(r)
  unlink(gdal_sidecars(path))
  got <- .Call(C_vorn_tiff_piece_refusal, path)
  if (!is.na(got$why)) {
    unlink(path)
    return(NULL)
  }
  direct <- NULL
  if (got$compression == 1) {
    direct <- file.path(job$folder, "whole.tif")
    .Call(C_vorn_tiff_piece_start, path, direct, as.double(job$rows))
  }
  list(path = path, direct = direct)
}

# A writer of one run's rows without GDAL: the tiles' cells converted (and
# compressed) on the job's threads into strips like the template's, in
# their places of the whole output's file, or in a piece of the run's own
# that is given the template's directory when the run ends. write()
# returns each band's least and greatest value of the tile's rows.
native_piece_writer <- function(job, run, index) {
  first <- run[[1]][[1]]
  template <- job$template$path
  direct <- job$template$direct
  path <- if (is.null(direct)) piece_path(job, index) else direct
  form <- job$form
  flag <- if (is.null(form$nodata)) NA_real_ else as.double(form$nodata)
  rows <- 0
  parts <- list()
  missing_ok <- is_float_type(form$type) || !is.null(form$nodata)
  check_flag <- if (is.null(form$nodata) || is.na(form$nodata)) NA_real_ else as.double(form$nodata)
  list(
    path = path,
    open = function() if (is.null(direct)) .Call(C_vorn_tiff_piece_start, template, path, NULL),
    # What the native tile chain needs to write a tile's rows itself, and
    # what it reports back once it has.
    native = function(tile_first, n) {
      if (tile_first - first != rows) stop("the tiles of a run came out of order.", call. = FALSE)
      whole <- if (!is.null(direct)) as.double(c(tile_first, job$rows))
      list(template, path, flag, whole, form$type, missing_ok, check_flag)
    },
    wrote = function(n, got) {
      rows <<- rows + n
      if (is.null(direct)) parts[[length(parts) + 1L]] <<- list(offsets = got[[2]], counts = got[[3]], planes = got[[4]])
    },
    write = function(cells, tile_first, n) {
      if (tile_first - first != rows) stop("the tiles of a run came out of order.", call. = FALSE)
      .Call(C_vorn_set_threads, job$threads)
      on.exit(sync_threads())
      whole <- if (!is.null(direct)) as.double(c(tile_first, job$rows))
      got <- .Call(C_vorn_tiff_piece_append, template, path, cells, as.double(n), flag, whole)
      rows <<- rows + n
      if (is.null(direct)) parts[[length(parts) + 1L]] <<- got[c("offsets", "counts", "planes")]
      c(got$minimum, got$maximum)
    },
    close = function() {
      if (!is.null(direct) || !length(parts)) return(invisible())
      planes <- parts[[1]]$planes
      # Each append gave its strips plane after plane: the piece lists
      # every strip of a plane before the next plane's.
      gather <- function(field) as.vector(do.call(rbind, lapply(parts, function(p) matrix(p[[field]], ncol = planes))))
      offsets <- gather("offsets")
      counts <- gather("counts")
      parts <<- list()
      .Call(C_vorn_tiff_piece_finish, template, path, as.double(rows), offsets, counts, NULL)
    })
}

# The whole output's GDAL metadata: the template's, with each band's
# minimum and maximum over what the tiles wrote (`seen`, a row per tile:
# what check_tile_samples() saw, then the bands' least values, then their
# greatest).
native_statistics <- function(job, seen) {
  text <- .Call(C_vorn_tiff_ascii_tag, job$template$path, 42112L)
  if (is.na(text)) return(NULL)
  b <- job$bands
  extremes <- seen[, 2 + seq_len(2 * b), drop = FALSE]
  pick <- function(f, cols) apply(extremes[, cols, drop = FALSE], 2, function(v) if (all(is.na(v))) NA_real_ else f(v, na.rm = TRUE))
  with_statistics(text, pick(min, seq_len(b)), pick(max, b + seq_len(b)))
}

# GDAL's metadata text with each band's minimum and maximum (sample b - 1)
# set to `low` and `high` as GDAL prints them, and removed for a band
# without values.
with_statistics <- function(text, low, high) {
  for (b in seq_along(low)) {
    for (name in c("STATISTICS_MINIMUM", "STATISTICS_MAXIMUM")) {
      value <- if (name == "STATISTICS_MINIMUM") low[b] else high[b]
      pattern <- sprintf('(<Item name="%s" sample="%d"[^>]*>)[^<]*(</Item>)', name, b - 1L)
      text <- if (is.na(value)) sub(pattern, "", text) else sub(pattern, paste0("\\1", sprintf("%.14g", value), "\\2"), text)
    }
  }
  text
}

# Whether the output keeps its no-data value, from what its tiles held
# (`seen`, a row per tile: missing, flagged). One given as `nodata` is
# kept; the input's only where a result is NA, since a value that the
# chain made equal to it (an equalization reaching 255, terra's flag of
# bytes) would otherwise read back as missing. Where both meet, the output
# could not tell them apart, and the job fails.
keeps_no_data <- function(form, seen, given) {
  if (is.null(form$nodata)) return(FALSE)
  missing <- any(seen[, "missing"] == 1)
  if (missing && !is.na(form$nodata) && any(seen[, "flagged"] == 1)) {
    stop(sprintf("process_raster(): the output's no-data value, %s (%s), is also a value of the result, which would read back as missing; give `nodata =` a value that no result takes.",
                 format(form$nodata), if (given) "given as `nodata`" else "the input's"), call. = FALSE)
  }
  given || missing
}

# The pieces joined into the GeoTIFF at `target` (the first piece renamed
# into place) or, for another format, copied from it through terra.
place_gdal_output <- function(job, pieces, output, keep_no_data = !is.null(job$form$nodata), seen = NULL) {
  if (!is.null(job$template$direct)) pieces <- job$template$direct
  if (!all(file.exists(pieces))) {
    stop(sprintf("process_raster(): a worker's part of the output is missing ('%s').", pieces[!file.exists(pieces)][1]),
         call. = FALSE)
  }
  drop <- if (!keep_no_data) 42113L else integer()
  if (!is.null(job$template$direct)) {
    # The rows are in place in the whole file: it takes the template's
    # directory, which the join of it alone then gives the whole image's
    # statistics and, where it is not kept, drops the no-data value from.
    pieces <- job$template$direct
    .Call(C_vorn_tiff_piece_finish, job$template$path, pieces, as.double(job$rows), NULL, NULL, NULL)
  }
  metadata <- if (!is.null(job$template)) native_statistics(job, seen) else combined_statistics(pieces)
  # Each piece goes once its blocks are in the output, so the disk holds
  # the output and one piece at most.
  .Call(C_vorn_tiff_join, pieces, drop, metadata, TRUE)
  joined <- pieces[1]
  unlink(pieces[-1])
  for (p in pieces) unlink(gdal_sidecars(p))
  if (!is_tiff_path(output)) {
    form <- job$form
    if (!keep_no_data) form$nodata <- NULL
    joined <- convert_through_terra(joined, output, form)
  }
  if (!file.rename(joined, output)) {
    stop(sprintf("process_raster(): the finished output could not be renamed to '%s'.", output), call. = FALSE)
  }
  # A sidecar of an earlier file of that name would describe this one.
  for (i in seq_along(gdal_sidecars(joined))) {
    from <- gdal_sidecars(joined)[i]
    if (file.exists(from)) file.rename(from, gdal_sidecars(output)[i]) else unlink(gdal_sidecars(output)[i])
  }
  invisible(output)
}

# A format other than GeoTIFF, written by terra from the joined GeoTIFF,
# block by block, under a temporary name beside the output.
convert_through_terra <- function(tif, output, form) {
  temp <- temp_beside(output, file_extension(output))
  ok <- FALSE
  on.exit(if (!ok) unlink(c(temp, gdal_sidecars(temp))), add = TRUE)
  on.exit(unlink(c(tif, gdal_sidecars(tif))), add = TRUE)
  said <- character()
  tryCatch(withCallingHandlers({
    terra::writeRaster(terra::rast(tif), temp, datatype = form$type, NAflag = if (is.null(form$nodata)) NA else form$nodata,
                       gdal = form$gdal, overwrite = TRUE, progress = 0)
  }, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(copy_failure(conditionMessage(e), output, file_size_or_zero(tif) - file_size_or_zero(temp),
                      .Call(C_vorn_free_bytes, dirname(output))), call. = FALSE)
  })
  for (w in unique(said)) warning(w, call. = FALSE)
  ok <- TRUE
  temp
}

# The per-band minimum and maximum that terra writes into each piece's
# metadata, made the whole scene's: the least minimum and the greatest
# maximum. Other statistics of a piece (a mean, where terra wrote one)
# would describe its rows alone and are left out. NULL keeps the first
# piece's text, where it has none.
combined_statistics <- function(pieces) {
  texts <- vapply(pieces, function(p) {
    t <- .Call(C_vorn_tiff_ascii_tag, p, 42112L)
    if (is.null(t)) NA_character_ else t
  }, character(1))
  if (is.na(texts[1])) return(NULL)
  item <- function(name) sprintf('<Item name="%s" sample="([0-9]+)"[^>]*>([^<]*)</Item>', name)
  # The values as written, by sample: the combined one is one of them.
  values <- function(text, name) {
    m <- regmatches(text, gregexpr(item(name), text))[[1]]
    if (!length(m)) return(NULL)
    stats::setNames(sub(item(name), "\\2", m), sub(item(name), "\\1", m))
  }
  text <- texts[1]
  for (name in c("STATISTICS_MINIMUM", "STATISTICS_MAXIMUM")) {
    all <- lapply(texts, function(t) if (is.na(t)) NULL else values(t, name))
    first <- all[[1]]
    if (is.null(first)) next
    for (sample in names(first)) {
      got <- vapply(all, function(v) if (is.null(v) || is.na(v[sample])) NA_character_ else v[[sample]], character(1))
      number <- suppressWarnings(as.numeric(got))
      if (anyNA(number)) {
        text <- sub(sprintf('<Item name="%s" sample="%s"[^>]*>[^<]*</Item>', name, sample), "", text)
      } else {
        pick <- if (name == "STATISTICS_MINIMUM") which.min(number) else which.max(number)
        text <- sub(sprintf('(<Item name="%s" sample="%s"[^>]*>)[^<]*(</Item>)', name, sample),
                    paste0("\\1", got[pick], "\\2"), text)
      }
    }
  }
  # A mean or deviation of a piece is its rows' alone; terra's -9999 says
  # it has none, and stays.
  for (name in c("STATISTICS_MEAN", "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT")) {
    text <- gsub(sprintf('<Item name="%s" sample="[0-9]+"[^>]*>(?!-9999<)[^<]*</Item>', name), "", text, perl = TRUE)
  }
  text
}
