# The R calls a change touched, on two installs of the package (say main
# before the change and after it), in alternating rounds:
#   for r in 1 2 3; do for lib in OLD NEW; do
#     taskset -c 10 Rscript bench/compare_installs.R $lib | sed "s#^#$lib #"; done; done
# Each line: the call and its fastest of five runs in seconds (2048 x 2048
# doubles; grey levels for the whole-level equalization).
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
  median3 = function() median_filter(x, 3)
)
for (name in names(calls)) {
  f <- calls[[name]]
  f()
  cat(name, min(replicate(5, system.time(f())[["elapsed"]])), "\n")
}
