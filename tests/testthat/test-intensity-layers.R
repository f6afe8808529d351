# The R functions against the raw .C() entry points, band by band: the same
# bits, whichever layer computes them.

# Applies a raw entry point to every band of a matrix or [row, column, band]
# array and stacks the results with the input's dim and dimnames.
raw_bands <- function(img, raw) {
  d <- dim(img)
  plane <- d[1] * d[2]
  bands <- if (length(d) == 3) d[3] else 1
  out <- double(length(img))
  for (b in seq_len(bands)) {
    idx <- (b - 1) * plane + seq_len(plane)
    out[idx] <- raw(as.double(img[idx]), d[2], d[1])
  }
  dim(out) <- d
  dimnames(out) <- dimnames(img)
  out
}
raw_equalize <- function(v, x, y) {
  .C("equalize", v, as.integer(x), as.integer(y), res = double(length(v)), PACKAGE = "vorn")$res
}
raw_stretch <- function(from, to) function(v, x, y) {
  .C("stretch", v, to[1], to[2], from[1], from[2], as.integer(x), as.integer(y),
     res = double(length(v)), NAOK = TRUE, PACKAGE = "vorn")$res
}
raw_normalize <- function(lower) function(v, x, y) {
  .C("normalize", img = v, as.integer(x), as.integer(y), as.single(if (lower) -1 else 0),
     NAOK = TRUE, PACKAGE = "vorn")$img
}
# Bit patterns, so that -0.0 and +0.0 (and NaN payloads) count as different.
bits <- function(x) {
  list(dim = dim(x), dimnames = dimnames(x), bytes = writeBin(as.vector(x), raw()))
}

set.seed(11)
shapes <- list(c(0, 0), c(0, 3), c(1, 1), c(1, 7), c(7, 1), c(5, 4), c(3, 4, 3), c(2, 2, 1),
               c(9, 6, 2))
fill <- function(d, values) array(sample(values, prod(d), replace = TRUE), d)

test_that("equalize_histogram gives the entry point's bits", {
  # Ties: halves of every kind, both signed zeros, the extreme levels.
  levels <- c(-0.5, -0.4, -0, 0, 0.5, 1.5, 2.5, 3.5, 127.5, 254.5, 255.4, 17, 17, 17)
  for (d in shapes) {
    img <- fill(d, levels)
    label <- paste(d, collapse = "x")
    expect_identical(bits(equalize_histogram(img, native = TRUE)), bits(raw_bands(img, raw_equalize)),
                     label = label)
    # Whole levels: the "below" rule is the entry point's result too.
    int <- fill(d, 0:255)
    whole <- int + 0
    storage.mode(int) <- "integer"
    expect_identical(equalize_histogram(int, method = "below"), raw_bands(int, raw_equalize), label = label)
    expect_identical(bits(equalize_histogram(whole, method = "below")), bits(raw_bands(whole, raw_equalize)), label = label)
  }
  # Counts where the reciprocal and the halves decide the level.
  for (v in list(c(0, rep(1, 101)), rep(0:1, each = 49), sample(0:255, 5000, replace = TRUE))) {
    expect_identical(equalize_histogram(matrix(v, 1), method = "below"), raw_bands(matrix(v, 1), raw_equalize))
  }
})

test_that("contrast_stretch(clip = \"unit\") gives the entry point's bits wherever it computes", {
  values <- c(-Inf, Inf, -0, 0, 0.25, 0.5, 0.75, 1, -1, 2, 1e308, -1e308, 5e-324, 0.1, 0.9, NA, NaN)
  ranges <- list(
    list(from = c(0.25, 0.75), to = c(0, 1)),
    list(from = c(0.25, 0.75), to = c(1, 0)),
    list(from = c(0.75, 0.25), to = c(-0, 1)),
    list(from = c(-1, 2), to = c(0.3, 0.3)),
    list(from = c(1e-300, 1), to = c(-0, -1)),
    list(from = c(-2, -1), to = c(0.25, 0.5))
  )
  for (d in shapes) for (r in ranges) {
    img <- fill(d, values)
    expect_identical(bits(contrast_stretch(img, r$from, r$to, clip = "unit")),
                     bits(raw_bands(img, raw_stretch(r$from, r$to))),
                     label = sprintf("%s, from %s to %s", paste(d, collapse = "x"),
                                     toString(r$from), toString(r$to)))
  }
})

test_that("clip_unit gives the entry point's bits", {
  values <- c(-Inf, Inf, -0, 0, 1, 1 + 2^-52, 1 - 2^-53, -5e-324, 0.5, -0.2, 1.5, NA, NaN)
  for (d in shapes) for (lower in c(FALSE, TRUE)) {
    img <- fill(d, values)
    expect_identical(bits(clip_unit(img, lower)), bits(raw_bands(img, raw_normalize(lower))),
                     label = sprintf("%s, lower %s", paste(d, collapse = "x"), lower))
  }
})

test_that("the pixel checks name the function and the argument, for every band", {
  stack <- array(runif(4 * 3 * 3), c(4, 3, 3))
  with_nan <- stack
  with_nan[2, 2, 3] <- NaN
  cases <- list(
    list(call = quote(equalize_histogram(with_nan, native = TRUE)),
         msg = "equalize_histogram(): `img` must not contain NA or NaN."),
    list(call = quote(equalize_histogram(stack * 300, native = TRUE)),
         msg = "equalize_histogram(): `img` must hold grey levels that round to 0..255; the values of band 1 range from"),
    list(call = quote(equalize_histogram(matrix(c(1, -Inf), 1), native = TRUE)),
         msg = "`img` must hold grey levels that round to 0..255; its values range from -Inf to 1."),
    list(call = quote(equalize_histogram(with_nan)),
         msg = "equalize_histogram(): `img` must hold whole grey levels 0..255 unless their `range` is given"),
    list(call = quote(contrast_stretch(array(TRUE, c(2, 2)), c(0, 1))), msg = "`img` must be a numeric matrix"),
    list(call = quote(contrast_stretch(matrix(NA_real_, 2, 2))), msg = "`img` has no finite values: give `from`."),
    list(call = quote(contrast_stretch(matrix(3, 2, 2))), msg = "`img` holds the one value 3: give `from`."),
    list(call = quote(clip_unit(array(1, c(2, 2, 2, 2)))), msg = "clip_unit(): `img` must be a numeric matrix")
  )
  for (case in cases) expect_error(eval(case$call), case$msg, fixed = TRUE)
})

test_that("the routines report progress between bands and stop on a failing callback", {
  stack <- array(runif(3 * 2 * 4), c(3, 2, 4))
  calls <- list(
    function(p) .Call(vorn:::C_vorn_equalize, stack * 255, p),
    function(p) .Call(vorn:::C_vorn_map_apply, stack, vorn:::stretch_operation(c(0.2, 0.8)), p),
    function(p) .Call(vorn:::C_vorn_equalize_levels, stack, vorn:::equalize_operation(c(0, 1)), p),
    function(p) .Call(vorn:::C_vorn_map_apply, stack, vorn:::clip_operation(TRUE), p)
  )
  for (call in calls) {
    done <- integer()
    out <- call(function(k) done <<- c(done, k))
    expect_identical(done, 1:4)
    expect_identical(dim(out), dim(stack))
    expect_error(call(function(k) stop("no")), "the progress callback failed", fixed = TRUE)
  }
})
