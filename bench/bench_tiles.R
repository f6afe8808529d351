# Tiled processing of LAN scenes: time and peak memory of process_raster()
# (median 3 x 3, then equalize, on 7-band 8-bit scenes) with 1, 2 and 4
# workers, beside the in-memory path and terra's file-backed focal median,
# all in one run. Every job runs in a fresh R process, so that its peak
# resident size (VmHWM) is its own; workers report theirs at the end.
#
#   Rscript bench/bench_tiles.R [sizes...] [--workers=1,2,4] [--no-peers]
#
# Sizes default to 4000 8000; --no-peers leaves out the in-memory path and
# terra (for a 16000 x 16000 scene, say, where only the flat memory is news).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

args <- commandArgs(trailingOnly = TRUE)
options_given <- grepl("^--", args)
sizes <- if (any(!options_given)) as.integer(args[!options_given]) else c(4000L, 8000L)
bands <- 7L
workers_arg <- sub("^--workers=", "", grep("^--workers=", args, value = TRUE))
workers <- if (length(workers_arg)) as.integer(strsplit(workers_arg, ",")[[1]]) else c(1L, 2L, 4L)
peers <- !("--no-peers" %in% args)

# A scene written a block of rows at a time, so that making it needs no more
# memory than processing it.
make_scene <- function(path, n) {
  if (file.exists(path) && file.size(path) == 128 + as.double(n) * n * bands) return(path)
  header <- vorn:::lan_header(bands, n, n, vorn:::check_map_info(NULL, n))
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

# Runs `code` in a fresh Rscript; it prints "seconds main_kb worker_kb...".
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(vorn))",
               "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)))",
               code), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  values <- suppressWarnings(as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]]))
  if (anyNA(values)) stop("a benchmark job failed:\n", paste(tail(out, 5), collapse = "\n"), call. = FALSE)
  values
}

tiled <- function(input, output, w) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    if (w == 1L) "future::plan('sequential')" else sprintf("future::plan('multisession', workers = %d)", w),
    # Workers started, with the package loaded, before the clock, as a
    # long-running session has them.
    "invisible(future.apply::future_lapply(1:8, function(i) i, future.packages = 'vorn'))",
    "t <- system.time(process_raster(input, output, list(step_median(3), step_equalize())))[['elapsed']]",
    if (w == 1L) "peers <- numeric()" else
      sprintf("peers <- unlist(future.apply::future_lapply(seq_len(%d), function(i) { Sys.sleep(0.5); hwm() }, future.scheduling = 1))", w),
    "cat(t, hwm(), peers, '\\n')")
}

in_memory <- function(input, output) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    "t <- system.time(write_lan(equalize_histogram(median_filter(read_lan(input), 3)), output))[['elapsed']]",
    "cat(t, hwm(), '\\n')")
}

terra_focal <- function(input, output) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    "suppressPackageStartupMessages(library(terra))",
    "terra::terraOptions(progress = 0)",
    "t <- system.time(terra::focal(terra::rast(input), w = 3, fun = 'median', filename = output, overwrite = TRUE, datatype = 'INT1U'))[['elapsed']]",
    "cat(t, hwm(), '\\n')")
}

cat(sprintf("machine: %d cores (parallelly::availableCores() = %d), %.1f GB memory\n",
            parallel::detectCores(), parallelly::availableCores(),
            as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE))) / 2^20))
report <- character()
line <- function(...) {
  s <- sprintf(...)
  cat(s, "\n")
  report <<- c(report, s)
}
for (n in sizes) {
  input <- make_scene(file.path(data_dir, sprintf("tiles-%d.lan", n)), n)
  output <- file.path(data_dir, sprintf("tiles-%d-out.lan", n))
  size <- sprintf("%dx%dx%d", n, n, bands)
  base <- NULL
  for (w in workers) {
    r <- run_child(tiled(input, output, w))
    if (is.null(base)) base <- r[1]
    record("tiles median3+equalize", size, sprintf("vorn %d worker%s", w, if (w > 1) "s" else ""), r[1])
    line("%-10s vorn tiled, %d worker(s): %7.2f s (speed-up %.2fx), peak RSS main %6.0f MB, workers %s MB",
         size, w, r[1], base / r[1], r[2] / 1024,
         if (length(r) > 2 && !anyNA(r[-(1:2)])) paste(sprintf("%.0f", r[-(1:2)] / 1024), collapse = "/") else "-")
  }
  if (peers && n <= 4000L) {
    r <- run_child(in_memory(input, output))
    record("tiles median3+equalize", size, "vorn in memory", r[1])
    line("%-10s vorn in memory:           %7.2f s (%.2fx of the first tiled run), peak RSS %6.0f MB", size, r[1], r[1] / base, r[2] / 1024)
  }
  if (peers) {
    r <- run_child(terra_focal(input, file.path(data_dir, sprintf("tiles-%d-terra.tif", n))))
    record("tiles median3 (terra focal)", size, "terra", r[1])
    line("%-10s terra focal median only:  %7.2f s (%.2fx of the first tiled run), peak RSS %6.0f MB", size, r[1], r[1] / base, r[2] / 1024)
  }
  unlink(c(output, file.path(data_dir, sprintf("tiles-%d-terra.tif", n))))
}
writeLines(report, file.path(results_dir, "tiles-summary.txt"))
write_results("tiles")
