# What write_lan(), read_lan() and lan_info() accept as paths: regular files
# only, refused otherwise before anything is opened for data, and for
# write_lan() a LAN file's name.

test_that("pipes are refused at once, by the R functions, the routines and the entry points", {
  skip_on_os("windows")
  skip_if(Sys.which("mkfifo") == "" || Sys.which("timeout") == "", "no mkfifo or timeout")
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fifo <- file.path(dir, "pipe.lan")
  link <- file.path(dir, "link.lan")
  system2("mkfifo", shQuote(fifo))
  file.symlink(fifo, link)
  template <- part_file()
  # No process ever opens the pipe's other end: an open() that waited for
  # one would wait until the process is stopped.
  got <- run_limited(sprintf('
    fifo <- "%s"; link <- "%s"; template <- "%s"
    error_text <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
    console <- function(expr) {
      lines <- character()
      con <- textConnection("lines", "w", local = TRUE)
      sink(con, type = "message")
      force(expr)
      sink(type = "message")
      close(con)
      paste(lines, collapse = " | ")
    }
    header <- vorn:::lan_header(1, 1, 1, NULL)
    writeLines(c(
      error_text(vorn::read_lan(fifo)),
      error_text(vorn::lan_info(fifo)),
      error_text(vorn::read_lan(link)),
      error_text(vorn::write_lan(matrix(1L), fifo)),
      error_text(vorn::write_lan(matrix(1L), tempfile(fileext = ".lan"), template = fifo)),
      error_text(.Call(vorn:::C_vorn_read_lan, fifo)),
      error_text(.Call(vorn:::C_vorn_lan_info, fifo)),
      error_text(.Call(vorn:::C_vorn_lan_read_rows, fifo, 0L, 1L)),
      error_text(.Call(vorn:::C_vorn_write_lan, matrix(1L), fifo, header, 0L)),
      error_text(.Call(vorn:::C_vorn_write_lan, matrix(1L), tempfile(), fifo, 0L)),
      error_text(.Call(vorn:::C_vorn_lan_write_rows, fifo, 0L, matrix(1L), 0L, 1L)),
      console(.C("getImgData", fifo, 0L, 0L, 0L, PACKAGE = "vorn")),
      console(.C("readLAN", fifo, integer(1), PACKAGE = "vorn")),
      console(.C("writeLAN", fifo, tempfile(), integer(12), PACKAGE = "vorn")),
      console(.C("writeLAN", template, fifo, 1:12, PACKAGE = "vorn"))))',
    fifo, link, template))
  expect_identical(got$status, 0L)
  not_regular <- "is not a regular file \\('.*'\\): The (file|template) is not a regular file \\(it is a pipe, a device or a socket\\)\\."
  want <- c(
    "^read_lan\\(\\): `file` is a pipe \\(FIFO\\), not a regular file: '.*pipe.lan'\\. LAN files are read and written as regular files only\\.$",
    "^lan_info\\(\\): `file` is a pipe \\(FIFO\\), not a regular file",
    "^read_lan\\(\\): `file` is a pipe \\(FIFO\\), not a regular file: '.*link.lan'",
    "^write_lan\\(\\): `file` is a pipe \\(FIFO\\), not a regular file",
    "^write_lan\\(\\): `template` is a pipe \\(FIFO\\), not a regular file",
    paste0("^read_lan\\(\\): `file` ", not_regular),
    paste0("^lan_info\\(\\): `file` ", not_regular),
    paste0("^lan_read_rows\\(\\): `file` ", not_regular),
    paste0("^write_lan\\(\\): `file` ", not_regular),
    paste0("^write_lan\\(\\): `template` ", not_regular),
    paste0("^lan_write_rows\\(\\): `file` ", not_regular),
    # The entry points report a path they cannot open as the contract says.
    "^The file could not be opened\\. \\| in lan::getImgData\\(\\)$",
    "^The file could not be opened\\. \\| in lan::readLAN\\(\\)$",
    "^in save::writeLAN\\(\\)$",
    "^in lan::writeLAN\\(\\)$")
  expect_length(got$output, length(want))
  for (i in seq_along(want)) expect_match(got$output[i], want[i], label = i)
  # The pipe is still a pipe, and nothing else was left in its folder.
  expect_identical(vorn:::path_kind(fifo), "pipe")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("pipe.lan", "link.lan"))
})

test_that("devices are refused by the R functions, while the contract's writer still writes them", {
  skip_on_os("windows")
  skip_if_not(file.exists("/dev/null") && file.exists("/dev/zero"), "no /dev/null or /dev/zero")
  expect_error(read_lan("/dev/zero"), "read_lan(): `file` is a device, not a regular file: '/dev/zero'.",
               fixed = TRUE)
  expect_error(lan_info("/dev/zero"), "lan_info(): `file` is a device", fixed = TRUE)
  expect_error(write_lan(matrix(1L), "/dev/null"), "write_lan(): `file` is a device", fixed = TRUE)
  expect_identical(capture_console(raw_read("/dev/zero", 1)),
                   c("The file could not be opened.", "in lan::readLAN()"))
  # fopen() opens a device for writing as any file: so does the contract.
  expect_identical(capture_console(raw_write(part_file(), "/dev/null", 1:12)), character())
})

test_that("write_lan() writes only under a LAN file's name, or one without an extension", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  x <- matrix(1:6, 2)
  for (name in c("a.tif", "a.TIF", "a.png", "scene.lan.bak", "a.gz")) {
    out <- file.path(dir, name)
    ext <- sub(".*(\\.[^.]+)$", "\\1", name)
    expect_error(write_lan(x, out),
                 sprintf("write_lan(): `file` ends in '%s', but write_lan() writes LAN files only: name it '.lan', or write other formats with terra, e.g. terra::writeRaster(as_spatraster(x), \"%s\").",
                         ext, name), fixed = TRUE, label = name)
  }
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0L)
  for (name in c("a.lan", "b.LAN", "c.Lan", "no_extension")) {
    out <- file.path(dir, name)
    write_lan(x, out)
    expect_identical(pixels(read_lan(out)), array(1:6, c(2, 3, 1)), label = name)
  }
})

test_that("a magick image's transparency is not dropped without a warning", {
  skip_if_not_installed("magick")
  skip_if_not_installed("terra")
  logo <- magick::image_read(system.file("ex", "logo.tif", package = "terra"))
  out <- tempfile(fileext = ".lan")
  on.exit(unlink(out))
  # The white background made transparent: the colour bands are written,
  # with a warning that the alpha is not.
  clear <- magick::image_transparent(logo, "white")
  expect_warning(write_lan(clear, out),
                 "write_lan(): `x` is a magick image with transparent pixels; a LAN file has no alpha channel, so only its colour bands are written.",
                 fixed = TRUE)
  expect_identical(dim(read_lan(out)), c(77L, 101L, 3L))
  expect_warning(write_lan(magick::image_convert(clear, colorspace = "gray"), out), "only its grey bands")
  # An alpha channel that hides nothing loses nothing: no warning.
  expect_no_warning(write_lan(magick::image_convert(logo, matte = TRUE), out))
  expect_no_warning(write_lan(logo, out))
  expect_identical(pixels(read_lan(out)), array(as.integer(vorn:::image_pixels(logo, "f")), c(77L, 101L, 3L)))
})
