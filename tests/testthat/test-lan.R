# --- Reading -----------------------------------------------------------------

test_that("samples come back band-interleaved by pixel, counts as bands, rows, columns", {
  f <- part_file()
  expect_identical(raw_read(f, 12), c(1L, 3L, 5L, 2L, 4L, 6L, 7L, 9L, 11L, 8L, 10L, 12L))
  expect_identical(raw_info(f), c(3L, 2L, 2L))
  # The header stores columns (offset 16) before rows (offset 20).
  expect_identical(raw_info(lan_fixture(1, 1, 3, 1:3)), c(1L, 1L, 3L))

  scene <- read_lan(f)
  expect_identical(dim(scene), c(2L, 2L, 3L))
  expect_identical(scene[1, , 1], c(1L, 2L))     # row 0, band 0
  expect_identical(scene[2, , 3], c(11L, 12L))   # row 1, band 2
  expect_identical(scene[2, 1, ], c(7L, 9L, 11L))
  expect_identical(lan_info(f), c(bands = 3L, rows = 2L, columns = 2L))
})

test_that("every byte value reads as 0..255 and bytes after the samples are ignored", {
  f <- lan_fixture(2, 2, 64, c(0:255, 255:0, 1:50))   # 306 bytes more than announced
  # File order: column fastest, then band, then row.
  expect_identical(pixels(read_lan(f)), aperm(array(0:255, c(64, 2, 2)), c(3L, 1L, 2L)))
  expect_identical(raw_read(f, 256)[254:256], c(254L, 191L, 255L))
  expect_identical(max(raw_read(lan_fixture(1, 1, 1, 255), 1)), 255L)
})

test_that("a header with a zero count reads no samples and reports nothing", {
  for (counts in list(c(0, 4, 4), c(3, 0, 4), c(3, 4, 0), c(0, 0, 0))) {
    f <- lan_fixture(counts[1], counts[2], counts[3])   # no data bytes at all
    lines <- capture_console(samples <- raw_read(f, 3))
    expect_identical(lines, character(), label = toString(counts))
    expect_identical(samples, rep(-7L, 3), label = toString(counts))
    expect_identical(dim(read_lan(f)), as.integer(counts[c(2, 3, 1)]))
  }
})

test_that("the reader reports each fault with its own lines and stores nothing", {
  dir <- tempfile()
  dir.create(dir)
  short <- tempfile()
  writeBin(as.raw(1:100), short)
  cases <- list(
    list(name = "missing file", path = file.path(dir, "none.lan"),
         text = "The file could not be opened."),
    list(name = "shorter than a header", path = short,
         text = "The file is shorter than its 128-byte header."),
    list(name = "a directory", path = dir, text = "The file could not be read."),
    list(name = "negative rows", path = lan_fixture(1, -2, 3, 1:10),
         text = "The header holds a negative band, row or column count."),
    list(name = "negative bands", path = lan_fixture(-1, 2, 3, 1:10),
         text = "The header holds a negative band, row or column count."),
    list(name = "2^31 samples", path = lan_fixture(2, 32768, 32768, 1:10),
         text = "The header's counts give more than 2147483647 samples."),
    list(name = "product overflows to a small int", path = lan_fixture(65536, 65536, 1, 1:10),
         text = "The header's counts give more than 2147483647 samples.")
  )
  for (case in cases) {
    lines <- capture_console(counts <- raw_info(case$path))
    expect_identical(lines, c(case$text, "in lan::getImgData()"), label = case$name)
    expect_identical(counts, rep(-7L, 3), label = case$name)
    lines <- capture_console(samples <- raw_read(case$path, 6))
    expect_identical(lines, c(case$text, "in lan::readLAN()"), label = case$name)
    expect_identical(samples, rep(-7L, 6), label = case$name)
  }

  # Only the reader needs the samples, so only it finds a file cut short.
  truncated <- lan_fixture(3, 2, 2, 1:11)
  expect_identical(capture_console(counts <- raw_info(truncated)), character())
  expect_identical(counts, c(3L, 2L, 2L))
  lines <- capture_console(samples <- raw_read(truncated, 12))
  expect_identical(lines, c("The file is shorter than its header announces.", "in lan::readLAN()"))
  expect_identical(samples, rep(-7L, 12))
})

