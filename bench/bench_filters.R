# The neighbourhood filters on 2048 x 2048 float64 images, through R and bare,
# beside terra's focal(). Two images: whole grey levels 0..255 (what 8-bit
# sources give) and continuous values in [0, 1), where no value repeats and
# the median works on the doubles themselves.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages({
  library(vorn)
  library(terra)
})
terraOptions(progress = 0)

n <- 2048L
size <- sprintf("%dx%d", n, n)
levels <- bench_image("filters_levels", n, n)
set.seed(2)
continuous <- matrix(runif(n * n), n, n)
writeBin(as.vector(continuous), file.path(data_dir, "filters_continuous.f64"))
images <- list(levels = levels, continuous = continuous)

# terra's median and large windows take seconds: fewer repetitions there.
for (w in c(3L, 5L, 7L, 11L, 15L)) {
  for (kind in names(images)) {
    img <- images[[kind]]
    op <- sprintf("median %dx%d%s", w, w, if (kind == "continuous") " continuous" else "")
    record(op, size, "vorn R", bench_time(median_filter(img, w)))
    record(op, size, "vorn .C()", bench_time(
      .C("median", img, n, n, w, res = double(length(img)), PACKAGE = "vorn")))
    r <- rast(img)
    record(op, size, "terra focal", bench_time(focal(r, w = w, fun = "median"),
                                               reps = if (w <= 5) 3 else 1))
  }
}

r <- rast(levels)
kernels <- list(
  laplacian = matrix(c(0, 1, 0, 1, -4, 1, 0, 1, 0), 3),
  sobel_v = matrix(c(-1, 0, 1, -2, 0, 2, -1, 0, 1), 3),   # rows: below minus above
  sobel_h = matrix(c(-1, -2, -1, 0, 0, 0, 1, 2, 1), 3)    # columns: right minus left
)
ops <- list(
  list(op = "mean 3x3", routine = "meanfilter", r = function() mean_filter(levels),
       terra = function() focal(r, w = 3, fun = "mean")),
  list(op = "min 3x3", routine = "minfilter", r = function() min_filter(levels),
       terra = function() focal(r, w = 3, fun = "min")),
  list(op = "max 3x3", routine = "maxfilter", r = function() max_filter(levels),
       terra = function() focal(r, w = 3, fun = "max")),
  list(op = "laplacian", routine = "laplacian", r = function() laplacian(levels),
       terra = function() focal(r, w = kernels$laplacian, fun = "sum")),
  list(op = "sobel_v", routine = "sobel_v", r = function() sobel(levels, "vertical"),
       terra = function() focal(r, w = kernels$sobel_v, fun = "sum")),
  list(op = "sobel_h", routine = "sobel_h", r = function() sobel(levels, "horizontal"),
       terra = function() focal(r, w = kernels$sobel_h, fun = "sum"))
)
for (o in ops) {
  record(o$op, size, "vorn R", bench_time(o$r()))
  record(o$op, size, "vorn .C()", bench_time(
    .C(o$routine, levels, n, n, res = double(length(levels)), PACKAGE = "vorn")))
  record(o$op, size, "terra focal", bench_time(o$terra(), reps = 3))
}
write_results("filters")
