# Tiled processing of LAN scenes: time and peak memory of process_raster()
# (median 3 x 3, then equalize, on 7-band 8-bit scenes) with 1, 2, 4 and 8
# workers, beside the in-memory path and terra's file-backed focal median,
# all in one run. Every job runs in a fresh R process, so that its peak
# resident size (VmHWM) is its own; workers report theirs at the end.
#
#   taskset -c 7-14 Rscript bench/bench_tiles.R [sizes...] [--workers=1,2,4,8] [--peers-upto=8000] [--rounds=3]
#
# Sizes default to 4000 8000 16000. The peers (terra, a GeoTIFF output, the
# cost of sockets without TCP_NODELAY) run on the sizes up to --peers-upto,
# the in-memory path on 4000 x 4000 alone. One worker is the sequential
# plan; more are multisession workers, started before the clock with the
# socket option that ?process_raster advises. Each of these runs the job
# twice: on workers that have done nothing yet, and again on the same ones.
# The worker counts take turns over several rounds, each job after a sync
# with no earlier output left, so that no job pays for another's
# writeback; a shared machine's other work then shows as spread between
# rounds, and the table takes each count's fastest round and its median.
# Beside them, on the smaller sizes, the same job with every tile through
# the in-memory functions (the path of chains with R functions).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

args <- commandArgs(trailingOnly = TRUE)
options_given <- grepl("^--", args)
sizes <- if (any(!options_given)) as.integer(args[!options_given]) else c(4000L, 8000L, 16000L)
bands <- 7L
option_value <- function(name, default) {
  v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(v)) v else default
}
workers <- as.integer(strsplit(option_value("workers", "1,2,4,8"), ",")[[1]])
peers_upto <- as.integer(option_value("peers-upto", "8000"))
rounds <- as.integer(option_value("rounds", "3"))

make_scene <- function(path, n) bench_scene(path, n, bands)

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

# With `again`, the job runs a second time on the same workers, warm: the
# cost of a fresh worker (its first collections and first-touch pages) is
# then paid, as in a long-running session, once.
tiled <- function(input, output, w, no_delay = TRUE, again = FALSE, native = TRUE) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    if (no_delay) "options(socketOptions = 'no-delay')",
    # The option travels with the job to the workers.
    if (!native) "options(vorn.native_tiles = FALSE)",
    if (w == 1L) "future::plan('sequential')" else sprintf("future::plan('multisession', workers = %d)", w),
    # Workers started, with the package loaded, before the clock, as a
    # long-running session has them.
    sprintf("invisible(future.apply::future_lapply(seq_len(%d), function(i) i, future.packages = 'vorn'))", 2L * w),
    "job <- function() { unlink(output); system('sync'); system.time(process_raster(input, output, list(step_median(3), step_equalize())))[['elapsed']] }",
    "t <- job()",
    if (again) "t <- c(t, job())",
    if (w == 1L) "peers <- numeric()" else
      sprintf("peers <- unlist(future.apply::future_lapply(seq_len(%d), function(i) { Sys.sleep(0.5); hwm() }, future.scheduling = 1))", w),
    "cat(t, hwm(), peers, '\\n')")
}

in_memory <- function(input, output) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output), "unlink(output); system('sync')",
    "t <- system.time(write_lan(equalize_histogram(median_filter(read_lan(input), 3)), output))[['elapsed']]",
    "cat(t, hwm(), '\\n')")
}

terra_focal <- function(input, output) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    "suppressPackageStartupMessages(library(terra))", "unlink(output); system('sync')",
    "terra::terraOptions(progress = 0)",
    "t <- system.time(terra::focal(terra::rast(input), w = 3, fun = 'median', filename = output, overwrite = TRUE, datatype = 'INT1U'))[['elapsed']]",
    "cat(t, hwm(), '\\n')")
}

mem_gb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE))) / 2^20
report <- character()
line <- function(...) {
  s <- sprintf(...)
  cat(s, "\n")
  report <<- c(report, s)
}
line("machine: %d cores, %d of them for this run (parallelly::availableCores()), %.1f GB memory; R %s, future %s, future.apply %s, terra %s",
     parallel::detectCores(), parallelly::availableCores(), mem_gb, getRversion(),
     packageVersion("future"), packageVersion("future.apply"), packageVersion("terra"))
