# Operations, described once. An in-memory function resolves its arguments
# into a description (its resolver, beside it: median_operation() beside
# median_filter(), ...); the function runs the description, a step of a
# tiled job stores it, and the native tile chain reads the same list. The
# native side reads every description with one parser (src/r/operation.cpp)
# and answers what R keeps beside it: the rows the operation reads around a
# row (a step's halo), what a global operation's first pass gathers from each
# band ("counts" of whole levels or the finite "range"; "none" for the
# others), and whether it can run in a LAN file's order of samples.

# A description: the kind ("stat", "kernel", "equalize", "map", "clip" or
# "levels")
# and the resolved options, with the native side's halo, gather and
# order_free.
operation <- function(op, ...) {
  description <- list(op = op, ...)
  structure(c(description, .Call(C_vorn_operation_info, description)), class = "vorn_operation")
}

#' @export
print.vorn_operation <- function(x, ...) {
  options <- unclass(x)[setdiff(names(x), c("op", "halo", "gather", "order_free"))]
  shown <- vapply(options, function(v) if (is.null(v)) "NULL" else paste(format(v), collapse = " "), character(1))
  cat(sprintf("<vorn operation> %s: %s (halo %d%s)\n", x$op, paste(names(shown), shown, sep = " = ", collapse = ", "),
              x$halo, if (x$gather == "none") "" else paste(", gathers", x$gather)))
  invisible(x)
}

# An in-memory function's work: the description run on the pixels of `img`
# (a SpatRaster or magick image through their layers), band by band.
run_operation <- function(img, op, fn) {
  on_pixels(img, fn, function(img) with_band_progress(img, function(progress) apply_operation(img, op, progress)))
}

# The description on a matrix or band stack. `stats` is what a tiled job's
# first pass gathered for a global operation (summed over the scene's tiles).
apply_operation <- function(img, op, progress = NULL, stats = NULL) {
  switch(op$op,
         stat = , kernel = {
           sync_threads()
           .Call(C_vorn_window_apply, img, op, progress)
         },
         map = , clip = {
           # In memory a map without `from` maps from the image's own range.
           if (!is.null(stats)) op$from <- stats[, 1]
           .Call(C_vorn_map_apply, img, op, progress)
         },
         equalize = .Call(C_vorn_tile_equalize, img, stats, op),
         levels = {
           # Values of any shape, with every attribute of `img`, as
           # `img[] <-` gives them; that assignment copies a plain array
           # twice, so it serves objects of a class alone, whose `[<-`
           # method may differ.
           out <- .Call(C_vorn_levels_apply, img, op)
           if (is.object(img)) {
             img[] <- out
             return(img)
           }
           attributes(out) <- attributes(img)
           out
         })
}

# What a global operation gathers from rows [skip, skip + n) of a tile, in
# R's memory (the native chain gathers the same from its buffers).
gather_operation <- function(x, skip, n, op) .Call(C_vorn_tile_gather, x, as.integer(skip), as.integer(n), op)

# The parts gathered from every tile, made the statistics the operation
# runs with; `label` names the step for errors.
combine_gathered <- function(op, parts, label) {
  switch(op$gather,
         counts = Reduce(`+`, parts),
         range = {
           # contrast_stretch()'s default source range: that of the finite
           # values of the whole scene, every band.
           low <- min(vapply(parts, function(p) min(p[1, ]), double(1)))
           high <- max(vapply(parts, function(p) max(p[2, ]), double(1)))
           if (!(low <= high)) stop(sprintf("%s: the scene has no finite values: give `from`.", label), call. = FALSE)
           if (low == high) {
             stop(sprintf("%s: the scene holds the one value %s: give `from`.", label, format(low)), call. = FALSE)
           }
           matrix(c(low, high), 2, ncol(parts[[1]]))
         })
}
