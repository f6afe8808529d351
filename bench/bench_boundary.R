# What the R boundary costs: every R function on 2048 x 2048 doubles (its
# floor, the core on a warm input plus one fresh result, is timed by
# bench_boundary.cpp on the images saved here), the R heap and resident
# memory each call adds at its peak over the size of its result, a whole
# band stack through one call against one plain copy of it, and the LAN
# reader and writer beside terra here and GDAL in bench_boundary.py.
#
# Besides the time rows (boundary-r.tsv) it writes boundary-memory.txt:
# operation, size, result_mb, gc_mb (growth of gc()'s "max used" over the
# call, result included) and rss_mb (growth of the resident high-water mark),
# all in MiB (what gc() calls Mb).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))
# terra stays unattached: only its LAN reading and writing is timed.
terra::terraOptions(progress = 0)

n <- 2048L
size <- sprintf("%dx%d", n, n)
levels <- bench_image("boundary_levels", n, n)
unit <- levels / 170 - 0.25   # -0.25 .. 1.25: both clips have work to do
writeBin(as.vector(unit), file.path(data_dir, "boundary_unit.f64"))
set.seed(n)
noisy <- levels + round(stats::rnorm(length(levels), sd = 20))
writeBin(as.vector(noisy), file.path(data_dir, "boundary_noisy.f64"))

# A star of 1000 vertices about the centre; saved 0-based (native x = row,
# y = column) for the native benchmark.
set.seed(1000)
angle <- sort(stats::runif(1000, 0, 2 * pi))
radius <- n * 0.45 * stats::runif(1000, 0.3, 1)
star <- list(x = as.integer(round((n - 1) / 2 + radius * cos(angle))),
             y = as.integer(round((n - 1) / 2 + radius * sin(angle))))
writeBin(c(star$x, star$y), file.path(data_dir, "boundary_star.i32"), size = 4)
centre <- as.integer(n * c(0.45, 0.55))
rim <- centre + c(0L, as.integer(n * 0.4))

# Radii and offsets as bench_boundary.cpp and bench_masks.R use them.
r <- n %/% 8L
d <- dim(levels)
calls <- list(
  "median_filter(size = 3)" = function() median_filter(levels, 3),
  "median_filter(size = 5)" = function() median_filter(levels, 5),
  "median_filter(size = 7)" = function() median_filter(levels, 7),
  "mean_filter()" = function() mean_filter(levels),
  "min_filter()" = function() min_filter(levels),
  "max_filter()" = function() max_filter(levels),
  "laplacian()" = function() laplacian(levels),
  "sobel(vertical)" = function() sobel(levels, "vertical"),
  "sobel(horizontal)" = function() sobel(levels, "horizontal"),
  "smooth5()" = function() smooth5(levels),
  "remove_dc()" = function() remove_dc(levels),
  "equalize_histogram()" = function() equalize_histogram(levels),
  "contrast_stretch(from = c(0.25, 0.75))" = function() contrast_stretch(unit, c(0.25, 0.75)),
  "clip_unit()" = function() clip_unit(unit),
  "clip_unit(lower = TRUE)" = function() clip_unit(unit, lower = TRUE),
  "quality_index(window = 8)" = function() quality_index(levels, noisy, 8),
  "quality_index(window = 8, native = TRUE)" = function() quality_index(levels, noisy, 8, native = TRUE),
  "lowpass_mask()" = function() lowpass_mask(d, r),
  "highpass_mask()" = function() highpass_mask(d, r),
  "bandpass_mask()" = function() bandpass_mask(d, n %/% 16L, n %/% 4L),
  "symmetric_bandpass_mask(vertical)" = function() symmetric_bandpass_mask(d, r, n %/% 32L, "vertical"),
  "symmetric_bandpass_mask(horizontal)" = function() symmetric_bandpass_mask(d, r, n %/% 32L, "horizontal"),
  "symmetric_bandpass_mask(diagonal)" = function() symmetric_bandpass_mask(d, r, n %/% 32L, "diagonal"),
  "select_disc(rim)" = function() select_disc(levels, centre + 1L, rim = rim + 1L, fill = 1),
  "select_polygon(1000 vertices)" = function() select_polygon(levels, star$x + 1L, star$y + 1L, fill = 1)
)

