# The CRS sidecar, `<file>.aux.xml`, always describes the LAN file beside it:
# written under a temporary name and renamed into place together with the
# file, so that a failure changes neither.

map_with <- function(crs) list(origin = c(0, 2), pixel_size = c(1, 1), crs = crs)

# A folder holding `scene.lan` and its sidecar, written by write_lan().
scene_with_sidecar <- function() {
  dir <- tempfile()
  dir.create(dir)
  out <- file.path(dir, "scene.lan")
  write_lan(matrix(1:4, 2), out, map_info = map_with("EPSG:4326"))
  list(dir = dir, out = out, aux = paste0(out, ".aux.xml"),
       lan = file_bytes(out), sidecar = file_bytes(paste0(out, ".aux.xml")))
}

expect_unchanged <- function(s) {
  expect_identical(file_bytes(s$out), s$lan)
  expect_identical(file_bytes(s$aux), s$sidecar)
  expect_setequal(list.files(s$dir, all.files = TRUE, no.. = TRUE), c("scene.lan", "scene.lan.aux.xml"))
}

test_that("write_lan() writes the CRS beside the file, and removes a stale one", {
  s <- scene_with_sidecar()
  on.exit(unlink(s$dir, recursive = TRUE))
  expect_match(readLines(s$aux)[2], "EPSG:4326", fixed = TRUE)
  expect_identical(attr(read_lan(s$out), "map_info")$crs, "EPSG:4326")
  write_lan(matrix(5:8, 2), s$out, map_info = map_with("EPSG:32633"))
  expect_match(readLines(s$aux)[2], "EPSG:32633", fixed = TRUE)
  write_lan(matrix(5:8, 2), s$out)
  expect_false(file.exists(s$aux))
  expect_identical(list.files(s$dir, all.files = TRUE, no.. = TRUE), "scene.lan")
})

test_that("a sidecar that cannot be written leaves the file and its sidecar as they were", {
  s <- scene_with_sidecar()
  on.exit(unlink(s$dir, recursive = TRUE))
  # A folder where the sidecar would go: refused before anything is written.
  blocked <- file.path(s$dir, "blocked.lan")
  write_lan(matrix(1:4, 2), blocked)
  before <- file_bytes(blocked)
  dir.create(paste0(blocked, ".aux.xml"))
  writeLines("x", file.path(paste0(blocked, ".aux.xml"), "inside"))
  expect_error(write_lan(matrix(5:8, 2), blocked, map_info = map_with("EPSG:4326")),
               "the sidecar of `file` would be '.*blocked.lan.aux.xml', which is a folder")
  expect_identical(file_bytes(blocked), before)
  unlink(c(blocked, paste0(blocked, ".aux.xml")), recursive = TRUE)

  # Each rename failing in turn: the sidecar's, then the file's. The old
  # sidecar is put back, and no temporary file is left.
  real_rename <- vorn:::rename_file
  for (fails in c("\\.aux\\.xml$", "scene\\.lan$")) {
    failed <- FALSE
    once <- function(from, to) {
      if (!failed && grepl(fails, to) && !grepl("\\.old\\.", from)) {
        failed <<- TRUE
        return(FALSE)
      }
      real_rename(from, to)
    }
    # Without a CRS no sidecar is renamed in (the old one is put aside and
    # removed), so only the file's rename can fail.
    maps <- if (fails == "scene\\.lan$") list(map_with("EPSG:32633"), NULL) else list(map_with("EPSG:32633"))
    for (map in maps) {
      failed <- FALSE
      with_replaced("rename_file", once, {
        expect_error(write_lan(matrix(5:8, 2), s$out, map_info = map),
                     "`file` and its sidecar are left as they were", label = fails)
      })
      expect_true(failed, label = fails)
      expect_unchanged(s)
    }
  }
})

test_that("a map that a LAN header cannot hold is refused", {
  out <- tempfile(fileext = ".lan")
  cases <- list(
    list(map = list(origin = c(1e40, 0), pixel_size = c(1, 1)), msg = "32-bit floats hold at most about 3.4e38"),
    list(map = list(origin = c(0, -1e39), pixel_size = c(1, 1)), msg = "32-bit floats"),
    list(map = list(origin = c(0, 0), pixel_size = c(1, 5e38)), msg = "32-bit floats"),
    # Each within range, but the centre of the upper-left pixel is not.
    list(map = list(origin = c(3.4e38, 0), pixel_size = c(1e38, 1)), msg = "centre \\(3.9e\\+38, -0.5\\)"),
    list(map = list(origin = c(0, 0), pixel_size = c(0, 1)), msg = "`map_info\\$pixel_size` must be two positive numbers"),
    list(map = list(origin = c(0, 0), pixel_size = c(1, -30)), msg = "must be two positive numbers .*not 1, -30"))
  for (case in cases) {
    expect_error(write_lan(matrix(1L), out, map_info = case$map), case$msg, label = toString(case$map))
    expect_false(file.exists(out))
  }
  # The largest finite float32 values still go through.
  write_lan(matrix(1L), out, map_info = list(origin = c(-3e38, 3e38), pixel_size = c(1, 1)))
  expect_identical(unname(attr(read_lan(out), "map_info")$pixel_size), c(1, 1))
  unlink(out)
})