test_that("read_lan and lan_info turn bad files into R errors", {
  dir <- tempfile()
  dir.create(dir)
  short <- tempfile()
  writeBin(as.raw(1:100), short)
  cases <- list(
    list(file = 1, msg = "`file` must be a single file name, not 1."),
    list(file = c("a", "b"), msg = "`file` must be a single file name"),
    list(file = NA_character_, msg = "`file` must be a single file name"),
    list(file = file.path(dir, "none.lan"), msg = "`file` does not exist"),
    list(file = dir, msg = "`file` is a directory, not a LAN file"),
    list(file = short, msg = "not a valid LAN file .*shorter than its 128-byte header"),
    list(file = lan_fixture(3, 2, -2), msg = "not a valid LAN file .*negative band, row or column"),
    list(file = lan_fixture(8, 65536, 65536), msg = "more than 2147483647 samples")
  )
  for (case in cases) {
    expect_error(read_lan(case$file), case$msg, label = toString(case$file))
    expect_error(lan_info(case$file), case$msg, label = toString(case$file))
  }
  expect_error(read_lan(lan_fixture(3, 2, 2, 1:11)),
               "could not be read as a LAN file .*shorter than its header announces")
  expect_identical(lan_info(lan_fixture(3, 2, 2, 1:11)), c(bands = 3L, rows = 2L, columns = 2L))
})

test_that("read_lan gives the samples of the .C reader, in [row, column, band] order", {
  # Tails of the column tiles (1, 7..9, 17), every unrolled band count and
  # beyond, empty scenes, trailing bytes, and lines long enough for several blocks.
  cases <- list(c(1, 1, 1), c(2, 7, 3), c(5, 8, 1), c(3, 9, 2), c(4, 17, 8), c(6, 3, 9),
                c(2, 16, 12), c(0, 5, 3), c(4, 0, 2), c(3, 3, 0), c(40, 70001, 1), c(20, 9, 300))
  for (dims in cases) {
    n <- prod(dims)
    set.seed(n)
    f <- lan_fixture(dims[3], dims[1], dims[2], c(sample(0:255, n, replace = TRUE), 1:3))
    interleaved <- raw_read(f, n)
    via_c <- aperm(array(interleaved, dims[c(3, 2, 1)]), c(3L, 2L, 1L))
    expect_identical(pixels(read_lan(f)), via_c, label = toString(dims))
  }
})

test_that("a header that does not fit its file is refused before anything large is allocated", {
  # 46340 x 46340 samples announced in a file of 128 bytes.
  lying <- lan_fixture(1, 46340, 46340)
  invisible(gc(reset = TRUE))
  expect_error(read_lan(lying), "could not be read as a LAN file .*shorter than its header announces")
  expect_lt(gc()[2, 6], 100)   # Vcells max used, Mb: never the 8.6 GB the header asks for
  # Nothing bounds an empty scene's counts, so huge ones are refused too;
  # lan_info() still reports what the header says.
  empty <- lan_fixture(5e7, 0, 1)
  expect_error(read_lan(empty), "announces no samples, with 50000000 bands, 0 rows and 1 columns")
  expect_identical(lan_info(empty), c(bands = 50000000L, rows = 0L, columns = 1L))
  expect_identical(dim(read_lan(lan_fixture(65535, 0, 2))), c(0L, 2L, 65535L))
})

test_that("a file that ends while it is read is an error, not a partly filled scene", {
  # A regular file cut to its header after the first block of lines.
  f <- lan_fixture(1, 40, 70001, rep(7L, 40 * 70001))
  lan_fault("truncate_after_blocks", 1)
  on.exit(lan_fault("truncate_after_blocks", 0))
  expect_error(read_lan(f), "could not be read as a LAN file .*shorter than its header announces")
  expect_identical(file.size(f), 128)
})

test_that("the wrappers leave the caller's own diversion of messages in place", {
  lines <- capture_console({
    expect_error(read_lan(lan_fixture(1, 1, 5, 1:4)), "shorter than its header announces")
    message("still captured")
  })
  expect_identical(lines, "still captured")
})

