# Band-by-band work on [row, column, band] arrays.

is_band_stack <- function(x) is.array(x) && length(dim(x)) == 3

# Applies `fn` to every band of a [row, column, band] array as a matrix.
# Matrices that keep the band's dim are stacked back into an array of the
# input's dim (with its dimnames); other results come back as a vector or
# list, one element per band. Long work on large scenes shows a progress bar
# in interactive sessions.
map_bands <- function(img, fn, ...) {
  d <- dim(img)
  n_bands <- d[3]
  show_progress <- interactive() && n_bands > 1 && prod(d) >= 2e7
  if (show_progress) {
    bar <- utils::txtProgressBar(min = 0, max = n_bands, style = 3)
    on.exit(close(bar))
  }
  out <- vector("list", n_bands)
  for (b in seq_len(n_bands)) {
    band <- img[, , b]
    dim(band) <- d[1:2]
    if (!is.null(dimnames(img))) dimnames(band) <- dimnames(img)[1:2]
    out[[b]] <- fn(band, ...)
    if (show_progress) utils::setTxtProgressBar(bar, b)
  }
  stackable <- all(vapply(out, function(o) is.matrix(o) && identical(dim(o), d[1:2]), logical(1)))
  if (stackable) {
    stacked <- array(unlist(out, use.names = FALSE), d)
    storage.mode(stacked) <- storage.mode(out[[1]])
    dimnames(stacked) <- dimnames(img)
    return(stacked)
  }
  if (all(lengths(out) == 1)) return(unlist(out))
  out
}

# Applies `fn` to the corresponding bands of two [row, column, band] arrays
# of the same dim; one result per band.
map_band_pairs <- function(a, b, fn, ...) {
  if (!is_band_stack(a) || !is_band_stack(b) || !identical(dim(a), dim(b))) {
    stop(sprintf("`a` and `b` must both be matrices or both [row, column, band] arrays of the same dimensions, not %s and %s.",
                 describe(a), describe(b)), call. = FALSE)
  }
  band <- function(x, k) matrix(x[, , k], dim(x)[1], dim(x)[2])
  unlist(lapply(seq_len(dim(a)[3]), function(k) fn(band(a, k), band(b, k), ...)))
}

# The progress callback that native routines call with the number of bands
# done: a text progress bar for long stacks in interactive sessions, closed
# when the calling function exits; NULL otherwise.
band_progress <- function(img, envir = parent.frame()) {
  d <- dim(img)
  if (!(interactive() && length(d) == 3 && d[3] > 1 && prod(d) >= 2e7)) return(NULL)
  bar <- utils::txtProgressBar(min = 0, max = d[3], style = 3)
  do.call(base::on.exit, list(substitute(close(bar), list(bar = bar)), TRUE, FALSE), envir = envir)
  function(done) utils::setTxtProgressBar(bar, done)
}
