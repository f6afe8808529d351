# Three R functions beside the peers their users would call instead, on the
# same 2048 x 2048 images: equalize_histogram() (scikit-image), smooth5()
# with its default border (OpenCV filter2D) and quality_index() with an
# 8 x 8 window (an OpenCV box-filter index in bench_peers15.py). This script
# writes the images and its times; the Python one reads both and prints the
# table of ratios.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

save_image <- function(name, img) writeBin(as.vector(img), file.path(data_dir, paste0(name, ".f64")))

n <- 2048L
size <- sprintf("%dx%d", n, n)
reps <- 7
# Samples of at least 0.2 s, so that R's millisecond clock resolves the
# fast rows to a fraction of a millisecond.
min_sample <- 0.2
a <- bench_image("peers15_a", n, n)
set.seed(15)
b <- a + round(stats::rnorm(length(a), sd = 20))
save_image("peers15_b", b)

# Results the Python script compares its own against before timing.
save_image("peers15_smooth5", smooth5(a))
writeLines(sprintf("%.17g", quality_index(a, b, window = 8)),
           file.path(data_dir, "peers15_quality.txt"))

record("peers15 equalize", size, "vorn R", bench_time(equalize_histogram(a), reps = reps, min_sample = min_sample))
record("peers15 smooth5", size, "vorn R", bench_time(smooth5(a), reps = reps, min_sample = min_sample))
record("peers15 quality w8", size, "vorn R", bench_time(quality_index(a, b, window = 8), reps = reps, min_sample = min_sample))
write_results("peers15")