test_that("the registered routines reject arguments of the wrong type", {
  f <- part_file()
  expect_error(.C("readLAN", f, double(12), PACKAGE = "vorn"), "type")
  expect_error(.C("getImgData", 1, 0L, 0L, 0L, PACKAGE = "vorn"), "type")
  expect_error(.C("writeLAN", f, tempfile(), c(1, 2), PACKAGE = "vorn"), "type")
})

# --- Writing -----------------------------------------------------------------

test_that("writing back with the file as its own template reproduces it", {
  f <- lan_fixture(3, 2, 2, c(1:12, 200:209))   # ten bytes after the samples
  header <- file_bytes(f)[1:128]
  header[c(1:6, 100)] <- as.raw(c(0x48, 0x45, 0x41, 0x44, 0x37, 0x34, 0xab))
  writeBin(c(header, as.raw(c(1:12, 200:209))), f)
  samples <- raw_read(f, 12)
  expect_identical(capture_console(raw_write(f, f, samples)), character())
  expect_identical(file_bytes(f), c(header, as.raw(1:12)))

  # The same through the wrappers, with the scene changed on the way.
  scene <- read_lan(f)
  write_lan(255L - scene, f, template = f)
  expect_identical(file_bytes(f)[1:128], header)
  expect_identical(read_lan(f), 255L - scene)
})

test_that("samples are written as their low-order 8 bits", {
  f <- lan_fixture(1, 1, 3, 1:3)
  out <- tempfile()
  raw_write(f, out, c(256L, -1L, 300L))
  expect_identical(file_bytes(out)[129:131], as.raw(c(0, 255, 44)))
  raw_write(f, out, c(.Machine$integer.max, -.Machine$integer.max, 511L))
  expect_identical(file_bytes(out)[129:131], as.raw(c(255, 1, 255)))
})

test_that("a template with a zero count gives a file of the header alone", {
  for (counts in list(c(0, 4, 4), c(3, 0, 4), c(3, 4, 0))) {
    t <- lan_fixture(counts[1], counts[2], counts[3], 1:40)
    out <- tempfile()
    expect_identical(capture_console(raw_write(t, out, integer(1))), character())
    expect_identical(file_bytes(out), file_bytes(t)[1:128], label = toString(counts))
  }
})

test_that("write_lan writes a header of its own that it and GDAL read back", {
  set.seed(5)
  x <- array(sample(0:255, 5 * 7 * 3, replace = TRUE), c(5, 7, 3))
  out <- tempfile(fileext = ".lan")
  expect_identical(write_lan(x, out), out)
  bytes <- file_bytes(out)
  expect_length(bytes, 128 + 5 * 7 * 3)
  expect_identical(bytes[1:6], charToRaw("HEAD74"))
  expect_identical(bytes[7:8], as.raw(c(0, 0)))   # pack type 0: 8-bit samples
  expect_identical(readBin(bytes[c(9:12, 17:24)], "integer", 3, 4, endian = "little"),
                   c(3L, 7L, 5L))
  expect_true(all(bytes[c(13:16, 25:112)] == as.raw(0)))
  # No map given: GDAL's own plain grid, pixels of 1 with the upper-left
  # pixel's centre at (0.5, rows - 0.5).
  expect_identical(readBin(bytes[113:128], "double", 4, 4, endian = "little"), c(0.5, 4.5, 1, 1))
  # Band-interleaved by line: row 1 band 1, row 1 band 2, ...
  expect_identical(as.integer(bytes[129:149]), c(x[1, , 1], x[1, , 2], x[1, , 3]))
  expect_identical(pixels(read_lan(out)), x)

  # Whole doubles and a matrix (one band) are fine too.
  m <- matrix(c(0, 255, 17, 3), 2)
  write_lan(m, out)
  expect_identical(pixels(read_lan(out)), array(as.integer(m), c(2, 2, 1)))
  write_lan(array(integer(), c(0, 4, 2)), out)
  expect_identical(lan_info(out), c(bands = 2L, rows = 0L, columns = 4L))
  expect_identical(file.size(out), 128)
})

