# Minimum, maximum and mean over large windows on 2048 x 2048 float64
# continuous values, through R with the default border (replicate) and the
# pixel in its window, beside OpenCV's erode, dilate and blur in
# bench_windows.py. The cost per pixel should stay about flat as the window
# grows. Small crops filtered here are written too, so that the Python side
# can show that its peers compute the same result before timing them.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

n <- 2048L
size <- sprintf("%dx%d", n, n)
set.seed(3)
img <- matrix(runif(n * n), n, n)
writeBin(as.vector(img), file.path(data_dir, "windows.f64"))
crop <- img[1:97, 1:83]
writeBin(as.vector(crop), file.path(data_dir, "windows_crop.f64"))

ops <- list(min = min_filter, max = max_filter, mean = mean_filter)
for (w in c(3L, 7L, 15L, 31L, 61L)) {
  for (op in names(ops)) {
    f <- ops[[op]]
    writeBin(as.vector(f(crop, w)), file.path(data_dir, sprintf("windows_crop_%s_%d.f64", op, w)))
    record(sprintf("%s %dx%d", op, w, w), size, "vorn R", bench_time(f(img, w)))
  }
}
write_results("windows")
