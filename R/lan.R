# LAN raster files: a 128-byte header, then 8-bit samples band-interleaved by
# line. R holds a scene as an integer array [row, column, band], which the
# native routines fill from and write from directly, one file line at a time.

#' Read a LAN raster file
#'
#' Reads every band of a LAN file: a 128-byte header, then the samples
#' band-interleaved by line. The header's signature says how they are packed:
#' a `"HEAD74"` or `"HEADER"` header gives the pack type, 8-bit (unsigned),
#' 16-bit (signed) or 4-bit (two samples a byte, the first in the high
#' nibble; each band line starts on a new byte), and `"HEADER"` headers, the
#' older kind, hold their row and column counts as floats. A header with
#' neither signature is read as the package's native routines read every
#' file: 8-bit samples, 32-bit counts. An unknown pack type is an error, never
#' a guess. Bytes after the last sample are ignored.
#'
#' The file is opened once, and the header read then sizes the result. A
#' header whose counts do not fit the file is an error before anything large
#' is allocated: negative counts, more samples than the file holds, or, for a
#' scene without samples, a count above 65535. A file cut short while it is
#' read is an error too. Only regular files (or links to them) are read: a
#' pipe, a device or a socket is refused before it is opened, since opening a
#' pipe waits for a writer beyond the reach of interrupts.
#'
#' @section Map information:
#' The result carries two attributes, which the package's image functions
#' carry through to their results and [write_lan()] writes back:
#' * `map_info`, a list: `map_type` (the header's map type code: 0 geographic,
#'   1 UTM, 2 State Plane, others projections without a code), `origin`, the
#'   `x` and `y` map coordinates of the upper-left corner of the upper-left
#'   pixel (the header stores its centre; `gdalinfo` reports this corner as
#'   "Origin"), `pixel_size` (`x`, `y`, both positive; rows run south), and
#'   `crs`, the WKT coordinate reference system that GDAL keeps beside the
#'   file in `<file>.aux.xml`, or `NA`. It is `NULL` for a header without a
#'   signature, which holds no map.
#' * `lan_header`, the 128 header bytes as read.
#'
#' @param file Path of the LAN file.
#' @return An integer array `[row, column, band]`: values 0..255 for 8-bit
#'   files, -32768..32767 for 16-bit ones, 0..15 for 4-bit ones.
#' @family lan files
#' @seealso [lan_info()] for the counts alone, [write_lan()] to write a scene.
#' @examples
#' scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#' dim(scene)
#' range(scene[, , 4])
#' attr(scene, "map_info")$pixel_size
#' @export
read_lan <- function(file) {
  path <- check_lan_input(file, "file", "read_lan")
  x <- .Call(C_vorn_read_lan, path)
  attr(x, "map_info") <- header_map_info(attr(x, "lan_header"), path)
  x
}

#' Band, row and column counts of a LAN file
#'
#' Reads only the 128-byte header of a LAN file, which must be a regular file
#' (see [read_lan()]).
#'
#' @inheritParams read_lan
#' @return A named integer vector: `bands`, `rows`, `columns`.
#' @family lan files
#' @examples
#' lan_info(system.file("extdata", "scene.lan", package = "vorn"))
#' @export
lan_info <- function(file) {
  .Call(C_vorn_lan_info, check_lan_input(file, "file", "lan_info"))
}

