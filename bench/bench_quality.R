# quality_index with an 8 x 8 window on pairs of square images (a grey-level
# image and a noisy copy), through R and bare (native = TRUE, the entry
# point's index; and the default, every window position with running sums);
# then, from the native benchmark binary, this package's one-position-at-a-
# time reference path and its baseline (SSE2) lanes, so that they sit in the
# table beside the entry point's own native row.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

save_image <- function(name, img) writeBin(as.vector(img), file.path(data_dir, paste0(name, ".f64")))

sizes <- c(512L, 2048L)
for (n in sizes) {
  a <- bench_image(sprintf("quality_a%d", n), n, n)
  set.seed(n)
  b <- a + round(stats::rnorm(length(a), sd = 20))
  save_image(sprintf("quality_b%d", n), b)
  size <- sprintf("%dx%d", n, n)
  q <- quality_index(a, b, 8, native = TRUE)
  # The Python benchmark checks that its NumPy version computes the same index.
  writeLines(sprintf("%.17g", q), file.path(data_dir, sprintf("quality_value%d.txt", n)))
  record("quality", size, "vorn R", bench_time(quality_index(a, b, 8, native = TRUE)))
  record("quality", size, "vorn R, every window, flat rule", bench_time(quality_index(a, b, 8)))
  record("quality", size, "vorn .C()", bench_time(
    .C("quality", a, b, n, n, 8L, res = double(1), PACKAGE = "vorn")))
}

# The paths behind the entry point, timed by the native binary (registered
# under "quality-paths:", outside run.sh's "quality:" filter).
binary <- file.path(dirname(bench_dir), "build", "bench-native", "vorn_bench")
if (file.exists(binary)) {
  lines <- system2(binary, c("--benchmark_filter=^quality-paths:", "--benchmark_format=csv",
                             "--benchmark_min_time=0.2"), stdout = TRUE, stderr = FALSE)
  csv <- utils::read.csv(text = lines[grep("^name,", lines):length(lines)], stringsAsFactors = FALSE)
  to_seconds <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)
  impl <- c(reference = "vorn native reference path", baseline = "vorn native SSE2 lanes")
  for (i in seq_len(nrow(csv))) {
    key <- sub("/.*$", "", sub("^[^:]*:", "", csv$name[i]))
    record("quality", sub("^.*\\|", "", key), impl[[sub("\\|.*$", "", key)]],
           csv$real_time[i] * to_seconds[[csv$time_unit[i]]])
  }
} else {
  message("no native benchmark binary at ", binary, ": reference path rows left out")
}
write_results("quality")