test_that("write_lan rejects what a LAN file cannot hold, before touching the file", {
  out <- tempfile(fileext = ".lan")
  writeBin(as.raw(1:200), out)
  template <- part_file()
  cases <- list(
    list(x = "a", msg = "`x` must be a numeric array [row, column, band] or a matrix"),
    list(x = 1:4, msg = "`x` must be a numeric array"),
    list(x = array(1L, c(1, 1, 1, 1)), msg = "`x` must be a numeric array"),
    list(x = matrix(TRUE, 2, 2), msg = "`x` must be a numeric array"),
    list(x = matrix(c(1L, NA), 1), msg = "`x` must not contain NA"),
    list(x = matrix(c(1, NaN), 1), msg = "`x` must not contain NA or NaN"),
    list(x = matrix(c(Inf, 1), 1), msg = "from -32768 to 32767 for 16-bit samples; its values range from 1 to Inf"),
    list(x = matrix(c(3, 255.5), 1), bits = 8, msg = "from 0 to 255 for 8-bit samples; its values range from 3 to 255.5"),
    list(x = matrix(c(0, 256), 1), bits = 8, msg = "values range from 0 to 256"),
    list(x = matrix(c(-1L, 3L), 1), bits = 8, msg = "values range from -1 to 3"),
    list(x = matrix(c(-32769, 3), 1), msg = "values range from -32769 to 3"),
    list(x = matrix(c(0L, 32768L), 1), bits = 16, msg = "values range from 0 to 32768"),
    list(x = matrix(c(1, 2.5), 1), msg = "`x` must hold whole numbers"),
    list(x = matrix(c(1, 300.5), 1), msg = "`x` must hold whole numbers"),
    list(x = matrix(1L), bits = 12, msg = "`bits` must be NULL, 8 or 16"),
    list(x = array(1L, c(2, 2, 3)), template = part_file(), bits = 16,
         msg = "`bits` is 16, but `template` holds 8-bit samples"),
    list(x = array(300L, c(2, 2, 3)), template = part_file(),
         msg = "from 0 to 255 for 8-bit samples; its values range from 300 to 300"),
    list(x = matrix(1L, 2, 2), template = lan_fixture(1, 2, 2, 1:2, header = declared_header(1, 2, 2, pack = 1)),
         msg = "`template` holds 4-bit samples"),
    list(x = matrix(1L), map_info = list(origin = 1), msg = "`map_info` must be NULL or a list"),
    list(x = matrix(1L), map_info = list(origin = c(0, 1), pixel_size = c(1, NA)),
         msg = "`map_info` must be NULL or a list"),
    list(x = array(1L, c(1, 1, 32768)), msg = "at most 32767"),
    list(x = array(1L, c(2, 2, 2)), template = template,
         msg = "`x` has 2 rows, 2 columns and 2 bands, but `template` announces 2 rows, 2 columns and 3 bands"),
    list(x = array(1L, c(2, 2, 3)), template = tempfile(), msg = "`template` does not exist"),
    list(x = array(1L, c(2, 2, 3)), template = lan_fixture(3, -2, 2),
         msg = "`template` is not a valid LAN file .*negative")
  )
  for (case in cases) {
    expect_error(write_lan(case$x, out, case$template, map_info = case$map_info, bits = case$bits), case$msg,
                 fixed = !grepl(".*", case$msg, fixed = TRUE), label = case$msg)
    expect_identical(file_bytes(out), as.raw(1:200), label = case$msg)
  }
  expect_error(write_lan(matrix(1L), file.path(tempfile(), "x.lan")),
               "The directory of `file` does not exist")
  expect_error(write_lan(matrix(1L), tempdir()), "`file` is a directory")
  expect_error(write_lan(matrix(1L), c("a", "b")), "`file` must be a single file name")
})

# --- Failures while writing --------------------------------------------------

