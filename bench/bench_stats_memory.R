# Peak memory of the window mean, minimum and maximum from R at 4096^2: the
# rise of the process's peak RSS during one call over its result's size
# (the result plus the native scratch, which R's gc() never sees), and R's
# own gc peak over the result. Each case runs in a fresh R process, so that
# one call's scratch is not another's: once as the process's first call
# ("cold": it starts the threads, whose stacks and malloc arenas stay), and
# once after three calls on a 256^2 corner ("warm": the call's own memory,
# as every call after a session's first has it).
#
#   R_LIBS=<lib> Rscript bench/bench_stats_memory.R
cases <- c(mean3 = "mean_filter(x)", min3 = "min_filter(x)", max3 = "max_filter(x)",
           mean15 = "mean_filter(x, 15)", min15 = "min_filter(x, 15)",
           mean5_na_rm = "mean_filter(x, 5, na.rm = TRUE)", min15_ring = "min_filter(x, 15, centre = FALSE)")
child <- '
suppressPackageStartupMessages(library(vorn))
kb <- function(field) as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1", grep(field, readLines("/proc/self/status"), value = TRUE)))
x <- matrix(runif(4096^2), 4096, 4096)
if (%s) {
  w <- x[1:256, 1:256]
  invisible(lapply(1:3, function(i) %s))
}
invisible(gc(reset = TRUE))
writeLines("5", "/proc/self/clear_refs")  # the peak RSS starts again from the RSS now
before <- kb("^VmRSS")
gc_before <- sum(gc()[, 6])
r <- %s
rise <- (kb("^VmHWM") - before) * 1024
gc_rise <- (sum(gc()[, 6]) - gc_before) * 2^20
size <- as.numeric(object.size(r))
cat(sprintf("%%-12s %%-36s %%-4s %%2d threads  peak RSS / result %%.3f  gc peak / result %%.3f\n", "%s", "%s", "%s", vorn_threads(), rise / size, gc_rise / size))
'
if (!file.exists("/proc/self/clear_refs")) stop("this benchmark reads Linux's /proc/self/status")
cat(sprintf("%d cores, parallelly::availableCores() %d\n", parallel::detectCores(), parallelly::availableCores()))
for (name in names(cases)) {
  for (warm in c(FALSE, TRUE)) {
    code <- sprintf(child, warm, sub("(x", "(w", cases[[name]], fixed = TRUE), cases[[name]], name, cases[[name]],
                    if (warm) "warm" else "cold")
    system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)))
  }
}
