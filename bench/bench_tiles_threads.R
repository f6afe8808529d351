# A tiled job's threads: process_raster() on a 7-band 8-bit scene (8000^2
# by default), the 5 x 5 median, the 15 x 15 mean, a stretch (a global step,
# so two passes) and back to levels 0..255, as a LAN file, with 1, 2 and 4
# workers (one is the sequential plan), the session's count set to 1 (what
# a worker's own default gives) and left at its default (each worker's
# share, cores / workers, on which a tile's pieces of columns run). One run,
# the fastest of --rounds, and the speed-up of the threads. Prints the cores.
#
#   taskset -c 7-14 Rscript bench/bench_tiles_threads.R [n] [--rounds=2]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(a <- args[!grepl("^--", args)])) as.integer(a[1]) else 8000L
rounds <- as.integer(sub("^--rounds=", "", c(grep("^--rounds=", args, value = TRUE), "--rounds=2")[1]))
input <- bench_scene(file.path(data_dir, sprintf("tiles_threads_%d.lan", n)), n)
output <- file.path(data_dir, "tiles_threads_out.lan")
steps <- list(step_median(5), step_mean(15), step_stretch(), step_unit_to_levels())
options(socketOptions = "no-delay")
cat(sprintf("%d cores for this process (parallelly::availableCores()), %d on the machine\n",
            parallelly::availableCores(), parallel::detectCores()))

rows <- list()
for (workers in c(1, 2, 4)) {
  if (workers == 1) future::plan("sequential") else future::plan("multisession", workers = workers)
  # Warm-up: the workers load the package.
  vorn_threads(1)
  process_raster(input, output, steps)
  times <- list(one = numeric(), shared = numeric())
  for (r in seq_len(rounds)) {
    for (mode in names(times)) {
      if (mode == "one") vorn_threads(1) else vorn_threads(NULL)
      unlink(output)
      t <- system.time(process_raster(input, output, steps))[["elapsed"]]
      times[[mode]] <- c(times[[mode]], t)
    }
  }
  vorn_threads(NULL)
  share <- max(1, round(parallelly::availableCores() / workers))
  for (mode in names(times)) {
    label <- if (mode == "one") "1 thread each" else sprintf("%d threads each", share)
    record("median5+mean15+stretch+levels", sprintf("%dx%dx7 %d workers", n, n, workers), label, min(times[[mode]]))
    rows[[length(rows) + 1]] <- data.frame(workers = workers, mode = mode, seconds = min(times[[mode]]))
  }
}
future::plan("sequential")
unlink(output)
write_results("tiles-threads")
t <- do.call(rbind, rows)
cat("\nspeed-up of the threads (1 thread each / the plan's share)\n")
for (w in unique(t$workers)) {
  cat(sprintf("%d workers: %.2f\n", w, t$seconds[t$workers == w & t$mode == "one"] /
                t$seconds[t$workers == w & t$mode == "shared"]))
}
