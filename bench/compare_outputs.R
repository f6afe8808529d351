# The outputs of the exported functions on two installs of the package, for
# a change that must keep every result to the bit (a reshaping of the code):
#   Rscript bench/compare_outputs.R OLD_LIB old.rds
#   Rscript bench/compare_outputs.R NEW_LIB new.rds
#   Rscript -e 'a <- readRDS("old.rds"); b <- readRDS("new.rds"); print(names(a)[!mapply(identical, a, b)])'
# Images with NA and NaN, every border mode, odd extents, grey levels, the
# frequency filters, regions, a LAN round trip and a tiled chain.
args <- commandArgs(TRUE)
library(vorn, lib.loc = args[1])
set.seed(2)
x <- matrix(runif(300 * 257, 0, 255), 300); x[5, 7] <- NA; x[100, 1] <- NaN
g <- round(matrix(runif(300 * 257, 0, 255), 300))
y <- x + 1
out <- list()
for (b in c("replicate", "reflect", "constant", "na", "frame")) {
  for (k in c(3, 5, 7)) {
    out[[paste("median", b, k)]] <- median_filter(x, k, border = b, na.rm = TRUE)
    out[[paste("mean", b, k)]] <- mean_filter(x, k, border = b)
    out[[paste("min", b, k)]] <- min_filter(g, k, border = b)
    out[[paste("max", b, k)]] <- max_filter(g, k, border = b)
  }
  out[[paste("lap", b)]] <- laplacian(x, border = b)
  out[[paste("sobv", b)]] <- sobel(x, "vertical", border = b)
  out[[paste("sobh", b)]] <- sobel(x, "horizontal", border = b)
  out[[paste("s5", b)]] <- smooth5(x, border = b)
}
xf <- x; xf[is.na(xf)] <- 0
out$q <- quality_index(xf, xf + rnorm(length(xf)), 8)
out$qmap <- quality_index(xf, xf * 2, 8, map = TRUE)
out$qn <- quality_index(xf, xf * 2, 8, native = TRUE)
out$eq <- equalize_histogram(g); out$eqb <- equalize_histogram(g, method = "below")
out$eqr <- equalize_histogram(xf, range = c(0, 255))
out$st <- contrast_stretch(x); out$cl <- clip_unit(x / 255)
out$lp <- lowpass(xf, 20); out$hp <- highpass(xf, 20); out$ff <- fft_filter(xf, matrix(runif(300 * 257), 300))
out$cs <- centred_spectrum(xf); out$no <- notch(xf, peaks = c(5, 12), radius = 2)
out$pm <- polygon_mask(c(300, 257), c(10, 250, 200, 40), c(20, 30, 240, 200))
out$pip <- point_in_polygon(1:50, 1:50, c(10, 40, 40, 10), c(10, 10, 40, 40))
f <- tempfile(fileext = ".lan"); write_lan(array(g, c(300, 257, 1)), f); out$lan <- read_lan(f)
o <- tempfile(fileext = ".lan"); process_raster(f, o, list(step_median(3), step_sobel(), step_stretch(to = c(0, 255)), step_custom(round), step_equalize()))
out$tiles <- read_lan(o)
saveRDS(out, args[2])
