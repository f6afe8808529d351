# The frequency-filter section of the report: fft_filter() and lowpass()
# from R beside the stats::fft() path they replaced and beside scipy's
# rfft2 -> mask -> irfft2, same run. A ratio is the peer's time over vorn's
# (above 1: vorn is faster); those short of their target are bold. Sourced
# by report.R.

fft_section <- function(rows) {
  if (!nrow(rows)) return(character())
  seconds_of <- function(operation, size, impl) {
    hit <- rows$seconds[rows$operation == operation & rows$size == size & rows$impl == impl]
    if (length(hit)) hit[1] else NA_real_
  }
  ratio <- function(peer, ours, target) {
    x <- peer / ours
    if (is.na(x)) return("")
    shown <- sprintf("%.2fx", x)
    if (x < target) sprintf("**%s**", shown) else shown
  }
  out <- c("", "## Frequency filters over FFTW", "",
           "From R, one call per image; the old path is the R code before FFTW (stats::fft,",
           "the full complex spectrum, the mask brought to the transform's order in R).",
           "Every row runs on one thread (scipy.fft's default of one worker); vorn's plans are",
           "FFTW_ESTIMATE, the same bits in every run. Targets: fft_filter() at least as fast as",
           "scipy and 10x today's; lowpass() 5x today's.",
           "",
           "| operation | size | vorn R s | today s | today / vorn | scipy s | scipy / vorn |",
           "|---|---|---:|---:|---:|---:|---:|")
  today <- c(fft_filter = "today: R stats::fft", lowpass = "today: R mask + stats::fft")
  scipy <- c(fft_filter = "scipy rfft2 irfft2", lowpass = "scipy rfft2 irfft2 + mask")
  targets <- c(fft_filter = 10, lowpass = 5)
  for (op in names(today)) {
    for (size in unique(rows$size[rows$operation == op])) {
      ours <- seconds_of(op, size, "vorn R")
      old <- seconds_of(op, size, today[[op]])
      peer <- seconds_of(op, size, scipy[[op]])
      out <- c(out, sprintf("| %s | %s | %.4f | %.3f | %s | %.4f | %s |", op, size, ours, old,
                            ratio(old, ours, targets[[op]]), peer,
                            ratio(peer, ours, if (op == "fft_filter") 1 else 0)))
    }
  }
  out
}
