# Tiled jobs as users run them: inputs that change or are no files, progress,
# outputs that a format cannot hold, workers, and the messages of odd steps.

# A folder of its own for a job's output, so that a test can see that the
# job left nothing there.
job_folder <- function() {
  folder <- tempfile("job")
  dir.create(folder)
  folder
}

test_that("an input replaced, rewritten or removed during a job stops it and leaves no output", {
  changes <- list(
    replaced = list(how = function(input) {
      other <- tile_scene(seed = 99)
      file.rename(other, input)
    }, message = "was replaced by another file"),
    rewritten = list(how = function(input) {
      bytes <- file_bytes(input)
      bytes[length(bytes)] <- as.raw(255L - as.integer(bytes[length(bytes)]))
      writeBin(bytes, input)
    }, message = "was modified"),
    removed = list(how = function(input) unlink(input), message = "was removed")
  )
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  for (name in names(changes)) {
    change <- changes[[name]]
    # The R path: a step that changes the input after the first tile.
    input <- tile_scene()
    folder <- job_folder()
    out <- file.path(folder, "out.lan")
    calls <- 0
    meddle <- step_custom(function(x) {
      calls <<- calls + 1
      if (calls == 1) change$how(input)
      x
    }, name = "meddle")
    expect_error(process_raster(input, out, list(step_median(3), meddle), tile_rows = 4), change$message,
                 info = name)
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(), info = name)

    # The native path: the input changed once the first tile is done.
    input <- tile_scene()
    tiles <- 0
    after_tile <- function() {
      tiles <<- tiles + 1
      if (tiles == 1) change$how(input)
    }
    suppressMessages(trace("native_tile", exit = as.call(list(after_tile)), where = asNamespace("vorn"),
                           print = FALSE))
    expect_error(process_raster(input, out, step_median(3), tile_rows = 4), change$message, info = name)
    suppressMessages(untrace("native_tile", where = asNamespace("vorn")))
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(), info = name)
  }
})

test_that("a worker on another machine holds the input to its size and time, and then to its own identity", {
  input <- tile_scene()
  id <- .Call(vorn:::C_vorn_file_identity, input)$identity
  elsewhere <- id
  elsewhere[1:2] <- elsewhere[1:2] + 1   # the device and inode the main machine saw
  job <- list(input = input, identity = elsewhere, host = "another machine")
  expect_error(vorn:::check_input_unchanged(job), "was replaced by another file")
  expect_silent(vorn:::check_input_unchanged(vorn:::identity_on_this_host(job)))
  resized <- elsewhere
  resized[3] <- resized[3] + 1
  job$identity <- resized
  expect_error(vorn:::check_input_unchanged(vorn:::identity_on_this_host(job)), "was modified")
})

test_that("FIFOs are refused as input and output before they are opened", {
  skip_on_os("windows")
  folder <- job_folder()
  fifo <- file.path(folder, "pipe.lan")
  skip_if(system2("mkfifo", fifo) != 0, "mkfifo is not available")
  input <- tile_scene()
  # A FIFO without a writer would block the first open for ever.
  expect_error(process_raster(fifo, tempfile(fileext = ".lan"), step_median()),
               "process_raster\\(\\): `input` is a pipe \\(FIFO\\), not a regular file: '.*pipe.lan'")
  expect_error(process_raster(input, fifo, step_median()),
               "process_raster\\(\\): `output` is a pipe \\(FIFO\\), not a regular file: '.*pipe.lan'")
  link <- file.path(folder, "link.lan")
  file.symlink(fifo, link)
  expect_error(process_raster(link, tempfile(fileext = ".lan"), step_median()), "is a pipe \\(FIFO\\)")
  # A link to a regular file is that file.
  file.symlink(input, file.path(folder, "scene.lan"))
  out <- tempfile(fileext = ".lan")
  process_raster(file.path(folder, "scene.lan"), out, step_median())
  expect_identical(as.double(read_lan(out)), as.double(median_filter(read_lan(input))))
})

