# Three R functions beside the peers their users would call instead, on the
# same 2048 x 2048 images: equalize_histogram() (scikit-image), smooth5()
# with its default border and the two that OpenCV also has (filter2D) and
# quality_index() with an 8 x 8 window (an OpenCV box-filter index in
# bench_peers15.py). Besides, what the pixel checks cost inside the native
# pass: contrast_stretch() with its default `from` (the finite range, found
# natively) and with `from` given, beside the R-level range() that the
# default cost before. This script writes the images and its times; the
# Python one reads both and prints the table of ratios.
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
save_image("peers15_smooth5_reflect", smooth5(a, border = "reflect"))
save_image("peers15_smooth5_constant", smooth5(a, border = "constant"))
writeLines(sprintf("%.17g", quality_index(a, b, window = 8)),
           file.path(data_dir, "peers15_quality.txt"))

record("peers15 equalize", size, "vorn R", bench_time(equalize_histogram(a), reps = reps, min_sample = min_sample))
record("peers15 smooth5", size, "vorn R", bench_time(smooth5(a), reps = reps, min_sample = min_sample))
record("peers15 smooth5 reflect", size, "vorn R",
       bench_time(smooth5(a, border = "reflect"), reps = reps, min_sample = min_sample))
record("peers15 smooth5 constant", size, "vorn R",
       bench_time(smooth5(a, border = "constant"), reps = reps, min_sample = min_sample))
record("peers15 quality w8", size, "vorn R", bench_time(quality_index(a, b, window = 8), reps = reps, min_sample = min_sample))
record("peers15 stretch default from", size, "vorn R",
       bench_time(contrast_stretch(a), reps = reps, min_sample = min_sample))
record("peers15 stretch given from", size, "vorn R",
       bench_time(contrast_stretch(a, from = c(0, 255)), reps = reps, min_sample = min_sample))
record("peers15 R range check", size, "R",
       bench_time(suppressWarnings(range(a, finite = TRUE)), reps = reps, min_sample = min_sample))
write_results("peers15")
