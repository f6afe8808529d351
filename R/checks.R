# Argument checks shared by the wrappers. Every argument error reads
# "fn(): `arg` must be <what>, not <what was given>.": it names the function
# that was called, the argument, what was expected and what came instead.

# What a value is, for an error message: its shape and type, or the class of
# an object (an S4 object's type says nothing to its user).
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.object(x) && !is.factor(x)) return(with_article(sprintf("%s object", class(x)[1])))
  # A factor's codes are integers, but it is no number: say what it is.
  kind <- if (is.factor(x)) "factor" else typeof(x)
  what <- if (is.matrix(x)) {
    sprintf("%s matrix", kind)
  } else if (is.array(x)) {
    sprintf("%d-d %s array", length(dim(x)), kind)
  } else {
    sprintf("%s vector of length %d", kind, length(x))
  }
  with_article(what)
}

# The value given, as an error message shows it: a single number, string or
# logical as itself, anything else described.
given <- function(x) {
  if (is.atomic(x) && length(x) == 1 && is.null(dim(x)) && !is.object(x)) {
    if (is.numeric(x) || is.logical(x)) return(format(x))
    if (is.character(x)) return(if (is.na(x)) "NA" else sprintf('"%s"', x))
  }
  describe(x)
}

# "a" or "an", as the phrase is spoken: "an integer matrix", "an 8-d array".
with_article <- function(phrase) {
  spoken_vowel <- grepl("^([aeiouAEIOU]|8|11-|18-)", phrase)
  paste(if (spoken_vowel) "an" else "a", phrase)
}

# The one argument error: `fn` names the R function that was called, as the
# native checks do. (Without `fn` the message starts at the argument; every
# caller should pass it.)
arg_error <- function(arg, what, x, fn = NULL) {
  stop(sprintf("%s`%s` must be %s, not %s.%s", fn_prefix(fn), arg, what, given(x), reshape_hint(x, arg)),
       call. = FALSE)
}

fn_prefix <- function(fn) if (is.null(fn)) "" else sprintf("%s(): ", fn)

# An error that names the R function `fn` that was called, where "must be
# <what>, not <value>" does not fit: two arguments that disagree, a missing
# one, a rule on the values inside one.
fn_error <- function(fn, message) stop(sprintf("%s%s", fn_prefix(fn), message), call. = FALSE)

# A plain vector of k * k numbers where an image is expected is most likely
# an image that lost its dim on the way in (terra's as.matrix() gives a
# column, c() or values() a vector): say how to shape it. A matrix the user
# made, of one column or not, is taken as it is.
reshape_hint <- function(x, arg) {
  if (!is.numeric(x) || is.object(x) || !is.null(dim(x)) || length(x) < 4) return("")
  k <- round(sqrt(length(x)))
  if (k * k != length(x)) return("")
  sprintf(" If it is a flattened %d x %d image, pass matrix(%s, %d) (from terra: as.matrix(r, wide = TRUE)).",
          k, k, arg, k)
}

# A numeric matrix or [row, column, band] array, for operations that take
# whole stacks natively; values are not scanned here. A matrix's element
# count must fit the native int extents.
check_image_or_stack <- function(img, arg = "img", fn = NULL) {
  if (!is_band_stack(img)) {
    if (!is.matrix(img) || !(is.double(img) || is.integer(img)) || is.factor(img)) {
      arg_error(arg, "a numeric matrix", img, fn)
    }
    if (length(img) > .Machine$integer.max) {
      fn_error(fn, sprintf("`%s` has too many pixels (at most %d).", arg, .Machine$integer.max))
    }
    return(invisible(img))
  }
  if (!(is.double(img) || is.integer(img)) || is.factor(img)) {
    arg_error(arg, "a numeric matrix or [row, column, band] array", img, fn)
  }
  invisible(img)
}

# An even window has no centre pixel; below `smallest` the operator has no
# window at all.
check_window_size <- function(size, fn, smallest = 3) {
  if (!is.numeric(size) || length(size) != 1 || !is.finite(size) || size != round(size) ||
      size < smallest || size %% 2 != 1 || size > .Machine$integer.max) {
    arg_error("size", sprintf("an odd whole number of at least %d", smallest), size, fn)
  }
  invisible(size)
}

# One of `choices`, partially matched; the whole vector (the default) picks
# the first.
check_choice <- function(x, choices, fn, arg) {
  if (identical(x, choices)) return(choices[1])
  picked <- if (is.character(x) && length(x) == 1 && !is.na(x)) pmatch(x, choices)
  if (length(picked) != 1 || is.na(picked)) {
    listed <- paste0('"', choices, '"')
    arg_error(arg, paste(paste(listed[-length(listed)], collapse = ", "), "or", listed[length(listed)]), x, fn)
  }
  choices[picked]
}

check_flag <- function(x, fn, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) arg_error(arg, "TRUE or FALSE", x, fn)
  x
}

# The padding or frame value; NA is a value like any other there.
check_value <- function(value, fn) {
  if (!(is.numeric(value) || (is.logical(value) && all(is.na(value)))) || length(value) != 1) {
    arg_error("value", "a single number", value, fn)
  }
  as.double(value)
}

# A range c(low, high): two finite numbers.
check_bounds <- function(x, arg, fn = NULL) {
  if (!(is.double(x) || is.integer(x)) || length(x) != 2 || !all(is.finite(x))) {
    arg_error(arg, "two finite numbers c(low, high)", x, fn)
  }
  invisible(x)
}

# The source range of a linear stretch, contrast_stretch()'s and its step's:
# two different finite numbers, as doubles.
check_stretch_from <- function(from, fn = NULL) {
  check_bounds(from, "from", fn)
  from <- as.double(from)
  if (from[1] == from[2]) fn_error(fn, sprintf("`from` must have two different bounds, not %s twice.", format(from[1])))
  from
}

# c(rows, columns) from an image (a SpatRaster or magick image too) or from
# the dimensions themselves.
image_dims <- function(dims, fn, arg = "dims") {
  if (is_foreign_image(dims)) return(image_extent(dims, fn, arg))
  if (is.matrix(dims)) return(dim(dims))
  if (is_band_stack(dims)) return(dim(dims)[1:2])
  if (!is.numeric(dims) || length(dims) != 2 || anyNA(dims) || any(dims < 0) ||
      any(dims != floor(dims))) {
    arg_error(arg, "an image or its dimensions c(rows, columns) as two whole numbers >= 0", dims, fn)
  }
  if (prod(dims) > .Machine$integer.max) {
    fn_error(fn, sprintf("`%s` asks for too many pixels (at most %d).", arg, .Machine$integer.max))
  }
  as.integer(dims)
}