#' Write a LAN raster file
#'
#' Writes a scene as a LAN file: a 128-byte header, then the samples,
#' band-interleaved by line, as unsigned 8-bit values where they are whole
#' numbers from 0 to 255 and otherwise as signed 16-bit ones (-32768 to
#' 32767), or as `bits` asks. Other programs that read LAN files, such as
#' GDAL and terra, read both.
#'
#' With a `template`, the template's whole 128-byte header is copied unchanged
#' (map information and every other field carry over), its band, row and
#' column counts must equal the dimensions of `x`, and the samples are written
#' as the template's pack type says: 8- or 16-bit (a template with 4-bit
#' samples is refused). `template` may be `file` itself: the file is then
#' rewritten with its own header. The coordinate reference system that GDAL
#' keeps beside a template, in `<template>.aux.xml`, is written beside `file`
#' too.
#'
#' Without a template, the header is the package's own: the signature
#' `"HEAD74"`, the pack type, the counts, and the map of `map_info` (see
#' [read_lan()]), which is what `x` carries when it came from [read_lan()]
#' through the package's functions. The header holds the map as 32-bit
#' floats (about 7 significant digits, at most about 3.4e38 in magnitude: a
#' map beyond that is refused), and its pixel sizes must be positive, rows
#' running south and columns east as [read_lan()] reports them. Without a map,
#' the header gives the grid GDAL's own writer gives: map type 0, pixels of
#' size 1, the upper-left corner at `(0, rows)`. A `map_info` with a `crs` is
#' written beside `file` as `<file>.aux.xml`, where GDAL and terra find it.
#'
#' `file` must end in `.lan` (in any case) or have no extension: a LAN file
#' under another format's name (`.tif`) would mislead every program that
#' trusts the name. To write other formats, use terra:
#' `terra::writeRaster(as_spatraster(x), "scene.tif")`. An existing `file` must
#' be a regular file (or a link to one): a pipe, a device or a socket is
#' refused before anything is written.
#'
#' The file is written under a temporary name in the folder of `file`, and so
#' is its `<file>.aux.xml`; both are renamed into place only once both are
#' complete, the sidecar first, so that any failure, whether a value of `x`
#' that a LAN file cannot hold, a template that does not fit or a full disk,
#' is an error that leaves an existing `file` and its sidecar as they were,
#' with no temporary file left behind. (Should the last rename fail, the old
#' sidecar is put back.) A stale `<file>.aux.xml`, which would describe the
#' file replaced, is removed when the new file has no CRS.
#'
#' @param x An integer or numeric array `[row, column, band]`, or a matrix for
#'   a single band, of whole numbers; or a terra `SpatRaster` (written with
#'   its extent and CRS unless `map_info` is given) or a magick image (its
#'   grey or RGB channels; a LAN file has no alpha channel, so an image with
#'   transparent pixels gets a warning that its alpha is not written).
#' @param file Path of the LAN file to write, ending in `.lan` or without an
#'   extension; an existing file is replaced.
#' @param template `NULL`, or the path of a LAN file whose header is copied.
#' @param map_info The map written without a template: a list as
#'   [read_lan()] attaches (`origin` and `pixel_size`, each `c(x, y)`; optional
#'   `map_type` and `crs`), or `NULL` for the plain grid. Not used with a
#'   `template`.
#' @param bits `NULL` (8 bits where the values allow, else 16), `8` or `16`.
#' @return `file`, invisibly.
#' @family lan files
#' @examples
#' f <- system.file("extdata", "scene.lan", package = "vorn")
#' scene <- read_lan(f)
#' out <- tempfile(fileext = ".lan")
#' write_lan(255L - scene, out)
#' lan_info(out)
#' # A band taken out loses the attributes: pass the map along.
#' write_lan(scene[, , 4], out, map_info = attr(scene, "map_info"))
#' # Values beyond 0..255 are written with 16 bits.
#' write_lan(scene * 100L, out)
#' range(read_lan(out))
#' # Keep the original header, with all its fields:
#' write_lan(255L - scene, out, template = f)
#' unlink(out)
#' @export
write_lan <- function(x, file, template = NULL, map_info = attr(x, "map_info"), bits = NULL) {
  if (is_foreign_image(x)) {
    # A SpatRaster brings its own map.
    if (missing(map_info) && foreign_kind(x) == "terra") map_info <- scene_map(x)
    img <- x
    x <- image_pixels(x, "write_lan", "x")
    if (foreign_kind(img) == "magick" && magick_has_transparency(img)) {
      warning("write_lan(): `x` is a magick image with transparent pixels; a LAN file has no alpha ",
              "channel, so only its ", if (is.matrix(x)) "grey" else "colour", " bands are written.",
              call. = FALSE)
    }
  }
  if (!is.numeric(x) || !(is.matrix(x) || (is.array(x) && length(dim(x)) == 3L))) {
    arg_error("x", "a numeric array [row, column, band] or a matrix", x, "write_lan")
  }
  d <- dim(x)
  if (length(d) == 2L) d <- c(d, 1L)
  if (length(x) > .Machine$integer.max) {
    stop(sprintf("write_lan(): `x` has too many samples for a LAN file (at most %d).",
                 .Machine$integer.max), call. = FALSE)
  }
  if (!is.null(bits) && !(identical(as.numeric(bits), 8) || identical(as.numeric(bits), 16))) {
    arg_error("bits", "NULL, 8 or 16", bits, "write_lan")
  }
  path <- check_lan_output(file, "file", "write_lan")
  check_lan_extension(path)
  aux <- paste0(path, ".aux.xml")
  if (path_kind(aux) == "folder") {
    stop(sprintf("write_lan(): the sidecar of `file` would be '%s', which is a folder.", aux),
         call. = FALSE)
  }
  srs <- NULL
  if (is.null(template)) {
    if (d[3] > 32767L) {
      # Readers take the band count of this header as a 16-bit signed field.
      stop(sprintf("write_lan(): `x` has %d bands; a LAN header of its own holds at most 32767.", d[3]),
           call. = FALSE)
    }
    header <- lan_header(bands = d[3], rows = d[1], columns = d[2], map = check_map_info(map_info))
    if (!is.null(map_info) && !is.null(map_info$crs) && !is.na(map_info$crs)) {
      srs <- paste0("<SRS>", xml_escape(map_info$crs), "</SRS>")
    }
  } else {
    header <- check_lan_input(template, "template", "write_lan")
    srs <- aux_srs_element(paste0(header, ".aux.xml"))
  }
  # The values are checked (NA, range, whole numbers) in the pass that
  # writes them. The complete file is left under a temporary name.
  written <- .Call(C_vorn_write_lan, x, path, header, if (is.null(bits)) 0L else as.integer(bits))
  place_lan(written[1], written[2], aux, srs)
  invisible(file)
}