test_that("the equalization's tile routines refuse counts and rows that overflow", {
  x <- array(as.double(0:15), c(4, 4, 1))
  op <- vorn:::equalize_operation()
  counts <- .Call(vorn:::C_vorn_tile_gather, x, 0L, 4L, op)
  expect_identical(sum(counts), 16)
  # Counts that sum to the band's pixels through huge terms of both signs.
  bad <- counts
  bad[2] <- bad[2] + 2^62
  bad[3] <- bad[3] - 2^62
  expect_error(.Call(vorn:::C_vorn_tile_equalize, x, bad, op), "must be whole numbers of at least 0")
  for (v in c(-1, 0.5, NaN, Inf, 2^53 + 2)) {
    bad <- counts
    bad[5] <- v
    expect_error(.Call(vorn:::C_vorn_tile_equalize, x, bad, vorn:::equalize_operation(method = "below")),
                 "must be whole numbers of at least 0")
  }
  expect_error(.Call(vorn:::C_vorn_tile_gather, x, .Machine$integer.max, .Machine$integer.max, op),
               "rows 2147483648 to 4294967294 are not all in the tile's 4 rows")
  expect_error(.Call(vorn:::C_vorn_tile_gather, x, 3L, .Machine$integer.max, op), "rows 4 to 2147483650")
})

test_that("progress advances with every tile of every pass to the end", {
  skip_if_not_installed("progressr")
  input <- tile_scene(rows = 40)
  steps <- list(
    list(chain = list(step_median(3), step_equalize()), passes = 2),
    list(chain = list(step_median(3), step_custom(round)), passes = 1)
  )
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  for (case in steps) {
    seen <- integer()
    finished <- FALSE
    recorder <- progressr::make_progression_handler("recorder", reporter = list(
      update = function(config, state, progression, ...) seen <<- c(seen, state$step),
      finish = function(...) finished <<- TRUE
    ))
    progressr::with_progress(process_raster(input, tempfile(fileext = ".lan"), case$chain, tile_rows = 8),
                             handlers = recorder)
    expect_identical(max(seen), 5L * case$passes)
    expect_true(all(diff(seen) >= 0))
    expect_true(finished)
  }
})

test_that("an output format that cannot hold the bands or samples is refused before the first tile", {
  skip_if_not_installed("terra")
  input <- tile_scene(bands = 7)
  folder <- job_folder()
  calls <- 0
  counting <- step_custom(function(x) {
    calls <<- calls + 1
    x
  }, name = "count")
  expect_error(process_raster(input, file.path(folder, "out.png"), counting),
               "that holds 7 bands of Byte samples \\(INT1U\\); .out.png.: .*PNG")
  expect_identical(calls, 0)
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
  # Three bands of bytes fit a PNG.
  three <- tile_scene(bands = 3)
  process_raster(three, file.path(folder, "out.png"), counting)
  expect_identical(as.double(terra::as.array(terra::rast(file.path(folder, "out.png")))), as.double(read_lan(three)))
})

# The NoData lines gdalinfo prints for a file, or NULL without gdalinfo.
gdal_nodata_lines <- function(path) {
  if (!nzchar(Sys.which("gdalinfo"))) return(NULL)
  grep("NoData", system2("gdalinfo", path, stdout = TRUE), value = TRUE)
}

test_that("a GeoTIFF output of integer samples has no NoData value, whatever its layout", {
  skip_if_not_installed("terra")
  input <- tile_scene(bands = 2)
  tif <- tempfile(fileext = ".tif")
  steps <- list(step_median(3), step_custom(function(x) pmin(2 * x, 255), name = "brighten"))
  process_raster(input, tif, steps)
  if (!is.null(gdal_nodata_lines(tif))) expect_identical(gdal_nodata_lines(tif), character())
  got <- terra::as.array(terra::rast(tif))
  expect_false(anyNA(got))
  expect_true(any(got == 255))
  # The tag goes from every layout GDAL writes; terra's own NoData (255
  # for bytes) would hide the 255s. Pieces of several runs join into one
  # file whatever their layout.
  skip_if_not_installed("future.apply")
  x <- array(as.double(c(0:255, 255:0)), c(32, 16, 2))
  src <- tempfile(fileext = ".tif")
  terra::writeRaster(terra::rast(x), src, datatype = "INT1U", NAflag = NA)
  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  for (layout in list("BIGTIFF=NO", "BIGTIFF=YES", "ENDIANNESS=BIG", c("BIGTIFF=YES", "ENDIANNESS=BIG"),
                      c("TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"), "INTERLEAVE=BAND", "COMPRESS=NONE")) {
    f <- tempfile(fileext = ".tif")
    process_raster(src, f, step_max(1), tile_rows = if ("TILED=YES" %in% layout) 16 else 4, gdal = layout)
    expect_identical(as.double(terra::as.array(terra::rast(f))), as.double(x), info = paste(layout, collapse = " "))
    if (!is.null(gdal_nodata_lines(f))) expect_identical(gdal_nodata_lines(f), character())
  }
})

