# LAN raster files: a 128-byte header, then 8-bit samples band-interleaved by
# line. R holds a scene as an integer array [row, column, band]; the native
# routines exchange samples band-interleaved by pixel (band fastest, then
# column, then row), which is the array's aperm(c(3, 2, 1)).

#' Read a LAN raster file
#'
#' Reads every band of a LAN file: a 128-byte header that gives the band,
#' row and column counts, followed by one unsigned 8-bit sample per byte,
#' band-interleaved by line. Header fields other than the three counts are
#' neither read nor tested, and bytes after the last sample are ignored.
#'
#' @param file Path of the LAN file.
#' @return An integer array `[row, column, band]` of values 0..255.
#' @family lan files
#' @seealso [lan_info()] for the counts alone, [write_lan()] to write a scene.
#' @examples
#' scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#' dim(scene)
#' range(scene[, , 4])
#' @export
read_lan <- function(file) {
  path <- check_lan_input(file, "file")
  counts <- native_lan_counts(path, "file")
  n <- prod(counts)
  samples <- native_lan_call(
    .C("readLAN", path, samples = integer(n), PACKAGE = "vorn")$samples,
    sprintf("`file` could not be read as a LAN file ('%s')", path))
  dim(samples) <- c(counts[["bands"]], counts[["columns"]], counts[["rows"]])
  aperm(samples, c(3L, 2L, 1L))
}

#' Band, row and column counts of a LAN file
#'
#' Reads only the 128-byte header of a LAN file.
#'
#' @inheritParams read_lan
#' @return A named integer vector: `bands`, `rows`, `columns`.
#' @family lan files
#' @examples
#' lan_info(system.file("extdata", "scene.lan", package = "vorn"))
#' @export
lan_info <- function(file) {
  native_lan_counts(check_lan_input(file, "file"), "file")
}

#' Write a LAN raster file
#'
#' Writes a scene as a LAN file: a 128-byte header, then the samples as
#' unsigned 8-bit values, band-interleaved by line.
#'
#' With a `template`, the template's whole 128-byte header is copied unchanged
#' (so map information and every other field carry over), and its band, row
#' and column counts must equal the dimensions of `x`. `template` may be
#' `file` itself: the file is then rewritten with its own header. Without a
#' template, a header of its own is written: the signature `HEAD74`, 8-bit
#' samples, the band, column and row counts, and zeros elsewhere, which other
#' programs that read LAN files, such as GDAL, accept.
#'
#' Problems with `x` or the template are reported before `file` is opened, so
#' an existing `file` is then left as it was. A failure while writing (a full
#' disk) is an error too; `file` then holds what was written before it.
#'
#' @param x An integer or numeric array `[row, column, band]`, or a matrix for
#'   a single band, of whole numbers from 0 to 255.
#' @param file Path of the LAN file to write; an existing file is replaced.
#' @param template `NULL`, or the path of a LAN file whose header is copied.
#' @return `file`, invisibly.
#' @family lan files
#' @examples
#' scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#' out <- tempfile(fileext = ".lan")
#' write_lan(255L - scene, out)
#' lan_info(out)
#' # Keep the original header, with its map fields:
#' write_lan(255L - scene, out, template = system.file("extdata", "scene.lan", package = "vorn"))
#' unlink(out)
#' @export
write_lan <- function(x, file, template = NULL) {
  if (!is.numeric(x) || !(is.matrix(x) || (is.array(x) && length(dim(x)) == 3L))) {
    arg_error("x", "a numeric array [row, column, band] or a matrix", x)
  }
  d <- dim(x)
  if (length(d) == 2L) d <- c(d, 1L)
  if (length(x) > .Machine$integer.max) {
    stop(sprintf("`x` has too many samples for a LAN file (at most %d).",
                 .Machine$integer.max), call. = FALSE)
  }
  if (anyNA(x)) stop("`x` must not contain NA or NaN.", call. = FALSE)
  if (length(x) > 0L) {
    lo <- min(x)
    hi <- max(x)
    if (lo < 0 || hi > 255) {
      stop(sprintf("`x` must hold values from 0 to 255; its values range from %s to %s.",
                   format(lo), format(hi)), call. = FALSE)
    }
    if (is.double(x) && any(x != trunc(x))) {
      stop("`x` must hold whole numbers; round() it first.", call. = FALSE)
    }
  }
  path <- check_lan_output(file, "file")

  if (is.null(template)) {
    if (d[3] > 32767L) {
      # Readers take the band count of this header as a 16-bit signed field.
      stop(sprintf("`x` has %d bands; a LAN header of its own holds at most 32767.", d[3]),
           call. = FALSE)
    }
    template_path <- tempfile("vorn-header-", fileext = ".lan")
    on.exit(unlink(template_path), add = TRUE)
    writeBin(lan_header(bands = d[3], rows = d[1], columns = d[2]), template_path)
  } else {
    template_path <- check_lan_input(template, "template")
    counts <- native_lan_counts(template_path, "template")
    if (!identical(unname(counts), c(d[3], d[1], d[2]))) {
      stop(sprintf(paste0("`x` has %d rows, %d columns and %d bands, but `template` ",
                          "announces %d rows, %d columns and %d bands."),
                   d[1], d[2], d[3], counts[["rows"]], counts[["columns"]], counts[["bands"]]),
           call. = FALSE)
    }
  }

  # Band-interleaved by pixel: band fastest, then column, then row.
  samples <- if (length(dim(x)) == 2L) t(x) else aperm(x, c(3L, 2L, 1L))
  storage.mode(samples) <- "integer"
  native_lan_call(.C("writeLAN", template_path, path, samples, PACKAGE = "vorn"),
                  sprintf("writing `file` failed ('%s')", path))
  invisible(file)
}

