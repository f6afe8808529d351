# fft_filter() and lowpass() from R over FFTW, beside the stats::fft() path
# that they replaced (kept below as it was, the "today" peer) and, in
# bench_fft.py, scipy's rfft2 -> mask -> irfft2. On 2048 x 2048, 4000 x 4000
# and 2047 x 2049 (odd extents with large prime factors: 2047 = 23 * 89,
# 2049 = 3 * 683). Every result is checked against the old path first.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

# -- today: the R code of fft_filter() and lowpass() before FFTW.
uncentring <- function(d) lapply(d, function(n) (seq_len(n) - 1L + n %/% 2L + n %% 2L) %% n + 1L)
today_fft_filter <- function(img, mask) {
  idx <- uncentring(dim(img))
  spectrum <- stats::fft(img) * mask[idx[[1]], idx[[2]], drop = FALSE]
  Re(stats::fft(spectrum, inverse = TRUE)) / length(img)
}
today_lowpass <- function(img, radius) today_fft_filter(img, lowpass_mask(img, radius))

# The sharp disc of lowpass(), laid out as a centred spectrum, so that the
# same mask serves every path (and scipy's half spectrum reads it too).
centred_disc <- function(d, radius) {
  axis <- function(n) {
    k <- (seq_len(n) - 1L - (n %/% 2L + n %% 2L)) %% n   # frequency index of each centred cell
    pmin(k, n - k)^2
  }
  (sqrt(outer(axis(d[1]), axis(d[2]), "+")) <= radius) + 0
}

sizes <- list(c(2048L, 2048L), c(4000L, 4000L), c(2047L, 2049L))
for (d in sizes) {
  size <- sprintf("%dx%d", d[1], d[2])
  img <- bench_image(paste0("fft", size), d[1], d[2])
  radius <- min(d) %/% 8L
  mask <- centred_disc(d, radius)
  writeBin(as.vector(mask), file.path(data_dir, paste0("fft", size, "-mask.f64")))
  ours <- fft_filter(img, mask)
  writeBin(as.vector(ours), file.path(data_dir, paste0("fft", size, "-out.f64")))
  # Checked before anything is timed: FFTW against stats::fft, and the
  # one-call filter against the explicit mask.
  err <- max(abs(ours - today_fft_filter(img, mask))) / diff(range(img))
  stopifnot(err < 1e-12, max(abs(lowpass(img, radius) - ours)) / diff(range(img)) < 1e-12)
  cat(sprintf("%s: largest difference from the stats::fft path %.2e of the range\n", size, err))
  slow_reps <- if (prod(d) > 5e6) 3 else 5
  # vorn's rows before the old path's: right after its timings (gigabytes of
  # complex vectors made and freed) the same process runs everything that
  # allocates afresh up to 1.6x slower for a while.
  # And a few calls first: the first ones of a fresh process on this virtual
  # machine fault in memory the guest has not touched before (up to 2.5x).
  for (i in 1:3) invisible(fft_filter(img, mask))
  record("fft_filter", size, "vorn R", bench_time(fft_filter(img, mask)))
  record("lowpass", size, "vorn R", bench_time(lowpass(img, radius)))
  record("fft_filter", size, "today: R stats::fft", bench_time(today_fft_filter(img, mask), reps = slow_reps))
  record("lowpass", size, "today: R mask + stats::fft", bench_time(today_lowpass(img, radius), reps = slow_reps))
  rm(img, mask, ours)
  invisible(gc())
}
write_results("fft")