test_that("a LAN input without a signature goes to a GDAL output as bytes, whatever its seventh byte", {
  skip_if_not_installed("terra")
  # Only after a signature is the byte at offset 6 a pack type (2: 16-bit);
  # a header without one declares 8-bit samples alone.
  header <- lan_header_bytes(2, 5, 4)
  header[7] <- as.raw(2)
  input <- lan_fixture(2, 5, 4, data = 0:39 * 6, header = header)
  tif <- tempfile(fileext = ".tif")
  on.exit(unlink(c(input, tif, paste0(tif, ".aux.xml"))))
  for (bits in list(NULL, 8)) {
    process_raster(input, tif, step_median(3), bits = bits)
    expect_identical(terra::datatype(terra::rast(tif)), rep("INT1U", 2), info = toString(bits))
    expect_identical(as.double(terra::as.array(terra::rast(tif))), as.double(median_filter(read_lan(input), 3)))
  }
})

test_that("a GeoTIFF output carries the input's layer names", {
  skip_if_not_installed("terra")
  folder <- job_folder()
  x <- array(round(seq(-300, 300, length.out = 9 * 8 * 2)), c(9, 8, 2))
  src <- file.path(folder, "src.tif")
  r <- terra::rast(x)
  names(r) <- c("red", "nir")
  terra::writeRaster(r, src, datatype = "INT2S", NAflag = NA)
  tif <- file.path(folder, "out.tif")
  process_raster(src, tif, step_median(3), tile_rows = 4)
  expect_identical(names(terra::rast(tif)), c("red", "nir"))
  # A LAN file's bands get the names terra gives them when it reads the file.
  lan <- file.path(folder, "scene.lan")
  file.copy(tile_scene(bands = 3), lan)
  process_raster(lan, tif, step_median(3))
  expect_identical(names(terra::rast(tif)), names(terra::rast(lan)))
  one <- file.path(folder, "one.lan")
  file.copy(tile_scene(bands = 1), one)
  process_raster(one, tif, step_median(3))
  expect_identical(names(terra::rast(tif)), names(terra::rast(one)))
})

