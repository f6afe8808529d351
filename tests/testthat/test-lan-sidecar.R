# The CRS sidecar goes beside a regular file only: a pipe or a device that
# was written in place has no folder entry of its own beside which one could
# describe it.
test_that("write_lan() keeps a CRS sidecar beside regular files only", {
  map <- list(origin = c(0, 2), pixel_size = c(1, 1), crs = "EPSG:4326")
  x <- matrix(1:4, 2)

  out <- tempfile(fileext = ".lan")
  on.exit(unlink(c(out, paste0(out, ".aux.xml"))), add = TRUE)
  write_lan(x, out, map_info = map)
  expect_match(readLines(paste0(out, ".aux.xml"))[2], "EPSG:4326", fixed = TRUE)

  skip_on_os("windows")
  skip_if(Sys.which("mkfifo") == "", "no mkfifo")
  fifo <- tempfile()
  system2("mkfifo", fifo)
  on.exit(unlink(c(fifo, paste0(fifo, ".aux.xml"))), add = TRUE)
  got <- tempfile()
  on.exit(unlink(got), add = TRUE)
  system2("sh", c("-c", shQuote(sprintf("cat %s > %s", fifo, got))), wait = FALSE)
  write_lan(x, fifo, map_info = map)
  expect_false(file.exists(paste0(fifo, ".aux.xml")))
  # The pipe got the whole file all the same.
  for (i in 1:50) if (isTRUE(file.size(got) >= 128 + 4)) break else Sys.sleep(0.1)
  expect_identical(file.size(got), 128 + 4)
})
