# LAN raster files: a 128-byte header, then 8-bit samples band-interleaved by
# line. R holds a scene as an integer array [row, column, band], which the
# native routines fill from and write from directly, one file line at a time.

#' Read a LAN raster file
#'
#' Reads every band of a LAN file: a 128-byte header that gives the band,
#' row and column counts, followed by one unsigned 8-bit sample per byte,
#' band-interleaved by line. Header fields other than the three counts are
#' neither read nor tested, and bytes after the last sample are ignored.
#'
#' The file is opened once, and the header read then sizes the result. A
#' header whose counts do not fit the file is an error before anything large
#' is allocated: negative counts, more samples than the file holds, or, for a
#' scene without samples, a count above 65535. A file that ends early while it
#' is read (a pipe, or a file cut short meanwhile) is an error too.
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
  .Call(C_vorn_read_lan, check_lan_input(file, "file"))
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
  .Call(C_vorn_lan_info, check_lan_input(file, "file"))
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
#' The file is written under a temporary name in the folder of `file` and
#' renamed over `file` only once it is complete. Any failure, whether a value
#' of `x` that a LAN file cannot hold, a template that does not fit or a full
#' disk, is an error and leaves an existing `file` as it was, with no
#' temporary file left behind. (A `file` that is a device, such as
#' `/dev/null`, is written in place.)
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
  path <- check_lan_output(file, "file")
  if (is.null(template)) {
    if (d[3] > 32767L) {
      # Readers take the band count of this header as a 16-bit signed field.
      stop(sprintf("`x` has %d bands; a LAN header of its own holds at most 32767.", d[3]),
           call. = FALSE)
    }
    header <- lan_header(bands = d[3], rows = d[1], columns = d[2])
  } else {
    header <- check_lan_input(template, "template")
  }
  # The values are checked (NA, 0..255, whole numbers) in the pass that writes them.
  .Call(C_vorn_write_lan, x, path, header)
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
