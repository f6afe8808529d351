# Tiled jobs to GDAL outputs: process_raster() writing 32-bit floats, no-data
# values and compressed GeoTIFFs block by block, in one run:
#
#  a. step_mean(3) then step_stretch(to = c(0, 1)) on a 7-band n x n scene
#     of bytes to a Float32 GeoTIFF on 8 workers: time, peak resident size
#     (VmHWM) of the main process and of each worker (limit 300 MB each),
#     and the output against the in-memory chain
#     contrast_stretch(mean_filter(x), to = c(0, 1)) as 32-bit floats, cell
#     by cell (on the whole scene where it fits in memory, else on a smaller
#     scene of the same make, as the output says);
#  b. a Float32 DEM with no-data cells (terra's elev.tif resampled to n x n)
#     through step_median(3, na.rm = TRUE): the in-memory result, NA where
#     it is NA, and the no-data value and cells as GDAL reads them;
#  c. step_median(3) on the scene to a GeoTIFF of bytes (LZW, terra's
#     default) against the same job to a LAN file, on 8 workers: the ratio
#     of their times (target at most 1.3), and the largest temporary file in
#     the output's folder during the GeoTIFF job (polled every 50 ms by a
#     background shell) against the output's size;
#  d. the speed-ups of (a)'s Float32 job on 1, 4 and 8 workers beside those
#     of bench_tiles.R's LAN job (median 3 x 3 then equalize).
#
#   taskset -c 7-14 Rscript bench/bench_tiles_gdal.R [n] [--workers=1,4,8] [--rounds=3]
#
# n defaults to 8000; 2000 checks the script in a minute. Every job runs in
# a fresh R process on workers started before the clock (with the socket
# option that ?process_raster advises), and the peaks of the main process
# and of each worker are reset (5 into /proc/<pid>/clear_refs) just before
# the job, so that each is the job's own. The worker counts take turns over
# the rounds; the table takes each count's fastest round and its median.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

args <- commandArgs(trailingOnly = TRUE)
options_given <- grepl("^--", args)
n <- if (any(!options_given)) as.integer(args[!options_given][1]) else 8000L
option_value <- function(name, default) {
  v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(v)) v else default
}
workers <- as.integer(strsplit(option_value("workers", "1,4,8"), ",")[[1]])
rounds <- as.integer(option_value("rounds", "3"))
most <- max(workers)
bands <- 7L
limit_mb <- 300

mem_kb <- function(field) {
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(paste0("^", field, ":"), readLines("/proc/meminfo"), value = TRUE)))
}
report <- character()
line <- function(...) {
  s <- sprintf(...)
  cat(s, "\n")
  report <<- c(report, s)
}
line("machine: %d cores, %d of them for this run (parallelly::availableCores()), %.1f GB memory (%.1f GB available), load %s; R %s, future %s, future.apply %s, terra %s, GDAL %s",
     parallel::detectCores(), parallelly::availableCores(), mem_kb("MemTotal") / 2^20, mem_kb("MemAvailable") / 2^20,
     paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "), getRversion(),
     packageVersion("future"), packageVersion("future.apply"), packageVersion("terra"), terra::gdal())

