# The fixed kernels, the 3 x 3 window mean, minimum and maximum and the
# median on threads, from R as users call them (default borders), beside
# OpenCV (bench_threads.py, run from here so that the ratios come from one
# run): the kernels at 512^2 (the fixed per-call cost), 2048^2 and 8192^2
# at the default count, and threads 1 -> 8 at 2048^2 and 8192^2; the median
# 3 x 3 and 5 x 5 at 2048^2 and 8192^2 at the default count; threads 1 -> 8
# for mean_filter(x, 15) and the 5 x 5 median at 4096^2. Prints both
# sides' thread counts and the
# machine's cores.
#
#   R_LIBS=<lib> Rscript bench/bench_threads.R
suppressPackageStartupMessages(library(vorn))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))

cores <- parallel::detectCores()
default <- vorn_threads()
cat(sprintf("vorn: %d threads by default (parallelly::availableCores() %d), %d cores\n", default,
            parallelly::availableCores(), cores))

calls <- list(laplacian = function(x) laplacian(x), sobel_v = function(x) sobel(x, "vertical"),
              sobel_h = function(x) sobel(x, "horizontal"))
stats <- list(mean3 = function(x) mean_filter(x), min3 = function(x) min_filter(x),
              max3 = function(x) max_filter(x))
sizes <- c(512, 2048, 8192)
one_thread <- list()
images <- lapply(sizes, function(n) bench_image(paste0("threads_", n), n, seed = n))
names(images) <- sizes

for (n in sizes) {
  x <- images[[as.character(n)]]
  size <- sprintf("%dx%d", n, n)
  reps <- if (n == 8192) 3 else 7
  for (op in c(names(calls), if (n > 512) names(stats))) {
    f <- c(calls, stats)[[op]]
    # The sweep before the default count: OpenMP's idle threads spin a while
    # after a region, which a run on fewer threads right after would feel.
    if (n > 512) {
      for (t in c(1, 2, 4, 8)) {
        vorn_threads(t)
        record(op, size, sprintf("vorn threads %d", t), bench_time(f(x), reps = reps))
      }
      vorn_threads(NULL)
    }
    record(op, size, sprintf("vorn %d threads", default), bench_time(f(x), reps = reps))
  }
}
# The median (R's doubles; OpenCV's medianBlur takes float32 for 3 and 5)
# at the default count.
medians <- list(median3 = function(x) median_filter(x, 3), median5 = function(x) median_filter(x, 5))
for (n in c(2048, 8192)) {
  x <- images[[as.character(n)]]
  for (op in names(medians)) {
    record(op, sprintf("%dx%d", n, n), sprintf("vorn %d threads", default),
           bench_time(medians[[op]](x), reps = if (n == 8192) 3 else 7))
  }
}
# Threads 1 -> 8 at 4096^2 for the 15 x 15 mean and the 5 x 5 median.
x <- bench_image("threads_4096", 4096, seed = 4096)
big <- list(mean15 = function(x) mean_filter(x, 15), median5 = medians$median5)
for (op in names(big)) {
  for (t in c(1, 2, 4, 8)) {
    vorn_threads(t)
    record(op, "4096x4096", sprintf("vorn threads %d", t), bench_time(big[[op]](x), reps = 3))
  }
  vorn_threads(NULL)
  record(op, "4096x4096", sprintf("vorn %d threads", default), bench_time(big[[op]](x), reps = 3))
}
# One thread: each window operation's R call beside its .Call alone (the
# description made once, the result allocated and the kernel run), at
# 2048^2 and 8192^2: what the R layer adds.
ns <- asNamespace("vorn")
alone <- list(laplacian = ns$laplacian_operation(), sobel_v = ns$sobel_operation("vertical"),
              smooth5 = ns$smooth5_operation(), mean3 = ns$mean_operation(), min3 = ns$min_operation(),
              max3 = ns$max_operation(), median3 = ns$median_operation(3), median5 = ns$median_operation(5))
user <- c(calls, stats, medians, list(smooth5 = function(x) smooth5(x)))
vorn_threads(1)
for (n in c(2048, 8192)) {
  x <- images[[as.character(n)]]
  for (op in names(alone)) {
    d <- alone[[op]]
    reps <- if (n == 8192) 3 else 7
    r_call <- bench_time(user[[op]](x), reps = reps)
    native <- bench_time(.Call(vorn:::C_vorn_window_apply, x, d, NULL), reps = reps)
    record(op, sprintf("%dx%d", n, n), "vorn 1 thread R call", r_call)
    record(op, sprintf("%dx%d", n, n), "vorn 1 thread .Call", native)
    one_thread[[length(one_thread) + 1]] <- sprintf("%-10s %-10s %6.3f", op, sprintf("%dx%d", n, n), r_call / native)
  }
}
vorn_threads(NULL)
rm(x)
write_results("threads")
cat("\none thread, R call / .Call alone (at most 1.3 asked)\n")
cat(unlist(one_thread), sep = "\n")

py <- file.path(bench_dir, "bench_threads.py")
ok <- system2("/usr/bin/python3", c("-c", shQuote("import cv2")), stdout = FALSE, stderr = FALSE) == 0
if (ok) {
  system2("/usr/bin/python3", py)
  r <- utils::read.delim(file.path(results_dir, "threads-r.tsv"))
  p <- utils::read.delim(file.path(results_dir, "threads-py.tsv"))
  cat("\nratios (OpenCV's time / vorn's: above 1, vorn is faster)\n")
  for (i in seq_len(nrow(p))) {
    mine <- r[r$operation == p$operation[i] & r$size == p$size[i], ]
    for (j in seq_len(nrow(mine))) {
      cat(sprintf("%-10s %-10s %-18s %-18s %6.2f\n", p$operation[i], p$size[i], mine$impl[j], p$impl[i],
                  p$seconds[i] / mine$seconds[j]))
    }
  }
  cat("\nthreads 1 -> 8, speed-up\n")
  sweeps <- c(outer(c(names(calls), names(stats)), sprintf("%dx%d", sizes[-1], sizes[-1]), paste),
              "mean15 4096x4096", "median5 4096x4096")
  for (case in sweeps) {
    op <- sub(" .*", "", case)
    size <- sub(".* ", "", case)
    one <- r$seconds[r$operation == op & r$size == size & r$impl == "vorn threads 1"]
    eight <- r$seconds[r$operation == op & r$size == size & r$impl == "vorn threads 8"]
    cat(sprintf("%-10s %-10s %6.2f\n", op, size, one / eight))
  }
} else {
  cat("OpenCV (python3-opencv) is missing: no peer rows\n")
}
