# Band-by-band work on [row, column, band] arrays: the progress bar of the
# native routines between bands, and by_band(), the bands of a scene in
# memory through the future plan.

is_band_stack <- function(x) is.array(x) && length(dim(x)) == 3

# Runs `run(progress)`, where `progress` is NULL or, for long band stacks in
# interactive sessions, a function of the number of bands done that advances
# a text progress bar; the native routines call it between bands.
with_band_progress <- function(img, run) {
  d <- dim(img)
  if (!(interactive() && length(d) == 3 && d[3] > 1 && prod(d) >= 2e7)) return(run(NULL))
  bar <- utils::txtProgressBar(min = 0, max = d[3], style = 3)
  on.exit(close(bar))
  run(function(done) utils::setTxtProgressBar(bar, done))
}

#' Run a function on each band of a scene through the future plan
#'
#' `by_band()` applies an image function to each band of a
#' `[row, column, band]` array and stacks the results, with the bands
#' processed through `future.apply::future_lapply()`, so that the user's
#' `future::plan()` decides where they run: with
#' `future::plan("multisession", workers = 4)` four bands at a time in
#' background sessions. Under the default sequential plan it runs them one
#' after the other. The in-memory functions themselves never start workers:
#' this is how to ask for it.
#'
#' For the functions that treat each band on its own (the filters,
#' [equalize_histogram()], [sobel()], [smooth5()] and the like) the result is
#' the result of `fn(img, ...)`, to the bit: the same values, the same
#' dimensions and dimnames, and the scene's `map_info` and `lan_header`
#' attributes. A function that returns a matrix of the band's dimensions
#' gives a stack; one that returns anything else gives a list with an
#' element per band, or a vector where each is a single value. A scene of
#' no bands gives an empty stack of its rows and columns (of doubles, with
#' its dimnames and map), and `fn` is not called.
#'
#' Each band is sent to a worker and its result sent back, so the gain is
#' for costly functions (a large median window, say); the whole scene is in
#' memory, as for `fn(img)`. For scenes larger than memory see
#' [process_raster()]. Workers need the package installed; see its section
#' on parallel work for the socket option that keeps hand-overs quick.
#'
#' @param img A `[row, column, band]` array (a matrix is one band); or a
#'   terra `SpatRaster` (layers as bands) or a magick image, whose stacked
#'   results come back in its class, as [median_filter()]'s do.
#' @param fn A function of one band, a matrix, such as [median_filter()].
#' @param ... Further arguments of `fn`.
#' @return The stacked results (see Details).
#' @family tiled processing
#' @examples
#' scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#' smoothed <- by_band(scene, median_filter, size = 5)
#' identical(smoothed, median_filter(scene, size = 5))
#' by_band(scene, function(band) mean(band))   # a number per band
#' \dontrun{
#' future::plan("multisession", workers = 4)
#' smoothed <- by_band(scene, median_filter, size = 15)
#' }
#' @export
by_band <- function(img, fn, ...) {
  on_pixels(img, "by_band", function(img) band_results(img, fn, ...))
}

band_results <- function(img, fn, ...) {
  if (!is.numeric(img) || !(is.matrix(img) || is_band_stack(img))) {
    arg_error("img", "a numeric matrix or [row, column, band] array", img, "by_band")
  }
  if (!is.function(fn)) arg_error("fn", "a function", fn, "by_band")
  need_package("future.apply", "by_band")
  d <- dim(img)
  bands <- if (length(d) == 3L) d[3] else 1L
  if (bands == 0L) {
    # No band to call `fn` on: the stack of no results, as the in-memory
    # filters give for such a scene.
    empty <- array(double(), d, dimnames = dimnames(img))
    for (a in c("map_info", "lan_header")) attr(empty, a) <- attr(img, a)
    return(empty)
  }
  planes <- lapply(seq_len(bands), function(b) {
    band <- if (length(d) == 3L) img[, , b] else img
    dim(band) <- d[1:2]
    dimnames(band) <- dimnames(img)[1:2]
    band
  })
  out <- future.apply::future_lapply(planes, fn, ..., future.packages = "vorn", future.scheduling = 1)
  if (!all(vapply(out, function(o) is.matrix(o) && identical(dim(o), d[1:2]), logical(1)))) {
    if (all(lengths(out) == 1L)) return(unlist(out))
    return(out)
  }
  stacked <- array(unlist(out, use.names = FALSE), c(d[1:2], bands))
  storage.mode(stacked) <- storage.mode(out[[1]])
  if (length(d) == 2L) dim(stacked) <- d[1:2]
  dimnames(stacked) <- dimnames(img)
  # The scene's map goes with its pixels, as for a whole-stack call.
  for (a in c("map_info", "lan_header")) attr(stacked, a) <- attr(img, a)
  stacked
}