# The code every child starts with: peaks of resident memory read and reset
# by pid, the workers started, and a job timed from clean peaks.
prelude <- c(
  "suppressPackageStartupMessages(library(vorn))",
  "options(socketOptions = 'no-delay')",
  "hwm <- function(pid = 'self') as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines(sprintf('/proc/%s/status', pid)), value = TRUE)))",
  # Where the kernel refuses, the peaks are those since the process began.
  "reset_peak <- function(pid = 'self') isTRUE(tryCatch({ cat('5', file = sprintf('/proc/%s/clear_refs', pid)); TRUE }, error = function(e) FALSE))",
  "start_workers <- function(w, packages) {",
  "  for (p in packages) loadNamespace(p)",
  "  if (w == 1L) { future::plan('sequential'); return(integer()) }",
  "  future::plan('multisession', workers = w)",
  "  invisible(future.apply::future_lapply(seq_len(2L * w), function(i) i, future.packages = packages))",
  # One future a worker: each sleeps, so that no worker takes two.
  "  for (pause in c(0.5, 2)) {",
  "    pids <- unlist(future.apply::future_lapply(seq_len(w), function(i) { Sys.sleep(pause); Sys.getpid() }, future.scheduling = 1))",
  "    if (length(unique(pids)) == w) return(pids)",
  "  }",
  "  stop('could not reach each worker once')",
  "}",
  "timed <- function(output, expr, pids) {",
  "  unlink(c(output, paste0(output, '.aux.xml'))); system('sync')",
  "  reset <- all(vapply(c('self', pids), reset_peak, logical(1)))",
  "  t <- system.time(expr)[['elapsed']]",
  "  cat(sprintf('RESULT seconds=%.3f main_kb=%.0f workers_kb=%s reset=%s\\n', t, hwm(), paste(vapply(pids, hwm, 0), collapse = ','), reset))",
  "}")

# Runs `code` in a fresh Rscript and returns its RESULT fields.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(prelude, code), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  hit <- grep("^RESULT ", out, value = TRUE)
  if (!length(hit)) stop("a benchmark job failed:\n", paste(tail(out, 8), collapse = "\n"), call. = FALSE)
  fields <- strsplit(strsplit(sub("^RESULT ", "", hit[length(hit)]), " ")[[1]], "=")
  values <- setNames(lapply(fields, function(f) if (length(f) > 1) f[2] else ""), vapply(fields, `[`, "", 1))
  values$seconds <- as.numeric(values$seconds)
  values$main_kb <- as.numeric(values$main_kb)
  values$workers_kb <- if (nzchar(values$workers_kb)) as.numeric(strsplit(values$workers_kb, ",")[[1]]) else numeric()
  values$lines <- out
  values
}

# Workers (and the main session) have terra loaded before the clock, as a
# session that has written a GDAL output before has them; with `fresh`,
# only the package, and the job loads terra where it needs it.
job_code <- function(input, output, steps, w, extra = "", fresh = FALSE) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    sprintf("pids <- start_workers(%dL, %s)", w, if (fresh) "'vorn'" else "c('vorn', 'terra')"),
    sprintf("timed(output, process_raster(input, output, %s%s), pids)", steps, extra))
}

# Polls the files of `dir` every 50 ms from a background shell until
# stopped: returns a function that stops it and gives, over every poll, the
# largest file other than `keep` and the largest total of the folder.
watch_folder <- function(dir, keep) {
  log <- tempfile(fileext = ".log")
  pidfile <- tempfile(fileext = ".pid")
  loop <- sprintf("echo $$ > %s; while :; do find %s -type f -printf '%%s %%f\\n'; echo --; sleep 0.05; done > %s",
                  shQuote(pidfile), shQuote(dir), shQuote(log))
  system2("bash", c("-c", shQuote(loop)), wait = FALSE)
  for (i in 1:100) if (file.exists(pidfile) && length(readLines(pidfile, warn = FALSE))) break else Sys.sleep(0.02)
  pid <- as.integer(readLines(pidfile))
  function() {
    tools::pskill(pid)
    seen <- readLines(log, warn = FALSE)
    unlink(c(log, pidfile))
    polls <- cumsum(seen == "--")
    files <- seen != "--" & nzchar(seen)
    size <- as.numeric(sub(" .*", "", seen[files]))
    name <- sub("^[^ ]+ ", "", seen[files])
    temp <- name != keep
    list(polls = max(polls), largest_temp = if (any(temp)) max(size[temp]) else 0,
         largest_temp_name = if (any(temp)) name[temp][which.max(size[temp])] else "",
         largest_total = if (length(size)) max(tapply(size, polls[files], sum)) else 0)
  }
}