mb <- function(kb) sprintf("%.0f", kb / 1024)
for (n in sizes) {
  input <- make_scene(file.path(data_dir, sprintf("tiles-%d.lan", n)), n)
  output <- file.path(data_dir, sprintf("tiles-%d-out.lan", n))
  size <- sprintf("%dx%dx%d", n, n, bands)
  # fresh[round, w], warm[round, w]; peak resident sizes in kB.
  fresh <- warm <- matrix(NA_real_, rounds, length(workers), dimnames = list(NULL, workers))
  main_kb <- worker_kb <- setNames(numeric(length(workers)), workers)
  for (round in seq_len(rounds)) {
    for (w in workers) {
      r <- run_child(tiled(input, output, w, again = TRUE))
      k <- as.character(w)
      fresh[round, k] <- r[1]
      warm[round, k] <- r[2]
      main_kb[k] <- max(main_kb[k], r[3])
      worker_kb[k] <- max(c(worker_kb[k], r[-(1:3)]))
    }
  }
  for (w in workers) {
    k <- as.character(w)
    label <- sprintf("vorn %d worker%s", w, if (w > 1) "s" else "")
    record("tiles median3+equalize", size, label, min(fresh[, k]))
    record("tiles median3+equalize, second job", size, label, min(warm[, k]))
    line("%-14s vorn tiled, %d worker(s): fastest %6.2f s (%5.2fx), median %6.2f s (%5.2fx); second job fastest %6.2f s (%5.2fx), median %6.2f s (%5.2fx); peak RSS main %5s MB, each worker <= %s MB",
         size, w, min(fresh[, k]), min(fresh[, "1"]) / min(fresh[, k]), median(fresh[, k]),
         median(fresh[, "1"]) / median(fresh[, k]), min(warm[, k]), min(warm[, "1"]) / min(warm[, k]),
         median(warm[, k]), median(warm[, "1"]) / median(warm[, k]), mb(main_kb[k]),
         if (w > 1) mb(worker_kb[k]) else "-")
  }
  line("%-14s   rounds, first jobs (s): %s", size,
       paste(apply(fresh, 1, function(x) paste(sprintf("%.2f", x), collapse = "/")), collapse = "  "))
  times <- apply(fresh, 2, min)
  base <- times[["1"]]
  if (n <= peers_upto) {
    for (w in intersect(c(4L, 8L), workers)) {
      r <- run_child(tiled(input, output, w, no_delay = FALSE))
      record("tiles median3+equalize", size, sprintf("vorn %d workers, sockets delayed", w), r[1])
      line("%-14s ... %d workers, no socket option: %7.2f s  speed-up %5.2fx (the option saves %.2f s)",
           size, w, r[1], base / r[1], r[1] - times[[as.character(w)]])
    }
    for (w in intersect(c(1L, 8L), workers)) {
      r <- run_child(tiled(input, output, w, native = FALSE))
      record("tiles median3+equalize", size, sprintf("vorn %d worker%s, R path", w, if (w > 1) "s" else ""), r[1])
      line("%-14s ... %d worker(s), every tile through R: %7.2f s  (%.2fx the native run's time), peak RSS main %5s MB",
           size, w, r[1], r[1] / times[[as.character(w)]], mb(r[2]))
    }
    tif <- file.path(data_dir, sprintf("tiles-%d-out.tif", n))
    w <- max(workers)
    r <- run_child(tiled(input, tif, w))
    record("tiles median3+equalize to GeoTIFF", size, sprintf("vorn %d workers", w), r[1])
    line("%-14s ... %d workers, GeoTIFF out:   %7.2f s  (%.2fx of the fastest 1-worker tiled job), peak RSS main %5s MB",
         size, w, r[1], r[1] / base, mb(r[2]))
    unlink(tif)
  }
  if (n <= min(4000L, peers_upto)) {
    r <- run_child(in_memory(input, output))
    record("tiles median3+equalize", size, "vorn in memory", r[1])
    line("%-14s vorn in memory:              %7.2f s  (%.2fx of the fastest 1-worker tiled job), peak RSS %5s MB", size, r[1], r[1] / base, mb(r[2]))
  }
  if (n <= peers_upto) {
    r <- run_child(terra_focal(input, file.path(data_dir, sprintf("tiles-%d-terra.tif", n))))
    record("tiles median3 (terra focal)", size, "terra", r[1])
    line("%-14s terra focal median only:     %7.2f s  (%.2fx of the fastest 1-worker tiled job), peak RSS %5s MB", size, r[1], r[1] / base, mb(r[2]))
  }
  unlink(c(output, file.path(data_dir, sprintf("tiles-%d-terra.tif", n))))
}
writeLines(report, file.path(results_dir, "tiles-summary.txt"))
write_results("tiles")
