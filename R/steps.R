# The steps of tiled jobs: each in-memory operation a chain can run, with the
# halo rows it reads around a tile, its native description and, for a global
# operation, what its first pass gathers and how the parts combine.

# The in-memory functions behind the steps, by step kind: a function that is
# renamed is renamed here alone.
step_function <- function(kind) {
  switch(kind,
         median = median_filter, mean = mean_filter, min = min_filter, max = max_filter,
         laplacian = laplacian, sobel = sobel, smooth5 = smooth5,
         stretch = contrast_stretch,
         clip = clip_unit, equalize = equalize_histogram,
         stop("no in-memory function for step kind '", kind, "'", call. = FALSE))
}

# Operations that need the whole image at once: a Fourier transform has no
# halo that a block of rows could carry.
whole_image_functions <- function() {
  list(lowpass = lowpass, highpass = highpass, bandpass = bandpass, fft_filter = fft_filter,
       centred_spectrum = centred_spectrum, remove_dc = remove_dc)
}

new_step <- function(kind, label, halo, apply, gather = NULL, combine = NULL, native = NULL) {
  structure(list(kind = kind, label = label, halo = as.integer(halo), apply = apply,
                 gather = gather, combine = combine, native = native),
            class = "vorn_step")
}

#' @export
print.vorn_step <- function(x, ...) {
  cat(sprintf("<vorn step> %s (halo %d rows%s)\n", x$label, x$halo,
              if (is.null(x$gather)) "" else ", two passes"))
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
#' the bit, edges included.
#'
#' `step_equalize()` equalizes each band by the histogram of the whole band
#' (as [equalize_histogram()] does, with its `method`; the values must be
#' whole levels 0..255, and others give its error), and `step_stretch()`
#' gives [contrast_stretch()]'s result with the same arguments: without
#' `from` it stretches from the range of the finite values of the whole
#' scene, every band, as `contrast_stretch(scene, to = to, clip = clip)`
#' does. These global steps need a first pass over the scene that gathers
#' the statistics. `step_stretch()` with `from`, and `step_clip()`, work
#' pixel by pixel and need none.
#'
#' `step_custom()` makes a step of any R function of a `[row, column, band]`
#' array that returns an array of the same dimensions, and whose result row
#' depends only on the rows within `halo` of it. Rows within `halo` of a
#' block's edge are discarded unless that edge is the scene's, so the
#' function's own treatment of edges applies at the scene's edges alone.
#'
#' The Fourier filters ([lowpass()], [highpass()], [bandpass()],
#' [fft_filter()]) need the whole image at once and cannot be steps: read the
#' scene with [read_lan()] and call them in memory.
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
#' @name steps
NULL

#' @rdname steps
#' @export
step_median <- function(size = 3, ...) {
  check_window_size(size, "step_median")
  size <- as.integer(size)
  neighbourhood("median", sprintf("median %d x %d", size, size), (size - 1L) %/% 2L, size, ...)
}

# A step of a neighbourhood filter: the in-memory function with the step's
# own arguments first and the user's further ones (a border mode) after.
neighbourhood <- function(kind, label, halo, ...) {
  args <- list(...)
  new_step(kind, label, halo, function(x, stats) do.call(step_function(kind), c(list(x), args)),
           native = native_window_step(kind, args))
}

# The mean, minimum and maximum take any odd size; the halo follows it.
window_step <- function(kind, name, size, centre, ...) {
  fn <- paste0("step_", kind)
  centre <- check_flag(centre, fn, "centre")
  check_window_size(size, fn, smallest = if (centre) 1 else 3)
  size <- as.integer(size)
  neighbourhood(kind, sprintf("%s %d x %d", name, size, size), (size - 1L) %/% 2L, size = size,
                centre = centre, ...)
}

#' @rdname steps
#' @param centre As in [mean_filter()].
#' @export
step_mean <- function(size = 3, centre = TRUE, ...) window_step("mean", "mean", size, centre, ...)

#' @rdname steps
#' @export
step_min <- function(size = 3, centre = TRUE, ...) window_step("min", "minimum", size, centre, ...)

#' @rdname steps
#' @export
step_max <- function(size = 3, centre = TRUE, ...) window_step("max", "maximum", size, centre, ...)

# The step as the package's native tile routine runs it, or NULL where only
# the R path can: the in-memory function's arguments resolved as that
# function resolves them, its defaults included, so that both paths give
# the same bits (the tests hold them to it). Arguments it would refuse give
# NULL, and the R path reports them as the function does.
native_window_step <- function(kind, args) {
  f <- step_function(kind)
  tryCatch({
    a <- as.list(match.call(f, as.call(c(list(quote(f), quote(img)), args))))[-1]
    for (name in setdiff(names(formals(f)), c("img", names(a)))) {
      a[[name]] <- eval(formals(f)[[name]], environment(f))
    }
    fn <- kind
    border <- check_choice(a$border, border_modes, fn, "border")
    value <- check_value(a$value, fn)
    stat <- function(stat, centre) {
      check_window_size(a$size, fn, smallest = if (centre) 1 else 3)
      list(op = "stat", stat = stat, size = as.integer(a$size), centre = centre,
           na_rm = check_flag(a$na.rm, fn, "na.rm"), border = border, value = value)
    }
    kernel <- function(kernel) list(op = "kernel", kernel = kernel, border = border, value = value)
    switch(kind,
           median = stat(if (check_choice(a$rank, c("median", "upper"), fn, "rank") == "median") "median"
                         else "median_upper", TRUE),
           mean = , min = , max = stat(kind, check_flag(a$centre, fn, "centre")),
           laplacian = kernel("laplacian"),
           sobel = kernel(if (check_choice(a$direction, c("vertical", "horizontal"), fn, "direction") == "vertical")
             "sobel_v" else "sobel_h"),
           smooth5 = kernel("smooth5"))
  }, error = function(e) NULL)
}

#' @rdname steps
#' @export
step_laplacian <- function(...) neighbourhood("laplacian", "laplacian", 1L, ...)

#' @rdname steps
#' @export
step_sobel <- function(direction = c("vertical", "horizontal"), ...) {
  direction <- check_choice(direction, c("vertical", "horizontal"), "step_sobel", "direction")
  neighbourhood("sobel", paste("sobel", direction), 1L, direction, ...)
}

#' @rdname steps
#' @export
step_smooth5 <- function(...) neighbourhood("smooth5", "smooth5", 2L, ...)

#' @rdname steps
#' @param method As in [equalize_histogram()]: `"cdf"` (OpenCV's rule, the
#'   default) or `"below"`.
#' @export
step_equalize <- function(method = c("cdf", "below")) {
  method <- check_choice(method, c("cdf", "below"), "step_equalize", "method")
  new_step("equalize", if (method == "cdf") "equalize" else "equalize (below)", 0L,
           apply = function(x, stats) .Call(C_vorn_tile_equalize, x, stats, method),
           # A tile's own rows, refused in equalize_histogram()'s words
           # unless they are whole levels 0..255.
           gather = function(x, skip, n) .Call(C_vorn_tile_level_histogram, x, as.integer(skip), as.integer(n)),
           combine = function(parts, label) Reduce(`+`, parts),
           native = list(op = "equalize", method = method))
}

#' @rdname steps
#' @param clip As in [contrast_stretch()].
#' @export
step_stretch <- function(from = NULL, to = c(0, 1), clip = c("output", "none", "unit")) {
  clip <- check_choice(clip, c("output", "none", "unit"), "step_stretch", "clip")
  check_bounds(to, "to")
  to <- as.double(to)
  limits <- switch(clip, output = sort(to), none = c(-Inf, Inf), unit = c(0, 1))
  if (!is.null(from)) {
    # A fixed source range works pixel by pixel.
    check_bounds(from, "from")
    from <- as.double(from)
    if (from[1] == from[2]) {
      stop("`from` must have two different bounds, not ", format(from[1]), " twice.", call. = FALSE)
    }
    return(new_step("stretch", "stretch", 0L, function(x, stats) step_function("stretch")(x, from, to, clip),
                    native = list(op = "map", from = from, to = to, limits = limits)))
  }
  # contrast_stretch()'s default source range: that of the finite values of
  # the whole scene, every band, gathered in a first pass.
  new_step("stretch", "stretch from the scene's range", 0L,
           apply = function(x, stats) step_function("stretch")(x, stats[, 1], to, clip),
           gather = function(x, skip, n) {
             if (skip != 0 || n != dim(x)[1]) x <- x[seq.int(skip + 1, length.out = n), , , drop = FALSE]
             vapply(seq_len(dim(x)[3]), function(b) {
               band <- x[, , b]
               band <- band[is.finite(band)]
               if (length(band)) as.double(range(band)) else c(Inf, -Inf)
             }, double(2))
           },
           combine = function(parts, label) {
             low <- min(vapply(parts, function(p) min(p[1, ]), double(1)))
             high <- max(vapply(parts, function(p) max(p[2, ]), double(1)))
             if (!(low <= high)) stop(sprintf("%s: the scene has no finite values: give `from`.", label), call. = FALSE)
             if (low == high) {
               stop(sprintf("%s: the scene holds the one value %s: give `from`.", label, format(low)), call. = FALSE)
             }
             bands <- ncol(parts[[1]])
             matrix(c(low, high), 2, bands)
           },
           native = list(op = "map", from = NULL, to = to, limits = limits))
}

#' @rdname steps
#' @export
step_clip <- function(lower = FALSE) {
  if (!is.logical(lower) || length(lower) != 1L || is.na(lower)) arg_error("lower", "TRUE or FALSE", lower)
  new_step("clip", "clip to the unit range", 0L, function(x, stats) step_function("clip")(x, lower),
           native = list(op = "clip", lower = lower))
}

#' @rdname steps
#' @export
step_custom <- function(fn, halo = 0, name = "custom") {
  if (!is.function(fn)) arg_error("fn", "a function", fn)
  refuse_whole_image_function(fn, "step_custom")
  if (!is.numeric(halo) || length(halo) != 1L || !is.finite(halo) || halo != round(halo) ||
      halo < 0 || halo > .Machine$integer.max) {
    stop("step_custom(): `halo` must be a whole number of at least 0.", call. = FALSE)
  }
  if (!is.character(name) || length(name) != 1L || is.na(name)) arg_error("name", "a single string", name)
  fn <- match.fun(fn)
  new_step("custom", name, halo, function(x, stats) fn(x))
}

refuse_whole_image_function <- function(fn, where) {
  for (name in names(whole_image_functions())) {
    if (identical(fn, whole_image_functions()[[name]])) {
      stop(sprintf("%s(): %s() needs the whole image at once (a Fourier transform) and cannot run tile by tile; read the scene with read_lan() and call %s() in memory.",
                   where, name, name), call. = FALSE)
    }
  }
}

check_steps <- function(steps) {
  if (inherits(steps, "vorn_step") || is.function(steps)) steps <- list(steps)
  if (!is.list(steps) || length(steps) == 0L) {
    arg_error("steps", "a step or a non-empty list of steps (see ?steps)", steps)
  }
  for (i in seq_along(steps)) {
    s <- steps[[i]]
    if (is.function(s)) {
      refuse_whole_image_function(s, "process_raster")
      for (name in step_constructors()) {
        if (identical(s, getExportedValue("vorn", name))) {
          stop(sprintf("process_raster(): step %d is the function %s itself, not a step; did you mean `%s()`?", i, name, name),
               call. = FALSE)
        }
      }
      stop(sprintf("process_raster(): step %d is a plain function; make it a step with step_custom(fn, halo), which declares the rows it reads around each row.", i),
           call. = FALSE)
    }
    if (!inherits(s, "vorn_step")) {
      stop(sprintf("process_raster(): step %d must be a step (see ?steps), not %s.", i, describe(s)),
           call. = FALSE)
    }
  }
  steps
}

# The package's functions that make a step, as a user may list one uncalled.
step_constructors <- function() {
  c("step_median", "step_mean", "step_min", "step_max", "step_laplacian", "step_sobel", "step_smooth5",
    "step_equalize", "step_stretch", "step_clip", "step_custom")
}