mb <- function(kb) sprintf("%.0f", kb / 1024)
size <- sprintf("%dx%dx%d", n, n, bands)
scene <- bench_scene(file.path(data_dir, sprintf("tiles-%d.lan", n)), n, bands)
# Each job's output in a folder of its own, which the watched jobs' polls
# then see alone.
out_dir <- file.path(data_dir, "tiles-gdal-out")
unlink(out_dir, recursive = TRUE)
for (d in c("float", "lan", "dem", "bytes-tif", "bytes-lan", "check")) dir.create(file.path(out_dir, d), recursive = TRUE)
float_tif <- file.path(out_dir, "float", "mean-stretch.tif")
float_steps <- "list(step_mean(3), step_stretch(to = c(0, 1)))"
lan_steps <- "list(step_median(3), step_equalize())"

# (a) and (d): the Float32 job and the LAN job on each worker count, taking
# turns; the Float32 job on the most workers is watched as (c)'s is.
float <- float_none <- lan <- matrix(NA_real_, rounds, length(workers), dimnames = list(NULL, workers))
peaks <- lapply(setNames(workers, workers), function(w) list(main = 0, workers = numeric(if (w > 1) w else 0), reset = TRUE))
float_watch <- NULL
for (round in seq_len(rounds)) {
  for (w in workers) {
    k <- as.character(w)
    stop_watch <- if (w == most && round == 1L) watch_folder(dirname(float_tif), basename(float_tif))
    r <- run_child(job_code(scene, float_tif, float_steps, w))
    if (!is.null(stop_watch)) float_watch <- stop_watch()
    float[round, k] <- r$seconds
    # Each worker's peak over the rounds, in the order its pid came back.
    peaks[[k]] <- list(main = max(peaks[[k]]$main, r$main_kb), workers = pmax(peaks[[k]]$workers, r$workers_kb),
                       reset = peaks[[k]]$reset && r$reset == "TRUE")
    lan[round, k] <- run_child(job_code(scene, file.path(out_dir, "lan", "median-equalize.lan"), lan_steps, w))$seconds
    float_none[round, k] <- run_child(job_code(scene, file.path(out_dir, "float", "mean-stretch-raw.tif"), float_steps, w,
                                               ", gdal = 'COMPRESS=NONE'"))$seconds
    unlink(file.path(out_dir, "float", "mean-stretch-raw.tif"))
  }
}
float_type <- terra::datatype(terra::rast(float_tif))
float_size <- file.size(float_tif)
k <- as.character(most)
line("(a) %s mean 3x3 + stretch to 0..1 -> Float32 GeoTIFF (LZW), %d workers: fastest %.2f s, median %.2f s; output %s, %.0f MB (%.0f MB as raw floats)",
     size, most, min(float[, k]), median(float[, k]), paste(unique(float_type), collapse = "/"), float_size / 2^20,
     as.double(n) * n * bands * 4 / 2^20)
for (w in workers) {
  p <- peaks[[as.character(w)]]
  line("(a) %s   %d worker%s: peak RSS main %s MB, workers %s MB (largest %s MB; limit %d MB each: %s)%s",
       size, w, if (w > 1) "s" else "", mb(p$main), if (length(p$workers)) paste(mb(p$workers), collapse = "/") else "-",
       mb(max(p$workers, 0)), limit_mb, if (max(p$main, p$workers) <= limit_mb * 1024) "held" else "EXCEEDED",
       if (p$reset) "" else "; peaks not reset, since each process began")
}
if (!is.null(float_watch)) {
  line("(a) %s   largest temporary file during the %d-worker job %.0f MB ('%s'), folder at most %.0f MB, output %.0f MB (%d polls)",
       size, most, float_watch$largest_temp / 2^20, float_watch$largest_temp_name, float_watch$largest_total / 2^20,
       float_size / 2^20, float_watch$polls)
}

