# The R boundary holds no memory across calls: results, scratch bands and the
# C++ objects of failed calls are all released. Measured as the process's
# resident set after many calls, success and failure alike.

resident_kib <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", status, value = TRUE)))
}

test_that("batches of 10,000 calls through the R functions leave the resident set flat", {
  skip_on_os(c("windows", "mac", "solaris"))
  set.seed(11)
  img <- matrix(round(runif(24 * 20) * 255), 24, 20)
  stack <- array(as.integer(img), c(24, 20, 3))
  bad <- matrix(c(NA, 1:8), 3, 3)
  lan <- tempfile(fileext = ".lan")
  on.exit(unlink(lan))
  write_lan(stack, lan)
  missing_lan <- file.path(tempdir(), "no-such-scene.lan")
  calls <- list(
    function() median_filter(img, 5),
    function() median_filter(stack, 3),
    function() mean_filter(stack),
    function() max_filter(img),
    function() sobel(img, "horizontal"),
    function() laplacian(img),
    function() equalize_histogram(stack),
    function() equalize_histogram(img / 255, range = c(0, 1)),
    function() contrast_stretch(img, from = c(10, 200)),
    function() clip_unit(img / 200, lower = TRUE),
    function() smooth5(img),
    function() lowpass_mask(dim(img), 5),
    function() quality_index(img, img + 1),
    function() quality_index(img, img + 1, map = TRUE),
    function() select_disc(img, c(10, 10), 4),
    function() select_polygon(img, c(2, 2, 20), c(2, 18, 10)),
    function() read_lan(lan),
    function() write_lan(stack, lan, template = lan),
    # failures: the error path must release what the call made
    function() try(read_lan(missing_lan), silent = TRUE),
    function() try(median_filter(bad), silent = TRUE),
    function() try(equalize_histogram(img + 1000), silent = TRUE),
    function() try(median_filter(img, 4), silent = TRUE)
  )
  run <- function(times) for (i in seq_len(times)) for (f in calls) f()
  batch <- ceiling(10000 / length(calls))
  run(200) # warm up: R's own caches and the allocator's pools settle first
  growth <- numeric(2)
  for (k in 1:2) {
    invisible(gc())
    before <- resident_kib()
    run(batch)
    invisible(gc())
    growth[k] <- resident_kib() - before
  }
  # R may grow its own heap once in a while, which shows in one batch; a leak
  # grows every batch by the same amount: 200 bytes a call would be 2 MB.
  expect_lt(min(growth), 1000)
})