# -- memory ------------------------------------------------------------------

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

# The memory that one call of `f` adds at its peak, with its result still
# alive: the growth of gc()'s "max used" (the R heap: cons cells of 56
# bytes, vector cells of 8) and of the resident high-water mark (which also
# sees the native code's own working storage; Linux resets it through
# /proc/self/clear_refs).
cell_bytes <- c(Ncells = 56, Vcells = 8)
memory_rows <- list()
measure_memory <- function(operation, size, f) {
  before <- gc(reset = TRUE)
  rss_before <- status_kb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  result <- f()
  rss_peak <- status_kb("VmHWM")
  after <- gc()
  gc_bytes <- sum((after[, "max used"] - before[, "used"]) * cell_bytes[rownames(after)])
  memory_rows[[length(memory_rows) + 1]] <<- data.frame(
    operation = operation, size = size, result_mb = as.numeric(object.size(result)) / 2^20,
    gc_mb = gc_bytes / 2^20, rss_mb = (rss_peak - rss_before) / 1024)
  invisible(NULL)
}

for (op in names(calls)) {
  record(op, size, "vorn R", bench_time(calls[[op]]()))
  measure_memory(op, size, calls[[op]])
}

# -- a whole band stack in one call ----------------------------------------

stack_size <- "3000x3000x7"
set.seed(7)
stack <- array(as.double(sample.int(256L, 3000L * 3000L * 7L, replace = TRUE) - 1L),
               c(3000L, 3000L, 7L))
op <- "mean_filter() on a stack"
record(op, stack_size, "vorn R", bench_time(mean_filter(stack), reps = 3))
record(op, stack_size, "R x + 0 (one double copy)", bench_time(stack + 0, reps = 3))
measure_memory(op, stack_size, function() mean_filter(stack))
rm(stack)

# -- LAN files ---------------------------------------------------------------

set.seed(8)
scene <- array(sample.int(256L, 3000L * 3000L * 7L, replace = TRUE) - 1L, c(3000L, 3000L, 7L))
scene_path <- file.path(data_dir, "boundary_scene.lan")
out_path <- file.path(data_dir, "boundary-r-out.lan")
write_lan(scene, scene_path)
stopifnot(identical(read_lan(scene_path), scene))

record("read_lan()", stack_size, "vorn R", bench_time(read_lan(scene_path), reps = 3))
# terra's own users open the raster and take its values: a cells x bands matrix
# (a LAN file has no extent, which terra warns about on every opening).
record("read_lan()", stack_size, "terra rast+values",
       bench_time(suppressWarnings(terra::values(terra::rast(scene_path))), reps = 3))
record("write_lan()", stack_size, "vorn R", bench_time(write_lan(scene, out_path), reps = 3))
measure_memory("read_lan()", stack_size, function() read_lan(scene_path))

# The resident peak of read_lan() in a fresh R, over that of the same R with
# the package loaded and nothing read yet: nothing else of this session
# (its images, its heap) is counted.
child <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(vorn))",
  "hwm <- function() as.numeric(sub('^[^0-9]*([0-9]+).*$', '\\\\1',",
  "  grep('^VmHWM:', readLines('/proc/self/status'), value = TRUE)))",
  "invisible(gc())",
  "bare <- hwm()",
  sprintf("x <- read_lan('%s')", scene_path),
  "cat(bare, hwm(), as.numeric(object.size(x)), '\\n')"), child)
peak <- scan(text = system2(file.path(R.home("bin"), "Rscript"), child, stdout = TRUE), quiet = TRUE)
unlink(child)
utils::write.table(data.frame(operation = "read_lan() in a fresh R", size = stack_size,
                              bare_mb = peak[1] / 1024, peak_mb = peak[2] / 1024,
                              result_mb = peak[3] / 2^20),
                   file.path(results_dir, "boundary-lan-rss.txt"),
                   sep = "\t", quote = FALSE, row.names = FALSE)

utils::write.table(do.call(rbind, memory_rows), file.path(results_dir, "boundary-memory.txt"),
                   sep = "\t", quote = FALSE, row.names = FALSE)
write_results("boundary")