# The in-memory chain, as 32-bit floats, against every cell of the output,
# read back through terra a block of rows at a time. On the whole scene the
# chain holds three copies of it as doubles at most (the scene, its mean,
# and the stretch once the scene is let go); where that would not fit, the
# same job runs on a smaller scene of the same make, compared whole.
check_code <- function(input, output) {
  c(sprintf("input <- '%s'; output <- '%s'", input, output),
    "f32 <- function(v) readBin(writeBin(as.double(v), raw(), size = 4), 'double', size = 4, n = length(v))",
    "t <- system.time({ x <- read_lan(input); m <- mean_filter(x); rm(x); invisible(gc()); want <- contrast_stretch(m, to = c(0, 1)); rm(m); invisible(gc()) })[['elapsed']]",
    "r <- terra::rast(output); terra::readStart(r)",
    "rows <- nrow(want); cols <- ncol(want); differ <- 0; na_differ <- 0; worst <- 0",
    "for (first in seq(1, rows, by = 512)) {",
    "  k <- min(512, rows - first + 1)",
    "  got <- terra::readValues(r, row = first, nrows = k, col = 1, ncols = cols, mat = TRUE)",
    "  for (b in seq_len(dim(want)[3])) {",
    "    w <- f32(t(want[first:(first + k - 1), , b, drop = TRUE])); g <- got[, b]",
    "    na_differ <- na_differ + sum(is.na(w) != is.na(g))",
    "    ok <- !is.na(w) & !is.na(g)",
    "    differ <- differ + sum(w[ok] != g[ok]); worst <- max(worst, abs(w[ok] - g[ok]))",
    "  }",
    "}",
    "terra::readStop(r)",
    "cat(sprintf('RESULT seconds=%.3f main_kb=%.0f workers_kb= cells=%.0f differ=%.0f na_differ=%.0f worst=%g\\n', t, hwm(), as.double(length(want)), differ, na_differ, worst))")
}
needed_kb <- 3.5 * as.double(n) * n * bands * 8 / 1024
if (mem_kb("MemAvailable") > needed_kb + 4 * 2^20) {
  check_scene <- scene
  check_tif <- float_tif
  where <- sprintf("the whole %s scene", size)
} else {
  small <- min(2000L, n)
  check_scene <- bench_scene(file.path(data_dir, sprintf("tiles-%d.lan", small)), small, bands)
  check_tif <- file.path(out_dir, "check", "mean-stretch-small.tif")
  run_child(job_code(check_scene, check_tif, float_steps, most))
  where <- sprintf("a %dx%dx%d scene of the same make (the whole %s scene needs %.1f GB in memory, %.1f GB available)",
                   small, small, bands, size, needed_kb / 2^20, mem_kb("MemAvailable") / 2^20)
}
chk <- run_child(check_code(check_scene, check_tif))
line("(a) %s   against the in-memory chain as float32, on %s: %s of %s cells differ (largest difference %s), %s NA apart; in memory %.1f s, peak RSS %s MB",
     size, where, chk$differ, chk$cells, chk$worst, chk$na_differ, chk$seconds, mb(chk$main_kb))
unlink(c(check_tif[check_tif != float_tif]))

# (b) A DEM of 32-bit floats with no-data cells: elev.tif (Int16, NoData
# -32768, missing outside the country) resampled by terra to n x n,
# bilinearly, so that the values are fractions and the missing area has
# ragged edges, written with NoData -9999.
dem <- file.path(data_dir, sprintf("dem-%d.tif", n))
if (!file.exists(dem)) {
  elev <- terra::rast(system.file("ex", "elev.tif", package = "terra"))
  grid <- terra::rast(terra::ext(elev), nrows = n, ncols = n, crs = terra::crs(elev))
  invisible(terra::resample(elev, grid, method = "bilinear", filename = dem, datatype = "FLT4S", NAflag = -9999,
                            overwrite = TRUE))
}
dem_out <- file.path(out_dir, "dem", "dem-median.tif")
dem_runs <- vapply(seq_len(rounds), function(i) {
  run_child(job_code(dem, dem_out, "step_median(3, na.rm = TRUE)", most))$seconds
}, numeric(1))
dem_check <- c(sprintf("input <- '%s'; output <- '%s'", dem, dem_out),
  "f32 <- function(v) readBin(writeBin(as.double(v), raw(), size = 4), 'double', size = 4, n = length(v))",
  "x <- terra::as.matrix(terra::rast(input), wide = TRUE)",
  "t <- system.time(want <- median_filter(x, 3, na.rm = TRUE))[['elapsed']]",
  "got <- terra::as.matrix(terra::rast(output), wide = TRUE)",
  "ok <- !is.na(want) & !is.na(got)",
  "cat(sprintf('RESULT seconds=%.3f main_kb=%.0f workers_kb= input_na=%.0f want_na=%.0f na_differ=%.0f differ=%.0f type=%s\\n', t, hwm(), sum(is.na(x)), sum(is.na(want)), sum(is.na(want) != is.na(got)), sum(f32(want[ok]) != got[ok]), terra::datatype(terra::rast(output))))")
