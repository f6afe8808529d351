# Images for the threads' tests: odd sizes, one row, one column, bands,
# column blocks whose last one is short, NA, NaN, infinities and -0; and the
# bytes of each fixed kernel's result on them under every border mode.
# threads-reference.txt holds their MD5 sums as the package computed them on
# one thread before the kernels ran on threads (written by
# thread_kernel_digests() with that install loaded).
thread_images <- function() {
  set.seed(24)
  shapes <- list(c(1, 1), c(1, 37), c(37, 1), c(2, 9), c(3, 3), c(4, 4), c(5, 7), c(7, 5), c(8, 9),
                 c(37, 29), c(130, 67), c(513, 129), c(1025, 70), c(64, 1500), c(3, 3000), c(3000, 3))
  images <- list()
  for (s in shapes) {
    for (bands in c(1, 3)) {
      n <- s[1] * s[2] * bands
      x <- round(rnorm(n) * 100) / 8
      x[sample(n, max(1, n %/% 50))] <- NA
      x[sample(n, max(1, n %/% 80))] <- NaN
      special <- sample(n, max(1, n %/% 90))
      x[special] <- c(Inf, -Inf, -0)[1 + seq_along(special) %% 3]
      images[[sprintf("%dx%dx%d", s[1], s[2], bands)]] <- if (bands == 1) matrix(x, s[1], s[2]) else array(x, c(s, bands))
    }
  }
  images
}

thread_kernel_calls <- function(ns = asNamespace("vorn")) {
  list(laplacian = function(x, b, v) ns$laplacian(x, border = b, value = v),
       sobel_v = function(x, b, v) ns$sobel(x, "vertical", border = b, value = v),
       sobel_h = function(x, b, v) ns$sobel(x, "horizontal", border = b, value = v),
       smooth5 = function(x, b, v) ns$smooth5(x, border = b, value = v))
}

# The raw bytes of every result, named "image kernel border".
thread_kernel_results <- function(ns = asNamespace("vorn")) {
  out <- list()
  images <- thread_images()
  for (name in names(images)) {
    for (border in c("replicate", "reflect", "constant", "na", "frame")) {
      value <- switch(border, constant = 2.5, frame = -1, 0)
      for (kernel in names(calls <- thread_kernel_calls(ns))) {
        r <- calls[[kernel]](images[[name]], border, value)
        out[[paste(name, kernel, border)]] <- c(writeBin(as.vector(r), raw(), endian = "little"), writeBin(dim(r), raw(), endian = "little"))
      }
    }
  }
  out
}

thread_kernel_digests <- function(ns = asNamespace("vorn")) {
  f <- tempfile()
  on.exit(unlink(f))
  vapply(thread_kernel_results(ns), function(bytes) {
    writeBin(bytes, f)
    unname(tools::md5sum(f))
  }, character(1))
}
