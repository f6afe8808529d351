# The steps of tiled jobs: each the description of an in-memory operation
# (R/operations.R), an in-memory function that has none (step_grey()), or a
# user's R function with the halo it declares.

# Operations that need the whole image at once: a Fourier transform has no
# halo that a block of rows could carry.
# Each with why: its message says it, and points to the in-memory call.
whole_image_functions <- function() {
  fourier <- "needs the whole image at once (a Fourier transform)"
  list(lowpass = list(lowpass, fourier), highpass = list(highpass, fourier), bandpass = list(bandpass, fourier),
       bandstop = list(bandstop, fourier), notch = list(notch, fourier), fft_filter = list(fft_filter, fourier),
       centred_spectrum = list(centred_spectrum, fourier), remove_dc = list(remove_dc, fourier),
       quality_index = list(quality_index, "compares two whole images and gives a number, not rows of an image"))
}

# A step of the package's own: the description its in-memory function
# resolves its arguments into (see R/operations.R); the halo, the first pass
# of a global operation and the native tile chain are all read from it.
# Whether its results keep to whole numbers is the description's to say
# too (whole_range() in src/operations/).
operation_step <- function(op, label) {
  new_step(op$op, label, op$halo, apply = function(x, stats) apply_operation(x, op, stats = stats), op = op)
}

# `op` is NULL for a step of the user's R function, or of an in-memory
# function that has no description, which only the R path runs.
# `bands` is NULL for a step that gives the bands it is given, or a function
# of the count it is given that returns the count it gives, and stops with
# what it needs where it cannot take that count (the job is then refused
# before its first tile; see chain_bands()).
# `range_of`, for a step without a description, is NULL where the step's
# results may not be whole numbers (or nothing is known of them), or a function of the lowest and highest value
# it is given that returns c(low, high) of its results, all whole numbers:
# with it, the output may keep a type of whole numbers.
new_step <- function(kind, label, halo, apply, op = NULL, bands = NULL, range_of = NULL) {
  structure(list(kind = kind, label = label, halo = as.integer(halo), apply = apply, op = op, bands = bands,
                 range_of = range_of),
            class = "vorn_step")
}

# A step's result in a tile as a [row, column, band] array: the rows and
# columns it was given, and the bands it declares (those it was given,
# unless `bands` says otherwise); a matrix stands for one band. `where` and
# `i` name the tile and the step in the error.
step_result <- function(block, given, s, where, i) {
  want <- as.integer(c(given[1:2], if (is.null(s$bands)) given[3] else s$bands(given[3])))
  got <- as.integer(dim(block))
  if (!is.numeric(block) || !identical(got, want) && !(want[3] == 1L && identical(got, want[1:2]))) {
    expected <- if (is.null(s$bands)) {
      sprintf("of the dimensions it was given (%s)", paste(want, collapse = " x "))
    } else {
      sprintf("of %s (the rows and columns it was given, and the %d band%s it gives)", paste(want, collapse = " x "),
              want[3], if (want[3] == 1L) "" else "s")
    }
    stop(sprintf("%s, step %d (%s): the step must return a numeric array %s, not %s.", where, i, s$label, expected,
                 describe(block)), call. = FALSE)
  }
  if (length(got) != 3L) dim(block) <- want
  block
}

#' @export
print.vorn_step <- function(x, ...) {
  cat(sprintf("<vorn step> %s (halo %d rows%s)\n", x$label, x$halo,
              if (is.null(x$op) || x$op$gather == "none") "" else ", two passes"))
  invisible(x)
}

