# LAN files: read_lan/write_lan, the bare .C() calls and terra on a 7-band
# 3000 x 3000 scene, which this script also writes for the native and Python
# benchmarks (bench/data/lan7x3000.lan). Besides the times, the peak memory
# of each call goes to bench/results/lan-memory.txt for bench_lan.py's table.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

rows <- 3000L
cols <- 3000L
bands <- 7L
n <- rows * cols * bands
size <- "7x3000x3000"
scene_path <- file.path(data_dir, "lan7x3000.lan")
out_path <- file.path(data_dir, "lan-r-out.lan")

set.seed(1)
scene <- array(sample.int(256L, n, replace = TRUE) - 1L, c(rows, cols, bands))
write_lan(scene, scene_path)
samples <- as.vector(aperm(scene, c(3L, 2L, 1L)))   # band-interleaved by pixel

# Peak resident memory that `expr` adds, in MB: the high-water mark is reset
# (Linux: /proc/self/clear_refs) just before, so only this call counts.
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}
peak_mb <- function(expr) {
  invisible(gc())
  before <- status_kb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  force(expr)
  (status_kb("VmHWM") - before) * 1024 / 1e6
}
input_mb <- 4 * n / 1e6   # an integer vector or array of the scene
memory <- data.frame(
  operation = c("lan read", "lan read", "lan write", "lan write"),
  impl = c("vorn R read_lan", "vorn .C readLAN", "vorn R write_lan", "vorn .C writeLAN"),
  peak_mb = c(
    peak_mb(x <- read_lan(scene_path)),
    peak_mb(y <- .C("readLAN", scene_path, samples = integer(n), PACKAGE = "vorn")),
    input_mb + peak_mb(write_lan(scene, out_path)),
    input_mb + peak_mb(.C("writeLAN", scene_path, out_path, samples, PACKAGE = "vorn"))))
stopifnot(identical(x, scene), identical(y$samples, samples))
rm(x, y)
utils::write.table(memory, file.path(results_dir, "lan-memory.txt"), sep = "\t",
                   quote = FALSE, row.names = FALSE)

record("lan read", size, "vorn R read_lan", bench_time(read_lan(scene_path)))
record("lan read", size, "vorn .C readLAN", bench_time(
  .C("readLAN", scene_path, samples = integer(n), PACKAGE = "vorn")))
if (requireNamespace("terra", quietly = TRUE)) {
  record("lan read", size, "terra rast+values", bench_time(
    suppressWarnings(terra::values(terra::rast(scene_path)))))
}
record("lan write", size, "vorn R write_lan", bench_time(write_lan(scene, out_path)))
scene_doubles <- scene + 0
record("lan write", size, "vorn R write_lan doubles", bench_time(write_lan(scene_doubles, out_path)))
record("lan write", size, "vorn .C writeLAN", bench_time(
  .C("writeLAN", scene_path, out_path, samples, PACKAGE = "vorn")))
write_results("lan")