test_that("a template that cannot serve leaves the output, even when it is the template", {
  short <- tempfile()
  writeBin(as.raw(1:100), short)
  negative <- lan_fixture(2, -1, 2, 1:8)
  huge <- lan_fixture(2, 65536, 32768, 1:8)
  dir <- tempfile()
  dir.create(dir)
  cases <- list(
    list(name = "missing template", template = file.path(dir, "none.lan"),
         lines = "in save::writeLAN()"),
    list(name = "template shorter than a header", template = short,
         lines = c("The template is shorter than its 128-byte header.", "in save::writeLAN()")),
    list(name = "template is a directory", template = dir,
         lines = c("The template could not be read.", "in save::writeLAN()")),
    list(name = "negative count", template = negative,
         lines = c("The template holds a negative band, row or column count.", "in save::writeLAN()")),
    list(name = "too many samples", template = huge,
         lines = c("The template's counts give more than 2147483647 samples.", "in save::writeLAN()"))
  )
  for (case in cases) {
    out <- tempfile()
    writeBin(as.raw(1:50), out)
    expect_identical(capture_console(raw_write(case$template, out, 1:8)), case$lines,
                     label = case$name)
    expect_identical(file_bytes(out), as.raw(1:50), label = case$name)
    # No output is created where there was none.
    fresh <- tempfile()
    capture_console(raw_write(case$template, fresh, 1:8))
    expect_false(file.exists(fresh), label = case$name)
  }
  # Template and output the same file.
  for (t in c(short, negative, huge)) {
    before <- file_bytes(t)
    capture_console(raw_write(t, t, 1:8))
    expect_identical(file_bytes(t), before)
  }
})

test_that("an output that cannot be opened or written is reported", {
  template <- part_file()
  lines <- capture_console(raw_write(template, file.path(tempfile(), "none", "x.lan"), 1:12))
  expect_identical(lines, "in lan::writeLAN()")
  skip_if_not(file.exists("/dev/full"), "no /dev/full on this system")
  lines <- capture_console(raw_write(template, "/dev/full", 1:12))
  expect_identical(lines, c("The file could not be written.", "in lan::writeLAN()"))
  # write_lan() writes regular files only (its full-disk failures are below).
  expect_error(write_lan(array(1L, c(2, 2, 3)), "/dev/full"),
               "write_lan(): `file` is a device, not a regular file: '/dev/full'.", fixed = TRUE)
  # A large scene fails during the lines as well as at the close.
  big <- lan_fixture(1, 64, 65536)
  lines <- capture_console(raw_write(big, "/dev/full", integer(64 * 65536)))
  expect_identical(lines, c("The file could not be written.", "in lan::writeLAN()"))
})

test_that("an output in a read-only directory is reported", {
  skip_on_os("windows")
  skip_if(Sys.info()[["effective_user"]] == "root" || Sys.getenv("USER") == "root",
          "root writes into read-only directories")
  dir <- tempfile()
  dir.create(dir)
  Sys.chmod(dir, "0555")
  on.exit(Sys.chmod(dir, "0755"))
  out <- file.path(dir, "x.lan")
  expect_identical(capture_console(raw_write(part_file(), out, 1:12)), "in lan::writeLAN()")
  expect_error(write_lan(array(1L, c(2, 2, 3)), out),
               "the output file could not be opened", fixed = TRUE)
})

test_that("write_lan writes the bytes of the .C writer, from integers and doubles alike", {
  for (dims in list(c(1, 1, 1), c(2, 9, 3), c(7, 17, 8), c(3, 5, 11), c(40, 70001, 1), c(0, 3, 2))) {
    x <- random_scene(dims[1], dims[2], dims[3], seed = prod(dims))
    if (length(x)) x[1] <- 255L
    template <- lan_fixture(dims[3], dims[1], dims[2], header = lan_header_bytes(dims[3], dims[1], dims[2], 0x5a))
    via_c <- tempfile()
    raw_write(template, via_c, aperm(x, c(3L, 2L, 1L)))
    out <- tempfile()
    write_lan(x, out, template = template)
    expect_identical(file_bytes(out), file_bytes(via_c), label = toString(dims))
    doubles <- x + 0
    if (length(doubles)) doubles[length(doubles)] <- -0
    raw_write(template, via_c, aperm(doubles, c(3L, 2L, 1L)))
    write_lan(doubles, out, template = template)
    expect_identical(file_bytes(out), file_bytes(via_c), label = toString(dims))
  }
})

