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

# A result's bytes: its values, then its dimensions.
result_bytes <- function(r) c(writeBin(as.vector(r), raw(), endian = "little"), writeBin(dim(r), raw(), endian = "little"))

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
        out[[paste(name, kernel, border)]] <- result_bytes(r)
      }
    }
  }
  out
}

thread_kernel_digests <- function(ns = asNamespace("vorn")) digests_of(thread_kernel_results(ns))

# The window statistics on the same images: every border mode, sizes 3, 5
# and 15 with and without the centre and NA removed, as raw bytes named
# "image stat size centre na.rm border". Size 15 without the centre aligns
# its column blocks to 105 columns, so a wide image gets several.
thread_stat_images <- function() {
  images <- thread_images()
  set.seed(25)
  x <- round(rnorm(230 * 1100) * 100) / 8
  x[sample(length(x), 3000)] <- NA
  x[sample(length(x), 2000)] <- NaN
  x[sample(length(x), 1000)] <- rep_len(c(Inf, -Inf, -0), 1000)
  images[["230x1100x1"]] <- matrix(x, 230, 1100)
  images
}

thread_stat_results <- function(ns = asNamespace("vorn")) {
  calls <- list(mean = ns$mean_filter, min = ns$min_filter, max = ns$max_filter)
  settings <- expand.grid(size = c(3, 5, 15), centre = c(TRUE, FALSE), na.rm = c(FALSE, TRUE))
  out <- list()
  images <- thread_stat_images()
  for (name in names(images)) {
    for (border in c("replicate", "reflect", "constant", "na", "frame")) {
      value <- switch(border, constant = 2.5, frame = -1, 0)
      for (stat in names(calls)) {
        for (k in seq_len(nrow(settings))) {
          s <- settings[k, ]
          r <- calls[[stat]](images[[name]], s$size, centre = s$centre, border = border, value = value, na.rm = s$na.rm)
          key <- paste(name, stat, s$size, if (s$centre) "centre" else "ring", if (s$na.rm) "na.rm" else "na", border)
          out[[key]] <- result_bytes(r)
        }
      }
    }
  }
  out
}

digests_of <- function(results) {
  f <- tempfile()
  on.exit(unlink(f))
  vapply(results, function(bytes) {
    writeBin(bytes, f)
    unname(tools::md5sum(f))
  }, character(1))
}
