# Band-by-band work on [row, column, band] arrays.

is_band_stack <- function(x) is.array(x) && length(dim(x)) == 3

# Runs `run(progress)`, where `progress` is NULL or, for long band stacks in
# interactive sessions, a function of the number of bands done that advances
# a text progress bar; the native routines call it between bands.
with_band_progress <- function(img, run) {
  d <- dim(img)
  if (!(interactive() && length(d) == 3 && d[3] > 1 && prod(d) >= 2e7)) return(run(NULL))
  bar <- utils::txtProgressBar(min = 0, max = d[3], style = 3)
  on.exit(close(bar))
  run(function(done) utils::setTxtProgressBar(bar, done))
}