chk <- run_child(dem_check)
line("(b) %dx%d Float32 DEM, NoData -9999, %s of its cells missing: median 3x3 na.rm, %d workers: fastest %.2f s, median %.2f s (in memory %.1f s); output %s",
     n, n, chk$input_na, most, min(dem_runs), median(dem_runs), chk$seconds, chk$type)
line("(b)   against median_filter(values, 3, na.rm = TRUE) in memory on the whole DEM: %s cells differ, %s NA apart (%s NA in both, where a window had nothing)",
     chk$differ, chk$na_differ, chk$want_na)
gdal_python <- "/usr/bin/python3"
gdal_check <- c(
  "import sys", "from osgeo import gdal", "gdal.UseExceptions()",
  # The dataset must outlive its band.
  "ds = gdal.Open(sys.argv[1])", "b = ds.GetRasterBand(1)", "v = b.ReadAsArray()", "nd = b.GetNoDataValue()",
  "print(nd, int((v == nd).sum()) if nd is not None else -1)")
script <- tempfile(fileext = ".py")
writeLines(gdal_check, script)
said <- suppressWarnings(system2(gdal_python, c(script, dem_out), stdout = TRUE, stderr = TRUE))
unlink(script)
if (is.null(attr(said, "status"))) {
  seen <- strsplit(said[length(said)], " ")[[1]]
  line("(b)   GDAL reads NoData %s and %s cells of it (in memory: %s NA)%s", seen[1], seen[2], chk$want_na,
       if (identical(as.numeric(seen[2]), as.numeric(chk$want_na))) "" else "  MISMATCH")
} else {
  line("(b)   GDAL's Python bindings could not read the output (Debian: python3-gdal): %s", paste(said, collapse = " "))
}

# (c) The same job to GeoTIFF bytes and to LAN, on the most workers.
tif_bytes <- file.path(out_dir, "bytes-tif", "median.tif")
lan_bytes <- file.path(out_dir, "bytes-lan", "median.lan")
tif_t <- raw_t <- lan_t <- numeric(rounds)
watch <- raw_watch <- NULL
for (round in seq_len(rounds)) {
  lan_t[round] <- run_child(job_code(scene, lan_bytes, "step_median(3)", most))$seconds
  unlink(lan_bytes)
  # Each job writes a new file, as the LAN job does: replacing the last
  # round's output would add its removal to the time.
  unlink(tif_bytes)
  stop_watch <- if (round == 1L) watch_folder(dirname(tif_bytes), basename(tif_bytes))
  raw_t[round] <- run_child(job_code(scene, tif_bytes, "step_median(3)", most, ", type = 'INT1U', gdal = 'COMPRESS=NONE'"))$seconds
  if (!is.null(stop_watch)) raw_watch <- stop_watch()
  raw_size <- file.size(tif_bytes)
  unlink(tif_bytes)
  stop_watch <- if (round == 1L) watch_folder(dirname(tif_bytes), basename(tif_bytes))
  tif_t[round] <- run_child(job_code(scene, tif_bytes, "step_median(3)", most, ", type = 'INT1U'"))$seconds
  if (!is.null(stop_watch)) watch <- stop_watch()
}
tif_size <- file.size(tif_bytes)
# Once, on workers that have not loaded terra: what a session's first GDAL
# output costs beyond the job.
first_tif <- run_child(job_code(scene, tif_bytes, "step_median(3)", most, ", type = 'INT1U'", fresh = TRUE))$seconds
line("(c) %s median 3x3, %d workers: LAN out fastest %.2f s (median %.2f s); GeoTIFF INT1U uncompressed, as LAN is, fastest %.2f s (median %.2f s): %.2fx (%.2fx of medians; target <= 1.3)",
     size, most, min(lan_t), median(lan_t), min(raw_t), median(raw_t), min(raw_t) / min(lan_t), median(raw_t) / median(lan_t))