#' Steps of a tiled job
#'
#' Each step stands for one of the package's image functions, applied by
#' [process_raster()] to a block of rows of a scene. A step declares its
#' halo, the rows it needs above and below each output row: `(size - 1) / 2`
#' for the median, mean, minimum and maximum, 1 for the Laplacian and the
#' Sobel operators, 2 for [smooth5()], 0 for the pixel-wise and global steps. The result of a chain is the result of the
#' in-memory functions applied one after the other to the whole scene, to
#' the bit, edges included. A step takes its function's arguments and
#' checks them as the function does, when it is made: `step_median(3,
#' border = "wrap")` is an error of `step_median()`.
#'
#' `step_equalize()` equalizes each band by the histogram of the whole band
#' (as [equalize_histogram()] does, with its `method` and `range`; without
#' `range` the values must be whole levels 0..255, with it values of that
#' range, and others give its error), and `step_stretch()`
#' gives [contrast_stretch()]'s result with the same arguments: without
#' `from` it stretches from the range of the finite values of the whole
#' scene, every band, as `contrast_stretch(scene, to = to, clip = clip)`
#' does. These global steps need a first pass over the scene that gathers
#' the statistics. `step_stretch()` with `from`, and `step_clip()`, work
#' pixel by pixel and need none.
#'
#' `step_unit_to_levels()` and `step_levels_to_unit()` convert pixel by
#' pixel as [unit_to_levels()] and [levels_to_unit()] do: 0..1 to whole
#' levels 0..255 (clamped, rounded half to even), and levels back to 0..1.
#'
#' `step_grey()` makes one grey band of the first three, red, green and
#' blue, as [rgb_to_grey()] does: the steps after it, the statistics of a
#' global step after it and the output have that one band. A chain whose
#' `step_grey()` would be given fewer than three bands is refused before any
#' tile. A chain that changes the number of bands runs through the
#' in-memory functions (the native tile chain keeps every band's count), and
#' [tile_plan()] shows where the bands change.
#'
#' `step_custom()` makes a step of any R function of a `[row, column, band]`
#' array that returns an array of the same rows and columns, and whose result row
#' depends only on the rows within `halo` of it. Rows within `halo` of a
#' block's edge are discarded unless that edge is the scene's, so the
#' function's own treatment of edges applies at the scene's edges alone. It
#' returns the bands it is given, or as many as `bands` says (a band
#' ratio, say, gives one).
#'
#' The Fourier filters ([lowpass()], [highpass()], [bandpass()],
#' [bandstop()], [notch()], [fft_filter()], and [centred_spectrum()] and
#' [remove_dc()]) need the whole image at once and cannot be steps, nor the
#' function of a [step_custom()]: read the scene with [read_lan()] and call
#' them in memory.
#'
#' [quality_index()] is no step either. It compares two images and gives a
#' number, not rows of an image; and it could not be gathered from tiles to
#' the bit: its values are taken relative to each whole band's mean, its
#' window sums slide down each column of windows from the first row, and
#' the local indices are summed down each column in turn. A tile would need
#' the running state of every column from the tile above, so tiles could
#' only run one after the other. Compare scenes in memory.
#'
#' @param size The window side, as in [median_filter()] and [mean_filter()]; the
#'   step's halo is `(size - 1) / 2` rows.
#' @param direction As in [sobel()].
#' @param ... Further arguments of the in-memory function, such as a border
#'   mode where it has one. Modes that look only at the rows near an edge
#'   (a constant, the nearest or mirrored rows) work tile by tile; one that
#'   wraps around to the opposite edge of the scene does not.
#' @param from `NULL` for the range of the scene's finite values, gathered in a
#'   first pass over every band, or a source range as in [contrast_stretch()].
#' @param to The target range, as in [contrast_stretch()].
#' @param lower As in [clip_unit()].
#' @param fn A function of a `[row, column, band]` array.
#' @param halo The rows above and below an output row that `fn` reads: a
#'   whole number from 0 to `.Machine$integer.max`. A halo of as many rows
#'   as the scene or more gives `fn` the whole scene's rows for every tile.
#' @param name A label for messages.
#' @return A step, an object of class `vorn_step`.
#' @family tiled processing
#' @examples
#' steps <- list(step_median(3), step_equalize())
#' steps[[1]]
#' step_custom(function(x) 255 - x, halo = 0, name = "invert")
#'
#' # Grey from the first three bands, smoothed, then whole levels again.
#' f <- system.file("extdata", "scene.lan", package = "vorn")
#' tile_plan(f, list(step_grey(), step_mean(3), step_levels_to_unit(), step_unit_to_levels()))
#'
#' # A band ratio: one band from two.
#' ratio <- step_custom(function(x) x[, , 1] / pmax(x[, , 2], 1), name = "ratio", bands = 1)
#' @name steps
NULL

#' @rdname steps
#' @export
step_median <- function(size = 3, ...) {
  op <- median_operation(size, ..., fn = "step_median")
  operation_step(op, sprintf("median %d x %d", op$size, op$size))
}

#' @rdname steps
#' @param centre As in [mean_filter()].
#' @export
step_mean <- function(size = 3, centre = TRUE, ...) {
  window_step(mean_operation(size, centre, ..., fn = "step_mean"), "mean")
}

#' @rdname steps
#' @export
step_min <- function(size = 3, centre = TRUE, ...) {
  window_step(min_operation(size, centre, ..., fn = "step_min"), "minimum")
}

#' @rdname steps
#' @export
step_max <- function(size = 3, centre = TRUE, ...) {
  window_step(max_operation(size, centre, ..., fn = "step_max"), "maximum")
}

window_step <- function(op, name) operation_step(op, sprintf("%s %d x %d", name, op$size, op$size))

#' @rdname steps
#' @export
step_laplacian <- function(...) operation_step(laplacian_operation(..., fn = "step_laplacian"), "laplacian")

#' @rdname steps
#' @export
step_sobel <- function(direction = c("vertical", "horizontal"), ...) {
  op <- sobel_operation(direction, ..., fn = "step_sobel")
  operation_step(op, paste("sobel", if (op$kernel == "sobel_v") "vertical" else "horizontal"))
}

#' @rdname steps
#' @export
step_smooth5 <- function(...) operation_step(smooth5_operation(..., fn = "step_smooth5"), "smooth5")

