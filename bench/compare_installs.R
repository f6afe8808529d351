# The R calls a change touched, on two installs of the package (say main
# before the change and after it), in alternating rounds:
#   for r in 1 2 3; do for lib in OLD NEW; do
#     MALLOC_MMAP_THRESHOLD_=1048576 taskset -c 10 Rscript bench/compare_installs.R $lib |
#       sed "s#^#$lib #"; done; done
# The fixed threshold matters: glibc raises its threshold for mapping large
# blocks each time one is freed, so whether a call's 32 MB blocks come back
# from the heap or as fresh pages (which fault in, a tenth to a fifth of a
# filter's time) follows what the session did before, and unrelated changes
# to the package moved rows by 20 %. With it fixed, every large block is
# fresh pages in both installs.
# Each line: the call and its time in seconds (2048 x 2048 doubles; grey
# levels for the whole-level equalization; a 3-band scene of 1024 x 2048
# bytes for the tiled jobs, run sequentially).
args <- commandArgs(TRUE)
library(vorn, lib.loc = args[1])
set.seed(1)
n <- 2048
x <- matrix(runif(n * n, 0, 255), n)
g <- matrix(round(x), n)
y <- x + matrix(rnorm(n * n), n)
px <- c(100, 1900, 1800, 300)
py <- c(200, 150, 1900, 1700)
calls <- list(
  sobel = function() sobel(x),
  laplacian = function() laplacian(x),
  smooth5 = function() smooth5(x),
  quality_w8 = function() quality_index(x, y, 8),
  quality_map_w8 = function() quality_index(x, y, 8, map = TRUE),
  equalize_levels = function() equalize_histogram(g),
  equalize_range = function() equalize_histogram(x, range = c(0, 255)),
  stretch = function() contrast_stretch(x),
  polygon_mask = function() polygon_mask(c(n, n), px, py),
  lowpass = function() lowpass(x, 50),
  median3 = function() median_filter(x, 3),
  mean5 = function() mean_filter(x, 5),
  min5 = function() min_filter(x, 5),
  clip = function() clip_unit(x / 200),
  stretch_from = function() contrast_stretch(x, c(10, 200)),
  tiles_line = function() process_raster(scene, out, list(step_median(3), step_equalize())),
  tiles_range = function() process_raster(scene, out, list(step_min(3, centre = FALSE), step_stretch(to = c(0, 255)))),
  tiles_column = function() process_raster(scene, out, list(step_laplacian(), step_stretch(c(0, 255), c(0, 255)), step_equalize())),
  tiles_r_path = function() {
    old <- options(vorn.native_tiles = FALSE)
    on.exit(options(old))
    process_raster(scene, out, list(step_laplacian(), step_stretch(c(0, 255), c(0, 255)), step_equalize()))
  }
)
# A 3-band scene of 8-bit samples for the tiled jobs, sequential plan.
scene <- tempfile(fileext = ".lan")
out <- tempfile(fileext = ".lan")
# Blocks of 0 and 255 keep the scene's range through the 3 x 3 minimum, so
# that the stretch from it is exact and the samples stay whole.
levels <- g[1:1024, ]
levels[1:3, 1:3] <- 0
levels[10:12, 10:12] <- 255
write_lan(array(levels, c(1024, n, 3)), scene)
# A run repeats a call until it takes at least 0.2 s, so that the clock's
# millisecond steps are no more than half a percent of it; the line gives
# the fastest of five runs per call.
for (name in names(calls)) {
  f <- calls[[name]]
  once <- system.time(f())[["elapsed"]]
  k <- max(1, ceiling(0.2 / max(once, 0.001)))
  # From a collected heap each time: what the calls before left behind
  # otherwise sets when R collects, by some tens of percent.
  run <- function() {
    gc()
    system.time(for (i in seq_len(k)) f())[["elapsed"]] / k
  }
  cat(name, signif(min(replicate(5, run())), 4), "\n")
}
