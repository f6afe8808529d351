# The large-window section of the report: minimum, maximum and mean from R
# at growing window sizes beside OpenCV's erode, dilate and blur, as the
# peer's time over ours, and our cost per pixel, which should stay about
# flat from the smallest window to the largest. Sourced by report.R.

windows_section <- function(rows) {
  if (!nrow(rows)) return(character())
  peers <- c(min = "opencv erode", max = "opencv dilate", mean = "opencv blur")
  op <- sub(" .*$", "", rows$operation)
  w <- as.integer(sub("^.* ([0-9]+)x[0-9]+$", "\\1", rows$operation))
  pixels <- vapply(strsplit(rows$size, "x"), function(d) prod(as.numeric(d)), numeric(1))
  out <- c("", "## Large windows", "",
           "Minimum, maximum and mean through R (default border: replicate; the pixel in its",
           "window) on 2048 x 2048 float64, beside OpenCV on one thread with a square kernel",
           "and `BORDER_REPLICATE`; both give the same result on a test crop before they are",
           "timed. A ratio above 1 means OpenCV is slower.", "",
           "| operation | window | vorn R seconds | vorn R ns / pixel | peer | peer seconds | peer / vorn R |",
           "|---|---:|---:|---:|---|---:|---:|")
  for (o in names(peers)) for (size in sort(unique(w[op == o]))) {
    sel <- op == o & w == size
    ours <- rows$seconds[sel & rows$impl == "vorn R"][1]
    theirs <- rows$seconds[sel & rows$impl == peers[[o]]][1]
    px <- pixels[sel][1]
    out <- c(out, sprintf("| %s | %dx%d | %.4f | %.2f | %s | %s | %s |", o, size, size, ours,
                          ours / px * 1e9, peers[[o]],
                          if (is.na(theirs)) "" else sprintf("%.4f", theirs),
                          if (is.na(theirs)) "" else sprintf("%.2fx", theirs / ours)))
  }
  out
}