# Whether a magick image has pixels that are not fully opaque: what writing
# its grey or colour channels alone would lose.
magick_has_transparency <- function(img) {
  if (!isTRUE(magick::image_info(img)$matte[1])) return(FALSE)
  alpha <- unclass(magick::image_data(img, channels = "rgba"))[4L, , ]
  any(alpha != as.raw(255L))
}

# A LAN file with a name that says otherwise would mislead every program that
# trusts the name: only `.lan`, in any case, or no extension at all.
check_lan_extension <- function(path) {
  ext <- regmatches(basename(path), regexpr("\\.[[:alnum:]]+$", basename(path)))
  if (length(ext) == 1L && tolower(ext) != ".lan") {
    stop(sprintf(paste0("write_lan(): `file` ends in '%s', but write_lan() writes LAN files only: ",
                        "name it '.lan', or write other formats with terra, ",
                        "e.g. terra::writeRaster(as_spatraster(x), \"%s\")."), ext, basename(path)),
         call. = FALSE)
  }
  invisible()
}

# The renames of write_lan(), a function of their own so that the tests can
# make one fail.
rename_file <- function(from, to) suppressWarnings(file.rename(from, to))

# Puts a LAN file complete under the temporary name `temp` in place at
# `target`, together with its sidecar `aux`, written with `srs` or, without
# one, removed, so that the two always describe the same file. Both are
# complete under temporary names before anything is renamed; the new sidecar
# goes in first, the old one kept aside until the LAN file is in place and put
# back if that rename fails (or is interrupted), so that a failure leaves
# neither changed. An empty `temp` means the file was written in place (a
# link that could not be followed), and only the sidecar is left to do.
place_lan <- function(temp, target, aux, srs, fn = "write_lan", arg = if (fn == "write_lan") "file" else "output") {
  if (!nzchar(temp)) return(write_aux(aux, srs))
  aux_temp <- NULL
  backup <- NULL
  aux_placed <- FALSE
  done <- FALSE
  on.exit(if (!done) {
    unlink(c(temp, aux_temp))
    if (aux_placed) unlink(aux)
    if (!is.null(backup)) rename_file(backup, aux)
  })
  fail <- function(what) {
    stop(sprintf("%s(): %s; `%s` and its sidecar are left as they were.", fn, what, arg), call. = FALSE)
  }
  if (!is.null(srs)) {
    aux_temp <- tempfile(paste0(".", basename(aux), "."), tmpdir = dirname(aux))
    ok <- tryCatch({
      writeLines(aux_lines(srs), aux_temp)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (!ok) fail(sprintf("could not write the sidecar '%s'", aux))
  }
  if (file.exists(aux)) {
    backup <- tempfile(paste0(".", basename(aux), ".old."), tmpdir = dirname(aux))
    if (!rename_file(aux, backup)) {
      backup <- NULL
      fail(sprintf("could not replace the sidecar '%s'", aux))
    }
  }
  if (!is.null(aux_temp)) {
    if (!rename_file(aux_temp, aux)) fail(sprintf("could not write the sidecar '%s'", aux))
    aux_temp <- NULL
    aux_placed <- TRUE
  }
  if (!rename_file(temp, target)) fail(sprintf("could not rename the new file to '%s'", target))
  done <- TRUE
  if (!is.null(backup)) unlink(backup)
  invisible()
}

# The package's own LAN header of a scene: the signature, the pack type of
# `bits`, the counts and the map (NULL for the plain grid).
lan_header <- function(bands, rows, columns, map, bits = 8) {
  map <- if (is.null(map)) NULL else as.double(c(map$map_type, map$origin, map$pixel_size))
  .Call(C_vorn_lan_own_header, as.integer(c(bands, rows, columns)), map, as.integer(bits))
}

# The map of a header with a signature; NULL for one without, which holds none.
header_map_info <- function(header, path) {
  map <- .Call(C_vorn_lan_header_map, header)
  if (is.null(map)) return(NULL)
  c(map, list(crs = aux_crs(paste0(path, ".aux.xml"))))
}

# The map of a LAN header: NULL, for the plain grid, or `map_info` checked.
check_map_info <- function(map_info, fn = "write_lan") {
  if (is.null(map_info)) return(NULL)
  ok_pair <- function(v) is.numeric(v) && length(v) == 2L && all(is.finite(v))
  if (!is.list(map_info) || !ok_pair(map_info$origin) || !ok_pair(map_info$pixel_size)) {
    stop(fn, "(): `map_info` must be NULL or a list with `origin` and `pixel_size`, each two finite numbers.",
         call. = FALSE)
  }
  # GDAL reads a negative size as an axis that runs the other way and a zero
  # one as no map at all; read_lan() reports positive sizes, rows running
  # south, and so does every map it writes.
  if (any(map_info$pixel_size <= 0)) {
    stop(sprintf("%s(): `map_info$pixel_size` must be two positive numbers (x, y; rows run south), not %s.",
                 fn, toString(signif(map_info$pixel_size, 7))), call. = FALSE)
  }
  type <- if (is.null(map_info$map_type)) 0L else map_info$map_type
  if (!is.numeric(type) || length(type) != 1L || is.na(type) || type != round(type) || abs(type) > 32767) {
    stop(fn, "(): `map_info$map_type` must be a whole number from -32767 to 32767.", call. = FALSE)
  }
  map <- list(map_type = as.integer(type), origin = as.double(map_info$origin),
              pixel_size = as.double(map_info$pixel_size))
  # The header holds the upper-left pixel's centre and the sizes as 32-bit
  # floats, which would turn what they cannot hold into infinities.
  stored <- .Call(C_vorn_lan_map_unfit, c(map$origin, map$pixel_size))
  if (!is.null(stored)) {
    stop(sprintf(paste0("%s(): `map_info` does not fit a LAN header, whose 32-bit floats hold at most ",
                        "about 3.4e38 in magnitude: the upper-left pixel's centre (%s) and the pixel ",
                        "sizes (%s)."), fn, toString(signif(stored[1:2], 7)),
                 toString(signif(stored[3:4], 7))), call. = FALSE)
  }
  map
}

# GDAL keeps what a LAN header cannot hold, the coordinate reference system
# first, in an XML file beside it.
aux_srs_element <- function(aux) {
  if (!file.exists(aux)) return(NULL)
  text <- paste(readLines(aux, warn = FALSE), collapse = "\n")
  m <- regmatches(text, regexpr("<SRS[^>]*>[^<]*</SRS>", text))
  if (length(m) == 0L) NULL else m
}

aux_crs <- function(aux) {
  srs <- aux_srs_element(aux)
  if (is.null(srs)) return(NA_character_)
  xml_unescape(sub("^<SRS[^>]*>", "", sub("</SRS>$", "", srs)))
}

xml_escape <- function(s) {
  s <- gsub("&", "&amp;", s, fixed = TRUE)
  s <- gsub("<", "&lt;", s, fixed = TRUE)
  s <- gsub(">", "&gt;", s, fixed = TRUE)
  gsub("\"", "&quot;", s, fixed = TRUE)
}

xml_unescape <- function(s) {
  for (e in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""), c("&apos;", "'"), c("&amp;", "&"))) {
    s <- gsub(e[1], e[2], s, fixed = TRUE)
  }
  s
}

