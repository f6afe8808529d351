# Histogram equalization on square images of whole grey levels, through R
# (equalize_histogram()) and bare.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

for (n in c(512L, 2048L, 4096L)) {
  img <- bench_image(sprintf("grey%d", n), n, n)
  size <- sprintf("%dx%d", n, n)
  record("equalize", size, "vorn R", bench_time(equalize_histogram(img)))
  # The bare .C() call without the wrapper's checks: copy in, compute, copy out.
  record("equalize", size, "vorn .C()", bench_time(
    .C("equalize", img, n, n, res = double(length(img)), PACKAGE = "vorn")))
}
write_results("equalize")
