# Argument checks shared by the wrappers. Each names the argument it checks,
# so that the user learns which one was wrong and what was expected.

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  if (is.array(x)) return(sprintf("a %d-d %s array", length(dim(x)), typeof(x)))
  sprintf("a %s vector of length %d", typeof(x), length(x))
}

arg_error <- function(arg, what, x) {
  stop(sprintf("`%s` must be %s, not %s.", arg, what, describe(x)), call. = FALSE)
}

# A numeric matrix without NA (unless the operation passes NA through, as
# `allow_na` says) whose element count the native int extents can hold.
check_image <- function(img, arg = "img", allow_na = FALSE) {
  if (!is.matrix(img) || !(is.double(img) || is.integer(img))) {
    arg_error(arg, "a numeric matrix", img)
  }
  if (!allow_na && anyNA(img)) {
    stop(sprintf("`%s` must not contain NA or NaN.", arg), call. = FALSE)
  }
  if (length(img) > .Machine$integer.max) {
    stop(sprintf("`%s` has too many pixels (at most %d).", arg, .Machine$integer.max),
         call. = FALSE)
  }
  invisible(img)
}

# A numeric matrix or [row, column, band] array, for operations that take
# whole stacks natively; values are not scanned here.
check_image_or_stack <- function(img, arg = "img") {
  if (!is_band_stack(img)) return(check_image(img, arg, allow_na = TRUE))
  if (!(is.double(img) || is.integer(img))) {
    arg_error(arg, "a numeric matrix or [row, column, band] array", img)
  }
  invisible(img)
}

# Restore the input's dim and dimnames on a native result.
like <- function(img, values) {
  dim(values) <- dim(img)
  dimnames(values) <- dimnames(img)
  values
}