# What a path names, links followed: "regular", "missing", "folder", "pipe",
# "device", "socket" or "other". Asked without opening it: opening a pipe
# waits for its partner beyond the reach of interrupts.
path_kind <- function(path) .Call(C_vorn_file_identity, path)$kind

# Only regular files are LAN files: a pipe would block, a device never ends
# or never keeps what is written, and neither can be measured or replaced.
check_regular <- function(path, arg, fn, kind = path_kind(path)) {
  if (kind %in% c("regular", "missing", "folder")) return(invisible())
  what <- switch(kind, pipe = "a pipe (FIFO)", device = "a device", socket = "a socket",
                 "no regular file")
  stop(sprintf("%s`%s` is %s, not a regular file: '%s'. LAN files are read and written as regular files only.",
               fn_prefix(fn), arg, what, path), call. = FALSE)
}


# A sidecar that holds the coordinate reference system element `srs`.
aux_lines <- function(srs) c("<PAMDataset>", paste0("  ", srs), "</PAMDataset>")

# The sidecar of a file just written describes it alone: written with its
# coordinate reference system, or removed when it has none. Written under a
# temporary name first, so a failure leaves no half file.
write_aux <- function(aux, srs) {
  if (is.null(srs)) {
    if (file.exists(aux)) unlink(aux)
    return(invisible())
  }
  tmp <- tempfile(".aux", tmpdir = dirname(aux))
  on.exit(unlink(tmp))
  writeLines(aux_lines(srs), tmp)
  if (!file.rename(tmp, aux)) stop(sprintf("write_lan(): could not write '%s'.", aux), call. = FALSE)
  invisible()
}