# The 8-bit LAN header of a scene: signature, pack type 0 (8-bit), the band
# count, the column count and the row count, zeros elsewhere.
lan_header <- function(bands, rows, columns) {
  int32 <- function(v) writeBin(as.integer(v), raw(), size = 4L, endian = "little")
  header <- raw(128L)
  header[1:6] <- charToRaw("HEAD74")
  header[9:12] <- int32(bands)
  header[17:20] <- int32(columns)
  header[21:24] <- int32(rows)
  header
}

check_lan_path <- function(file, arg) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    arg_error(arg, "a single file name", file)
  }
  path.expand(file)
}

check_lan_input <- function(file, arg) {
  path <- check_lan_path(file, arg)
  if (!file.exists(path)) {
    stop(sprintf("`%s` does not exist: '%s'.", arg, path), call. = FALSE)
  }
  if (dir.exists(path)) {
    stop(sprintf("`%s` is a directory, not a LAN file: '%s'.", arg, path), call. = FALSE)
  }
  if (file.access(path, 4L) != 0L) {
    stop(sprintf("`%s` cannot be read: '%s'.", arg, path), call. = FALSE)
  }
  path
}

check_lan_output <- function(file, arg) {
  path <- check_lan_path(file, arg)
  if (dir.exists(path)) {
    stop(sprintf("`%s` is a directory: '%s'.", arg, path), call. = FALSE)
  }
  if (!dir.exists(dirname(path))) {
    stop(sprintf("The directory of `%s` does not exist: '%s'.", arg, dirname(path)),
         call. = FALSE)
  }
  path
}

# The counts of a LAN header through getImgData, as c(bands, rows, columns).
native_lan_counts <- function(path, arg) {
  out <- native_lan_call(
    .C("getImgData", path, bands = -1L, rows = -1L, columns = -1L, PACKAGE = "vorn"),
    sprintf("`%s` is not a valid LAN file ('%s')", arg, path))
  c(bands = out$bands, rows = out$rows, columns = out$columns)
}

# The native routines report problems only as lines on R's error console.
# Runs `expr` with those lines collected, and turns any into an R error that
# starts with `what`. An existing diversion of messages is restored after.
native_lan_call <- function(expr, what) {
  lines <- character()
  con <- textConnection("lines", "w", local = TRUE)
  previous <- sink.number(type = "message")
  sink(con, type = "message")
  restored <- FALSE
  restore <- function() {
    if (restored) return()
    restored <<- TRUE
    if (previous == 2L) sink(type = "message") else sink(getConnection(previous), type = "message")
    close(con)
  }
  on.exit(restore())
  value <- expr
  restore()
  if (length(lines)) {
    stop(sprintf("%s: %s", what, native_lan_reason(lines)), call. = FALSE)
  }
  value
}

# The text lines say what went wrong; a place line alone names the routine
# that failed, which tells the reason for the few failures that have no text.
native_lan_reason <- function(lines) {
  text <- lines[!grepl("^in ", lines)]
  if (length(text)) return(paste(text, collapse = " "))
  alone <- c("in readLAN()" = "working storage could not be allocated.",
             "in save::writeLAN()" = "the template could not be opened, or working storage could not be allocated.",
             "in lan::writeLAN()" = "the output file could not be opened.",
             "in lan::getImgData()" = "the file could not be read.",
             "in lan::readLAN()" = "the file could not be read.")
  reason <- alone[lines[1]]
  if (is.na(reason)) paste(lines, collapse = " ") else unname(reason)
}
