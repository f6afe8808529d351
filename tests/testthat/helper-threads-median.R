# The median on threads: the bytes of median_filter() on the threads' images
# (helper-threads.R) under every border mode, sizes 3, 5 and 7, with and
# without na.rm, and both ranks. threads-median-reference.txt holds their MD5
# sums as the package computed them before the median ran in column blocks
# (written by thread_median_digests() with that install loaded).
thread_median_images <- function() {
  images <- thread_images()
  # Blocks of the median are about 2^15 pixels, at least 16 halos wide up to 7 x 7: 2049 x 131 and 20 x 20000
  # are cut into several whose last one is short.
  set.seed(2424)
  for (s in list(c(2049, 131), c(20, 20000))) {
    n <- s[1] * s[2]
    x <- round(rnorm(n) * 100) / 8
    x[sample(n, n %/% 50)] <- NA
    x[sample(n, n %/% 80)] <- NaN
    special <- sample(n, n %/% 90)
    x[special] <- c(Inf, -Inf, -0)[1 + seq_along(special) %% 3]
    images[[sprintf("%dx%dx1", s[1], s[2])]] <- matrix(x, s[1], s[2])
  }
  # Those, bands narrower than a block, one row and one column, bands under
  # a window high or wide.
  images[c("2049x131x1", "20x20000x1", "1x1x1", "1x37x1", "37x1x1", "2x9x1", "3x3x1", "5x7x3", "8x9x1", "37x29x1", "37x29x3",
           "130x67x1", "513x129x1", "513x129x3", "1025x70x1", "64x1500x1", "3x3000x1", "3000x3x1")]
}

thread_median_results <- function(ns = asNamespace("vorn")) {
  out <- list()
  images <- thread_median_images()
  for (name in names(images)) {
    for (border in c("replicate", "reflect", "constant", "na", "frame")) {
      value <- switch(border, constant = 2.5, frame = -1, 0)
      for (size in c(3, 5, 7)) {
        for (na.rm in c(FALSE, TRUE)) {
          for (rank in c("median", "upper")) {
            if (rank == "upper" && (size == 7 || na.rm)) next
            r <- ns$median_filter(images[[name]], size, border = border, value = value, na.rm = na.rm, rank = rank)
            out[[paste(name, "median", size, border, if (na.rm) "na.rm" else "na", rank)]] <- result_bytes(r)
          }
        }
      }
    }
  }
  out
}

thread_median_digests <- function(ns = asNamespace("vorn"), results = thread_median_results(ns)) digests_of(results)