check_lan_path <- function(file, arg, fn) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    arg_error(arg, "a single file name", file, fn)
  }
  path.expand(file)
}

# `fn`, when given, prefixes the messages with the function's name.
check_lan_input <- function(file, arg, fn = NULL) {
  path <- check_lan_path(file, arg, fn)
  kind <- path_kind(path)
  if (kind == "missing") {
    stop(sprintf("%s`%s` does not exist: '%s'.", fn_prefix(fn), arg, path), call. = FALSE)
  }
  if (kind == "folder") {
    stop(sprintf("%s`%s` is a directory, not a LAN file: '%s'.", fn_prefix(fn), arg, path), call. = FALSE)
  }
  check_regular(path, arg, fn, kind)
  if (file.access(path, 4L) != 0L) {
    stop(sprintf("%s`%s` cannot be read: '%s'.", fn_prefix(fn), arg, path), call. = FALSE)
  }
  path
}

check_lan_output <- function(file, arg, fn = NULL) {
  path <- check_lan_path(file, arg, fn)
  kind <- path_kind(path)
  if (kind == "folder") {
    stop(sprintf("%s`%s` is a directory: '%s'.", fn_prefix(fn), arg, path), call. = FALSE)
  }
  check_regular(path, arg, fn, kind)
  if (!dir.exists(dirname(path))) {
    stop(sprintf("%sThe directory of `%s` does not exist: '%s'.", fn_prefix(fn), arg, dirname(path)),
         call. = FALSE)
  }
  path
}