test_that("a failed write leaves an existing file as it was and no temporary file", {
  dir <- tempfile()
  dir.create(dir)
  out <- file.path(dir, "scene.lan")
  template <- part_file()
  x <- array(1:12, c(2, 2, 3))
  # The header, the one block of lines and the close are the three writes.
  for (n in 1:3) {
    writeBin(as.raw(1:200), out)
    lan_fault("fail_write_at", n)
    expect_error(write_lan(x, out, template = template),
                 "writing `file` failed .*The file could not be written. No space left on device",
                 label = n)
    expect_identical(file_bytes(out), as.raw(1:200), label = n)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "scene.lan", label = n)

    lan_fault("fail_write_at", n)
    expect_identical(capture_console(raw_write(template, out, 1:12)),
                     c("The file could not be written.", "in lan::writeLAN()"), label = n)
    expect_identical(file_bytes(out), as.raw(1:200), label = n)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "scene.lan", label = n)
  }
  lan_fault("fail_write_at", 0)
  # A value found bad on the way is no different.
  bad <- x
  bad[2, 2, 3] <- 256L
  expect_error(write_lan(bad, out, template = template), "values range from 1 to 256")
  expect_identical(file_bytes(out), as.raw(1:200))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "scene.lan")
  # A write that fails where there was no file leaves none.
  lan_fault("fail_write_at", 2)
  expect_error(write_lan(x, file.path(dir, "new.lan")), "could not be written")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "scene.lan")
})

test_that("a replaced file keeps its permissions, and a link is written through", {
  skip_on_os("windows")
  dir <- tempfile()
  dir.create(dir)
  out <- file.path(dir, "scene.lan")
  writeBin(as.raw(1:10), out)
  Sys.chmod(out, "0640", use_umask = FALSE)
  x <- random_scene(3, 4, 2)
  write_lan(x, out)
  expect_identical(format(file.mode(out)), "640")
  expect_identical(pixels(read_lan(out)), x)
  link <- file.path(dir, "link.lan")
  file.symlink(out, link)
  write_lan(255L - x, link)
  expect_identical(Sys.readlink(link), out)
  expect_identical(pixels(read_lan(out)), 255L - x)
})

# --- The bundled scene -------------------------------------------------------

test_that("the bundled scene is a 7-band LAN file that survives a round trip", {
  f <- system.file("extdata", "scene.lan", package = "vorn")
  expect_identical(lan_info(f), c(bands = 7L, rows = 256L, columns = 256L))
  expect_lt(file.size(f), 1e6)
  scene <- read_lan(f)
  expect_type(scene, "integer")
  expect_true(all(scene >= 0L & scene <= 255L))
  # Every band has contrast, and the bands keep their order.
  spread <- apply(scene, 3, stats::sd)
  expect_true(all(spread > 5))
  band_means <- apply(scene, 3, mean)
  expect_identical(which.max(band_means), 6L)      # the thermal band
  expect_gt(band_means[4], band_means[3])          # more near infrared than red
  copy <- tempfile(fileext = ".lan")
  write_lan(scene, copy, template = f)
  expect_identical(file_bytes(copy), file_bytes(f))
})

# --- A real peer: GDAL's LAN driver ------------------------------------------

test_that("files made by GDAL's LAN driver read as GDAL reads them", {
  skip_without_gdal()
  for (dims in list(c(1, 1, 1), c(3, 5, 7), c(7, 33, 17), c(2, 1, 300))) {
    f <- tempfile(fileext = ".lan")
    gdal_run("create", f, dims, 42)
    peer <- gdal_read(f)
    expect_identical(lan_info(f), peer$info, label = toString(dims))
    expect_identical(pixels(read_lan(f)), peer$pixels, label = toString(dims))
  }
})

test_that("files written by write_lan open in GDAL with their size, bands and pixels", {
  skip_without_gdal()
  set.seed(9)
  for (dims in list(c(1, 1, 1), c(4, 9, 2), c(31, 6, 7))) {
    x <- array(sample(0:255, prod(dims), replace = TRUE), dims)
    x[1] <- 255L
    f <- tempfile(fileext = ".lan")
    write_lan(x, f)
    peer <- gdal_read(f)
    expect_identical(peer$info, stats::setNames(as.integer(dims[c(3, 1, 2)]), c("bands", "rows", "columns")),
                     label = toString(dims))
    expect_identical(peer$pixels, x, label = toString(dims))
  }
  scene_file <- system.file("extdata", "scene.lan", package = "vorn")
  expect_identical(gdal_read(scene_file)$pixels, pixels(read_lan(scene_file)))
})
