# How a tiled job runs, decided before its first tile: the tiles it is cut
# into, the path its tiles take (the native tile chain or the in-memory
# functions, and why), and tile_plan(), which shows it.

# The rows a tiled job is cut into: c(first, n) pairs, `first` 0-based.
row_tiles <- function(rows, tile_rows) {
  if (rows == 0) return(list())
  firsts <- seq.int(0L, rows - 1L, by = tile_rows)
  lapply(firsts, function(f) c(f, min(tile_rows, rows - f)))
}

# About a million samples a tile, in a whole number of 32-row blocks (at
# least one). The median's fast kernels take a column 32 rows at a time, so
# shorter tiles, or a ragged remainder, leave them idle lanes: on a 7-band
# scene 8000 columns wide, 18-row tiles took twice as long as 32-row ones.
# Taller tiles gained nothing measurable and cost memory. Rows so wide that
# one block would pass 4 million samples take as many rows as fit in that.
default_tile_rows <- function(info, native = NULL) {
  if (!is.null(native) && native$layout == "line") return(native_tile_rows(info))
  per_row <- max(1, info[["columns"]] * info[["bands"]])
  rows <- if (32 * per_row > 2^22) floor(2^22 / per_row) else 32 * max(1, round(2^20 / per_row / 32))
  as.integer(max(1, min(info[["rows"]], rows)))
}

# Native tiles in the file's order go band by band through buffers that
# should stay in the processor's caches when every core runs one: about a
# quarter of a million samples a band (16 rows of a scene 16000 columns
# wide), in whole 16-row blocks. Rows of 32 on such a scene took about as
# long on one core and 1.3 times as long on each of eight at once.
native_tile_rows <- function(info) {
  rows <- 16 * max(1, round(2^18 / max(1, info[["columns"]]) / 16))
  as.integer(max(1, min(info[["rows"]], rows)))
}

# How a job runs, decided before its first tile: the steps, the path
# (native, or the R path and why), the tiles and the passes.
# `row_multiple`: the rows that tiles come in, for a tiled GeoTIFF output
# whose blocks' rows each piece must hold whole.
plan_job <- function(origin, steps, tile_rows, fn = "process_raster", row_multiple = 1L, nodata = NULL) {
  steps <- check_steps(steps, fn)
  why <- why_not_native(steps, origin, nodata)
  native <- native_chain(steps, origin, why)
  if (is.null(tile_rows)) {
    tile_rows <- default_tile_rows(origin$info, native)
    if (row_multiple > 1L) tile_rows <- row_multiple * max(1L, round(tile_rows / row_multiple))
  } else if (!is.numeric(tile_rows) || length(tile_rows) != 1L || !is.finite(tile_rows) ||
             tile_rows != round(tile_rows) || tile_rows < 1 || tile_rows > .Machine$integer.max) {
    arg_error("tile_rows", "NULL or a whole number of at least 1", tile_rows, fn)
  } else if (tile_rows %% row_multiple != 0 && tile_rows < origin$info[["rows"]]) {
    fn_error(fn, sprintf("`tile_rows` must be a multiple of the output's block height, %d rows (TILED=YES, BLOCKYSIZE), not %s.",
                         row_multiple, format(tile_rows)))
  }
  structure(list(reader = origin$reader, info = origin$info, steps = steps, native = native,
                 why = why, tile_rows = as.integer(tile_rows),
                 tiles = row_tiles(origin$info[["rows"]], as.integer(tile_rows)),
                 globals = which(vapply(steps, function(s) !is.null(s$op) && s$op$gather != "none", logical(1)))),
            class = "vorn_tile_plan")
}