#' @rdname steps
#' @param method As in [equalize_histogram()]: `"cdf"` (OpenCV's rule, the
#'   default) or `"below"`.
#' @param range As in [equalize_histogram()]: `NULL` for whole levels 0..255,
#'   or `c(low, high)`, whose values are binned into 256 levels and mapped
#'   back to that range.
#' @export
step_equalize <- function(method = c("cdf", "below"), range = NULL) {
  # A tile's own rows are refused in equalize_histogram()'s words unless
  # they have levels: whole levels 0..255, or values of `range`.
  op <- equalize_operation(range, method, fn = "step_equalize")
  label <- if (op$method == "cdf") "equalize" else "equalize (below)"
  if (!is.null(op$range)) label <- sprintf("%s over c(%s)", label, paste(format(op$range, trim = TRUE), collapse = ", "))
  operation_step(op, label)
}

#' @rdname steps
#' @param clip As in [contrast_stretch()].
#' @export
step_stretch <- function(from = NULL, to = c(0, 1), clip = c("output", "none", "unit")) {
  # Without `from`, contrast_stretch()'s default source range: that of the
  # finite values of the whole scene, every band, gathered in a first pass;
  # a fixed source range works pixel by pixel.
  op <- stretch_operation(from, to, clip, fn = "step_stretch")
  operation_step(op, if (is.null(from)) "stretch from the scene's range" else "stretch")
}

#' @rdname steps
#' @export
step_clip <- function(lower = FALSE) operation_step(clip_operation(lower, fn = "step_clip"), "clip to the unit range")

#' @rdname steps
#' @export
step_unit_to_levels <- function() {
  operation_step(unit_to_levels_operation(fn = "step_unit_to_levels"), "unit to levels")
}

#' @rdname steps
#' @export
step_levels_to_unit <- function() operation_step(levels_to_unit_operation(fn = "step_levels_to_unit"), "levels to unit")

#' @rdname steps
#' @export
step_grey <- function() {
  # rgb_to_grey() has no description: its weighted sum runs in R, and the
  # native tile chain keeps each band's count in any case.
  new_step("grey", "grey", 0L, function(x, stats) rgb_to_grey(x), bands = function(n) {
    if (n < 3) stop("needs at least 3 bands (red, green and blue)", call. = FALSE)
    1L
  })
}

#' @rdname steps
#' @param bands `NULL` for a function that returns the bands it is given, or
#'   the number of bands it returns, whatever it is given.
#' @export
step_custom <- function(fn, halo = 0, name = "custom", bands = NULL) {
  if (!is.function(fn)) arg_error("fn", "a function", fn, "step_custom")
  refuse_whole_image_function(fn, "step_custom")
  if (!is.numeric(halo) || length(halo) != 1L || !is.finite(halo) || halo != round(halo) ||
      halo < 0 || halo > .Machine$integer.max) {
    arg_error("halo", "a whole number of at least 0", halo, "step_custom")
  }
  if (!is.character(name) || length(name) != 1L || is.na(name)) arg_error("name", "a single string", name, "step_custom")
  if (!is.null(bands)) {
    # A LAN header holds up to 32767 bands.
    if (!is.numeric(bands) || length(bands) != 1L || !is.finite(bands) || bands != round(bands) ||
        bands < 1 || bands > 32767) {
      arg_error("bands", "NULL or a whole number from 1 to 32767", bands, "step_custom")
    }
    count <- as.integer(bands)
    bands <- function(n) count
  }
  fn <- match.fun(fn)
  new_step("custom", name, halo, function(x, stats) fn(x), bands = bands)
}

refuse_whole_image_function <- function(fn, where) {
  whole <- whole_image_functions()
  for (name in names(whole)) {
    if (identical(fn, whole[[name]][[1]])) {
      stop(sprintf("%s(): %s() %s and cannot run tile by tile; read the scene with read_lan() and call %s() in memory.",
                   where, name, whole[[name]][[2]], name), call. = FALSE)
    }
  }
}

check_steps <- function(steps, fn = "process_raster") {
  if (inherits(steps, "vorn_step") || is.function(steps)) steps <- list(steps)
  if (!is.list(steps) || length(steps) == 0L) {
    arg_error("steps", "a step or a non-empty list of steps (see ?steps)", steps, fn)
  }
  for (i in seq_along(steps)) {
    s <- steps[[i]]
    if (is.function(s)) {
      refuse_whole_image_function(s, fn)
      for (name in step_constructors()) {
        if (identical(s, getExportedValue("vorn", name))) {
          stop(sprintf("%s(): step %d is the function %s itself, not a step; did you mean `%s()`?", fn, i, name, name),
               call. = FALSE)
        }
      }
      stop(sprintf("%s(): step %d is a plain function; make it a step with step_custom(fn, halo), which declares the rows it reads around each row.", fn, i),
           call. = FALSE)
    }
    if (!inherits(s, "vorn_step")) {
      stop(sprintf("%s(): step %d must be a step (see ?steps), not %s.", fn, i, describe(s)),
           call. = FALSE)
    }
  }
  steps
}

# The package's functions that make a step, as a user may list one uncalled.
step_constructors <- function() {
  c("step_median", "step_mean", "step_min", "step_max", "step_laplacian", "step_sobel", "step_smooth5",
    "step_equalize", "step_stretch", "step_clip", "step_unit_to_levels", "step_levels_to_unit", "step_grey",
    "step_custom")
}
