# The registered routines behind the LAN functions, called through `:::` as
# process_raster() calls them: their checks hold for any argument values.

test_that("the row routines check their ranges without overflowing", {
  f <- lan_fixture(1, 3, 2, 1:6)
  big <- .Machine$integer.max
  x <- matrix(1L, 3, 2)
  cases <- list(
    list(first = big, skip = 0L, n = 1L, read = "rows 2147483648 to 2147483648 are not all in the file's 3 rows",
         write = "1 rows of 2 columns and 1 bands from row 2147483648 do not fit the file's 3 rows"),
    list(first = 1L, skip = 0L, n = big, read = "rows 2 to 2147483648 are not all in the file's 3 rows",
         write = "rows 1 to 2147483647 are not all in `x`'s 3 rows."),
    list(first = big, skip = big, n = big, read = "rows 2147483648 to 4294967294 are not all",
         write = "rows 2147483648 to 4294967294 are not all in `x`'s 3 rows."),
    list(first = -1L, skip = 0L, n = 1L, read = "rows 0 to 0 are not all",
         write = "1 rows of 2 columns and 1 bands from row 0 do not fit"))
  for (case in cases) {
    expect_error(.Call(vorn:::C_vorn_lan_read_rows, f, case$first, case$n), case$read, fixed = TRUE,
                 label = toString(case[1:3]))
    expect_error(.Call(vorn:::C_vorn_lan_write_rows, f, case$first, x, case$skip, case$n), case$write,
                 fixed = TRUE, label = toString(case[1:3]))
  }
  expect_identical(file_bytes(f), c(lan_header_bytes(1, 3, 2), as.raw(1:6)))
})

test_that("the write routine refuses a header whose counts are not those of `x`", {
  out <- tempfile(fileext = ".lan")
  own <- function(bands, rows, columns) vorn:::lan_header(bands, rows, columns, NULL)
  cases <- list(
    list(header = own(7, 256, 256), msg = "announces 256 rows, 256 columns and 7 bands"),
    list(header = own(1, 2, 1), msg = "announces 2 rows, 1 columns and 1 bands"),
    # A header without a signature holds int32 counts.
    list(header = lan_header_bytes(1, 1, 3), msg = "announces 1 rows, 3 columns and 1 bands"))
  for (case in cases) {
    expect_error(.Call(vorn:::C_vorn_write_lan, matrix(1L), out, case$header, 0L),
                 paste("write_lan(): `x` has 1 rows, 1 columns and 1 bands, but the header", case$msg),
                 fixed = TRUE)
    expect_false(file.exists(out))
  }
  # A header that fits is written, and the file is left for write_lan() to
  # put in place with its sidecar.
  names <- .Call(vorn:::C_vorn_write_lan, matrix(9L), out, own(1, 1, 1), 0L)
  on.exit(unlink(c(names, out)))
  expect_identical(names[2], out)
  expect_false(file.exists(out))
  expect_identical(file.size(names[1]), 129)
})