test_that("tiles read through terra under two workers draw no random numbers", {
  skip_if_not_installed("terra")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  logo <- system.file("ex", "logo.tif", package = "terra")
  skip_if(!nzchar(logo), "terra's logo.tif is not installed")
  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  warnings <- character()
  out <- tempfile(fileext = ".lan")
  withCallingHandlers(process_raster(logo, out, step_median(3)), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(warnings, character())
  expect_identical(as.double(read_lan(out)), as.double(median_filter(terra::as.array(terra::rast(logo)))))
})

test_that("a worker stops its run of tiles once the job is abandoned", {
  input <- tile_scene(rows = 30)
  calls <- 0
  counting <- step_custom(function(x) {
    calls <<- calls + 1
    x
  }, name = "count")
  # The main session removes the temporary output when a job ends in any
  # way, an interrupt included; workers go by it.
  job <- list(input = input, reader = "lan", output = tempfile(fileext = ".lan"), rows = 30L, columns = 17L,
              bands = 3L, tile_rows = 10L, steps = list(counting), halos = 0L, stats = list(NULL), native = NULL,
              identity = .Call(vorn:::C_vorn_file_identity, input)$identity, upto = 1L, gather = 0L)
  tiles <- vorn:::row_tiles(30L, 10L)
  done <- vorn:::run_tile_run(tiles, job)
  expect_true(isTRUE(attr(done, "abandoned")))
  expect_identical(calls, 0)
  expect_error(vorn:::run_tiles(tiles, job), "the temporary output '.*' was removed while the job ran")
  # A worker that finds no output where this session sees one is on a
  # machine without the shared folder, and is told so.
  file.create(job$output)
  on.exit(unlink(job$output), add = TRUE)
  abandoned <- vorn:::job_abandoned
  utils::assignInNamespace("job_abandoned", function(job) TRUE, "vorn")
  on.exit(utils::assignInNamespace("job_abandoned", abandoned, "vorn"), add = TRUE)
  expect_error(vorn:::run_tiles(tiles, job),
               "a worker could not find the temporary output '.*', which this session sees: the output's folder must be on a file system that every worker shares")
})

test_that("a halo as large as an int works, and an empty stack goes through by_band()", {
  input <- tile_scene(rows = 20)
  scene <- read_lan(input)
  out <- tempfile(fileext = ".lan")
  big <- step_custom(identity, halo = .Machine$integer.max)
  for (chain in list(list(big), list(big, step_median(3)), list(step_median(3), big, big))) {
    expect_silent(process_raster(input, out, chain, tile_rows = 6))
    expect_identical(as.double(read_lan(out)), as.double(if (length(chain) == 1) scene else median_filter(scene, 3)))
  }
  skip_if_not_installed("future.apply")
  empty <- array(0, c(4, 5, 0), dimnames = list(letters[1:4], NULL, NULL))
  got <- by_band(empty, median_filter)
  expect_identical(got, median_filter(empty))
  expect_identical(dim(got), c(4L, 5L, 0L))
})

test_that("a failed copy names a full disk as such", {
  full <- vorn:::copy_failure("cannot open this file", "/data/out.tif", needed = 4e6, free = 12288)
  expect_identical(full, paste0("process_raster(): the disk holding '/data/out.tif' is full: 12.3 kB free, ",
                                "and the copy needs about 4.0 MB more (cannot open this file)."))
  for (free in c(NA, 5e6)) {
    expect_identical(vorn:::copy_failure("cannot open this file", "/data/out.tif", needed = 4e6, free = free),
                     "process_raster(): writing '/data/out.tif' failed: cannot open this file")
  }
  expect_gt(.Call(vorn:::C_vorn_free_bytes, tempdir()), 0)
})

test_that("a step constructor listed uncalled is named", {
  input <- tile_scene()
  for (name in c("step_median", "step_equalize", "step_sobel", "step_custom")) {
    expect_error(process_raster(input, tempfile(fileext = ".lan"), list(step_mean(), getExportedValue("vorn", name))),
                 sprintf("step 2 is the function %s itself, not a step; did you mean `%s\\(\\)`\\?", name, name))
  }
  expect_error(process_raster(input, tempfile(fileext = ".lan"), list(function(x) x)),
               "step 1 is a plain function; make it a step with step_custom")
})

test_that("workers stop their runs once a job is abandoned under multisession", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  input <- tile_scene(rows = 40, columns = 10, bands = 1)
  folder <- job_folder()
  out <- file.path(folder, "out.lan")
  tile_log <- tempfile()
  lock <- tempfile()
  # The first tile to start removes the job's temporary output, as the main
  # session does when a job is interrupted (an interrupt itself cannot be
  # sent from a test); every tile is logged.
  abandon <- local({
    step_custom(function(x) {
      cat("tile\n", file = tile_log, append = TRUE)
      if (dir.create(lock, showWarnings = FALSE)) {
        unlink(list.files(folder, pattern = "^\\.out", all.files = TRUE, full.names = TRUE))
      }
      Sys.sleep(0.2)
      x
    }, name = "abandon")
  })
  # In a first pass, which writes nothing, only the workers' own look at
  # the output stops them.
  expect_error(process_raster(input, out, list(abandon, step_equalize()), tile_rows = 2),
               "the temporary output '.*' was removed while the job ran")
  # Wait until both workers are free, then count what they computed: of 20
  # tiles, the one that removed the output and at most a tile or two more.
  future.apply::future_lapply(1:2, function(i) i, future.scheduling = 1)
  expect_lt(length(readLines(tile_log)), 6)
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
})

test_that("workers check the input too: one replaced under multisession stops the job", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  input <- tile_scene(rows = 40, columns = 10, bands = 1)
  replacement <- tile_scene(rows = 40, columns = 10, bands = 1, seed = 5)
  folder <- job_folder()
  lock <- tempfile()
  replace <- local({
    step_custom(function(x) {
      if (dir.create(lock, showWarnings = FALSE)) file.rename(replacement, input)
      x
    }, name = "replace")
  })
  expect_error(process_raster(input, file.path(folder, "out.lan"), replace, tile_rows = 2),
               "was replaced by another file while the job ran")
  expect_true(dir.exists(lock))
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
})