#' How a tiled job would run
#'
#' `tile_plan()` makes the decisions that [process_raster()] makes before
#' its first tile, and shows them without reading a tile or writing
#' anything: the steps with their halos, whether the tiles are computed
#' natively or by the in-memory functions (and why not natively), the
#' tiles and the passes over the input.
#' `options(vorn.native_tiles = "require")` turns a job that would not run
#' natively into an error of `process_raster()` with the same reason.
#'
#' @inheritParams process_raster
#' @return An object of class `vorn_tile_plan`, printed as the plan.
#' @family tiled processing
#' @examples
#' f <- system.file("extdata", "scene.lan", package = "vorn")
#' tile_plan(f, list(step_median(3), step_equalize()))
#' tile_plan(f, list(step_median(3), step_custom(function(x) 255 - x)), tile_rows = 8)
#' @export
tile_plan <- function(input, steps, tile_rows = NULL, bits = NULL, nodata = NULL) {
  input <- check_lan_input(raster_file(input, "tile_plan"), "input", "tile_plan")
  nodata <- check_nodata(nodata, "tile_plan")
  plan_job(raster_source(input, bits, nodata), steps, tile_rows, "tile_plan", nodata = nodata)
}

#' @export
print.vorn_tile_plan <- function(x, ...) {
  info <- x$info
  cat(sprintf("<vorn tile plan> %d band%s of %d x %d, read %s\n", info[["bands"]], if (info[["bands"]] == 1) "" else "s",
              info[["rows"]], info[["columns"]], if (x$reader == "lan") "as a LAN file" else "through terra"))
  for (i in seq_along(x$steps)) {
    s <- x$steps[[i]]
    cat(sprintf("  step %d: %s (halo %d rows%s)\n", i, s$label, s$halo,
                if (i %in% x$globals) ", a pass of its own" else ""))
  }
  path <- if (is.null(x$native)) {
    sprintf("by the in-memory functions, since %s", x$why)
  } else {
    sprintf("natively, %s", if (x$native$layout == "line") "in the file's order of samples" else "in R's order of samples")
  }
  cat(sprintf("  tiles: %d of %d rows, computed %s\n", length(x$tiles), x$tile_rows, path))
  cat(sprintf("  passes over the input: %d\n", length(x$globals) + 1L))
  invisible(x)
}

# The chain as the native tile routine takes it, when every step is one it
# runs and the input a LAN file of 8- or 16-bit samples; otherwise NULL and
# the tiles go through the in-memory functions. The file's order serves
# chains of operations that are free of the order of a window's values
# (each description's order_free, from operations/operation.h; see the
# layouts in src/tiles/tile_chain.h).
# The option vorn.native_tiles = FALSE sends every tile through the R path
# (the tests and the bench compare the two); "require" makes a job that
# would not run natively, or a tile the native routine gives up on, an
# error, so that a native path that stopped being taken cannot go unseen.
native_chain <- function(steps, origin, why = why_not_native(steps, origin)) {
  if (!is.null(why)) return(NULL)
  described <- lapply(steps, function(s) s$op)
  order_free <- vapply(described, function(op) op$order_free, logical(1))
  list(steps = described, layout = if (all(order_free)) "line" else "column")
}

# Why a job's tiles go through the R path, or NULL where they run natively.
why_not_native <- function(steps, origin, nodata = NULL) {
  if (native_tiles_mode() == "never") return("options(vorn.native_tiles = FALSE) is set")
  if (origin$reader != "lan") return("the input is not a LAN file, and is read through terra")
  if (origin$input_bits == 4) return("the input has 4-bit samples")
  if (!is.null(nodata)) return("`nodata` makes the input's cells of that value NA, which the R path does")
  none <- which(vapply(steps, function(s) is.null(s$op), logical(1)))
  if (length(none)) return(sprintf("step %d (%s) has no native form", none[1], steps[[none[1]]]$label))
  NULL
}

# The option vorn.native_tiles: NULL or TRUE ("where possible"), FALSE
# ("never") or "require".
native_tiles_mode <- function() {
  o <- getOption("vorn.native_tiles")
  if (is.null(o) || isTRUE(o)) return("where possible")
  if (isFALSE(o)) return("never")
  if (identical(o, "require")) return("require")
  stop(sprintf("process_raster(): options(vorn.native_tiles =) must be NULL, TRUE, FALSE or \"require\", not %s.",
               describe(o)), call. = FALSE)
}
