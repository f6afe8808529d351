# Shared by the R benchmarks: deterministic images saved where the Python
# and native benchmarks read the same pixels, a timer, and the result rows.
#
# Rows go to bench/results/<topic>-r.tsv as: operation, size, impl, seconds.

bench_dir <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))
data_dir <- file.path(bench_dir, "data")
results_dir <- file.path(bench_dir, "results")
dir.create(data_dir, showWarnings = FALSE)
dir.create(results_dir, showWarnings = FALSE)

# A rows x cols image of grey levels 0..255 (whole numbers unless `smooth`),
# written as column-major float64 to bench/data/<name>.f64 and returned.
bench_image <- function(name, rows, cols = rows, seed = 1, levels = 256) {
  set.seed(seed)
  img <- matrix(as.double(sample.int(levels, rows * cols, replace = TRUE) - 1L), rows, cols)
  writeBin(as.vector(img), file.path(data_dir, paste0(name, ".f64")))
  img
}

# A scene of `bands` bands of random bytes 27..226, n x n, as a LAN file at
# `path` (kept there for the next run), written a block of rows at a time
# so that making it needs no more memory than processing it.
bench_scene <- function(path, n, bands = 7L) {
  if (file.exists(path) && file.size(path) == 128 + as.double(n) * n * bands) return(path)
  header <- vorn:::lan_header(bands, n, n, NULL)
  temp <- .Call(vorn:::C_vorn_lan_create_sized, path, header)
  set.seed(n)
  block <- 250L
  for (first in seq.int(0L, n - 1L, by = block)) {
    rows <- min(block, n - first)
    x <- array(sample.int(200L, rows * n * bands, replace = TRUE) + 27L, c(rows, n, bands))
    .Call(vorn:::C_vorn_lan_write_rows, temp, first, x, 0L, rows)
  }
  file.rename(temp, path)
  path
}

# Median seconds per run of `expr` over `reps` samples, after one warm-up
# run. Each sample repeats `expr` often enough to last `min_sample` seconds,
# since R's clock ticks in milliseconds.
bench_time <- function(expr, reps = 5, min_sample = 0.05) {
  f <- function() NULL
  body(f) <- substitute(expr)
  environment(f) <- parent.frame()
  f()
  batch <- function(k) {
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(k)) f()
    proc.time()[["elapsed"]] - t0
  }
  k <- 1
  while ((elapsed <- batch(k)) < min_sample && k < 1e6) k <- k * 2
  times <- c(elapsed / k, vapply(seq_len(reps - 1), function(i) batch(k) / k, numeric(1)))
  stats::median(times)
}

bench_rows <- new.env()
bench_rows$rows <- list()

record <- function(operation, size, impl, seconds) {
  bench_rows$rows[[length(bench_rows$rows) + 1]] <-
    data.frame(operation = operation, size = size, impl = impl, seconds = seconds)
  cat(sprintf("%-28s %-12s %-22s %10.6f s\n", operation, size, impl, seconds))
}

write_results <- function(topic) {
  out <- do.call(rbind, bench_rows$rows)
  utils::write.table(out, file.path(results_dir, paste0(topic, "-r.tsv")),
                     sep = "\t", quote = FALSE, row.names = FALSE)
}