line("(c)   GeoTIFF INT1U LZW (terra's default compression) fastest %.2f s (median %.2f s): %.2fx (%.2fx of medians)",
     min(tif_t), median(tif_t), min(tif_t) / min(lan_t), median(tif_t) / median(lan_t))
for (w in list(list("uncompressed", raw_watch, raw_size), list("LZW", watch, tif_size))) {
  line("(c)   largest temporary file during the %s GeoTIFF job %.0f MB ('%s'), folder at most %.0f MB, output %.0f MB (%s; %d polls)",
       w[[1]], w[[2]]$largest_temp / 2^20, w[[2]]$largest_temp_name, w[[2]]$largest_total / 2^20, w[[3]] / 2^20,
       if (w[[2]]$largest_temp <= w[[3]]) "no temporary file larger than the output" else "a temporary file LARGER than the output",
       w[[2]]$polls)
}
line("(c)   the GeoTIFF job on workers that had not loaded terra yet (a session's first GDAL output): %.2f s", first_tif)

# (d) The speed-ups.
line("(d) %s speed-ups, fastest round (median of %d rounds):", size, rounds)
for (w in workers) {
  k <- as.character(w)
  line("(d) %s   %d worker%s: Float32 GeoTIFF LZW (mean+stretch) %6.2f s %5.2fx (%5.2fx)   uncompressed %6.2f s %5.2fx (%5.2fx)   LAN (median+equalize) %6.2f s %5.2fx (%5.2fx)",
       size, w, if (w > 1) "s" else " ", min(float[, k]), min(float[, "1"]) / min(float[, k]),
       median(float[, "1"]) / median(float[, k]), min(float_none[, k]), min(float_none[, "1"]) / min(float_none[, k]),
       median(float_none[, "1"]) / median(float_none[, k]), min(lan[, k]), min(lan[, "1"]) / min(lan[, k]),
       median(lan[, "1"]) / median(lan[, k]))
  record("tiles mean3+stretch to Float32 tif", size, sprintf("vorn %d worker%s", w, if (w > 1) "s" else ""), min(float[, k]))
  record("tiles median3+equalize to LAN", size, sprintf("vorn %d worker%s", w, if (w > 1) "s" else ""), min(lan[, k]))
}
line("(d) %s   rounds (s), Float32 LZW: %s; uncompressed: %s; LAN: %s", size,
     paste(apply(float, 1, function(x) paste(sprintf("%.2f", x), collapse = "/")), collapse = "  "),
     paste(apply(float_none, 1, function(x) paste(sprintf("%.2f", x), collapse = "/")), collapse = "  "),
     paste(apply(lan, 1, function(x) paste(sprintf("%.2f", x), collapse = "/")), collapse = "  "))
record("tiles median3 na.rm, Float32 DEM to tif", sprintf("%dx%d", n, n), sprintf("vorn %d workers", most), min(dem_runs))
record("tiles median3 to INT1U tif", size, sprintf("vorn %d workers", most), min(tif_t))
record("tiles median3 to INT1U tif uncompressed", size, sprintf("vorn %d workers", most), min(raw_t))
record("tiles median3 to LAN", size, sprintf("vorn %d workers", most), min(lan_t))
unlink(out_dir, recursive = TRUE)
writeLines(report, file.path(results_dir, "tiles-gdal-summary.txt"))
write_results("tiles-gdal")
