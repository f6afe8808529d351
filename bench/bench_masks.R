# Frequency masks, smooth5, remove_dc and fft_filter through R, on square
# images of grey levels. The native and Python benchmarks read the same
# images (bench/data/masks<n>.f64).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

for (n in c(512L, 2048L)) {
  img <- bench_image(sprintf("masks%d", n), n, n)
  size <- sprintf("%dx%d", n, n)
  d <- dim(img)
  # Radii and offsets scale with the image, as bench_masks.cpp and
  # bench_masks.py use them.
  r <- n %/% 8L
  record("lowpass_mask", size, "vorn R", bench_time(lowpass_mask(d, r)))
  record("highpass_mask", size, "vorn R", bench_time(highpass_mask(d, r)))
  record("bandpass_mask", size, "vorn R", bench_time(bandpass_mask(d, n %/% 16L, n %/% 4L)))
  for (direction in c("vertical", "horizontal", "diagonal")) {
    record(paste0(direction, "_mask"), size, "vorn R",
           bench_time(symmetric_bandpass_mask(d, r, n %/% 32L, direction)))
  }
  record("smooth5", size, "vorn R", bench_time(smooth5(img)))
  record("smooth5", size, "vorn .C()", bench_time(
    .C("smooth5", img, n, n, res = double(length(img)), PACKAGE = "vorn")))
  record("remove_dc", size, "vorn R", bench_time(remove_dc(img)))
  mask <- lowpass_mask(img, r)
  record("fft_filter", size, "vorn R", bench_time(fft_filter(img, mask)))
  record("fft_filter", size, "vorn R incl. mask", bench_time(lowpass(img, r)))
}
write_results("masks")
