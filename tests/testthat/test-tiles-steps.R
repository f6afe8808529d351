# The steps of the level conversions and of grey from colour: the in-memory
# result on every tile, natively where the chain can be, and a chain that
# changes the number of bands, up to its output.

sample_scene <- function() system.file("extdata", "scene.lan", package = "vorn")

# Level L onto (L + 0.5) / 255 give or take an ulp: the products by 255 of
# unit_to_levels() land on the halves that R rounds to even, and beside them.
to_ties <- function() step_stretch(c(-0.5, 254.5), c(0, 1), clip = "none")
ties <- function(x) contrast_stretch(x, c(-0.5, 254.5), c(0, 1), clip = "none")

# Grey rounded to whole levels by the conversions there and back.
rounded_grey <- function() list(step_grey(), step_levels_to_unit(), step_unit_to_levels())
round_grey <- function(x) unit_to_levels(levels_to_unit(rgb_to_grey(x)))

test_that("the level conversions give the in-memory bytes on every tile, natively and on the R path", {
  # The fixture must hold exact ties and values an ulp beside them.
  scene <- read_lan(sample_scene())
  halves <- ties(scene) * 255 - scene
  expect_true(any(halves == 0.5) && any(halves != 0.5))
  cases <- list(
    list(steps = list(to_ties(), step_unit_to_levels()), want = function(x) unit_to_levels(ties(x))),
    # Back and forth, a window step on values of 0..1 (in R's order of
    # samples), and an equalization of the range's bins, which a value on
    # the edge of two bins shows.
    list(steps = list(step_levels_to_unit(), step_unit_to_levels()), want = function(x) unit_to_levels(levels_to_unit(x))),
    list(steps = list(step_levels_to_unit(), step_mean(3), step_unit_to_levels(), step_median(3)),
         want = function(x) median_filter(unit_to_levels(mean_filter(levels_to_unit(x), 3)), 3)),
    list(steps = list(step_levels_to_unit(), step_equalize(range = c(0, 1)), step_unit_to_levels()),
         want = function(x) unit_to_levels(equalize_histogram(levels_to_unit(x), range = c(0, 1)))),
    list(steps = list(step_median(3), to_ties(), step_unit_to_levels(), step_equalize("below")),
         want = function(x) equalize_histogram(unit_to_levels(ties(median_filter(x, 3))), method = "below"))
  )
  out <- tempfile(fileext = ".lan")
  on.exit(options(vorn.native_tiles = NULL))
  for (input in c(sample_scene(), tile_scene(rows = 19, columns = 11, bands = 2, seed = 9))) {
    x <- read_lan(input)
    for (case in cases) {
      want <- as.double(case$want(x))
      for (native in c(TRUE, FALSE)) {
        # Natively with the fallback forbidden.
        options(vorn.native_tiles = if (native) "require" else FALSE)
        for (tile_rows in c(3, 40)) {
          process_raster(input, out, case$steps, tile_rows = tile_rows)
          expect_identical(as.double(read_lan(out)), want,
                           label = sprintf("%s, %s, %s, tiles of %d rows", basename(input),
                                           paste(vapply(case$steps, `[[`, "", "label"), collapse = " + "),
                                           if (native) "native" else "R path", tile_rows))
        }
      }
    }
  }
  # Values that are no whole level after levels_to_unit() are the output's to
  # refuse, as for any step.
  options(vorn.native_tiles = NULL)
  fresh <- tempfile(fileext = ".lan")
  expect_error(process_raster(sample_scene(), fresh, step_levels_to_unit(), tile_rows = 64),
               "tile of rows 1 to 64: `x` must hold whole numbers")
  expect_false(file.exists(fresh))
})

test_that("step_grey() makes one band of three, and the steps after it and the output have that band", {
  input <- tile_scene(rows = 23, columns = 13, bands = 4, seed = 3)
  x <- read_lan(input)
  # Two bands from three, for a global step after them that gathers per band.
  first_two <- step_custom(function(x) x[, , 1:2, drop = FALSE], name = "first two", bands = 2)
  cases <- list(
    list(steps = rounded_grey(), want = round_grey, bands = 1L),
    list(steps = list(step_median(3), step_grey(), step_mean(3), step_stretch(), step_unit_to_levels()),
         want = function(x) unit_to_levels(contrast_stretch(mean_filter(rgb_to_grey(median_filter(x, 3)), 3))), bands = 1L),
    list(steps = list(step_grey(), step_equalize(range = c(0, 255)), step_levels_to_unit(), step_unit_to_levels(), step_max(5)),
         want = function(x) max_filter(unit_to_levels(levels_to_unit(equalize_histogram(rgb_to_grey(x), range = c(0, 255)))), 5),
         bands = 1L),
    list(steps = list(step_min(3), first_two, step_equalize(), step_sobel()),
         want = function(x) sobel(equalize_histogram(min_filter(x)[, , 1:2])), bands = 2L)
  )
  out <- tempfile(fileext = ".lan")
  for (case in cases) {
    want <- case$want(x)
    bits <- if (all(want >= 0 & want <= 255)) 8 else 16
    for (tile_rows in c(1, 4, 23)) {
      process_raster(input, out, case$steps, tile_rows = tile_rows, bits = bits)
      got <- read_lan(out)
      expect_identical(as.double(got), as.double(want),
                       label = sprintf("%s, tiles of %d rows", paste(vapply(case$steps, `[[`, "", "label"), collapse = " + "), tile_rows))
    }
    expect_identical(lan_info(out), c(bands = case$bands, rows = 23L, columns = 13L))
    # The header is the input's but for the band count (and the pack type).
    expect_identical(attr(got, "lan_header")[-(7:10)], attr(x, "lan_header")[-(7:10)])
  }
  # The plan shows where the bands change, and why the chain is not native.
  expect_output(print(tile_plan(input, cases[[2]]$steps, tile_rows = 4)),
                paste0("step 1: median 3 x 3 \\(halo 1 rows\\)\n  step 2: grey \\(halo 0 rows, 4 bands to 1\\)\n",
                       ".*step 4: stretch from the scene's range \\(halo 0 rows, a pass of its own\\)\n",
                       ".*computed by the in-memory functions, since step 2 \\(grey\\) changes the number of bands, which native chains cannot"))
  expect_output(print(tile_plan(input, cases[[4]]$steps)), "step 2: first two \\(halo 0 rows, 4 bands to 2\\)")

  # A header without a signature holds the count in 32 bits.
  plain <- lan_fixture(3, 5, 4, as.vector(aperm(x[1:5, 1:4, 1:3], c(2, 3, 1))))
  process_raster(plain, out, rounded_grey(), tile_rows = 2)
  expect_identical(lan_info(out), c(bands = 1L, rows = 5L, columns = 4L))
  expect_identical(as.double(read_lan(out)), as.double(round_grey(read_lan(plain))))
})

test_that("step_grey() on a GeoTIFF read through terra, and to a GeoTIFF of one band", {
  skip_if_not_installed("terra")
  set.seed(4)
  x <- array(sample(0:254, 17 * 12 * 3, replace = TRUE), c(17, 12, 3))   # 255 is the NA flag of bytes
  r <- terra::rast(x, extent = terra::ext(500000, 500120, 4e6, 4e6 + 170), crs = "EPSG:32633")
  tif <- tempfile(fileext = ".tif")
  terra::writeRaster(r, tif, datatype = "INT1U")
  scene <- terra::as.array(terra::rast(tif))
  steps <- list(step_grey(), step_median(3), step_equalize(range = c(0, 255)), step_levels_to_unit(), step_unit_to_levels())
  want <- unit_to_levels(levels_to_unit(equalize_histogram(median_filter(rgb_to_grey(scene), 3), range = c(0, 255))))
  lan <- tempfile(fileext = ".lan")
  out <- tempfile(fileext = ".tif")
  for (tile_rows in c(2, 17)) {
    process_raster(tif, lan, steps, tile_rows = tile_rows)
    expect_identical(as.double(read_lan(lan)), as.double(want))
    process_raster(tif, out, steps, tile_rows = tile_rows)
    got <- terra::rast(out)
    expect_identical(terra::nlyr(got), 1)
    expect_identical(as.double(terra::as.array(got)), as.double(want))
  }
  expect_equal(as.vector(terra::ext(got)), as.vector(terra::ext(r)))
  expect_match(terra::crs(got), "32633")
  # The LAN input to a GeoTIFF of one band.
  input <- tile_scene(rows = 9, columns = 6, bands = 3)
  process_raster(input, out, rounded_grey(), tile_rows = 4)
  expect_identical(as.double(terra::as.array(terra::rast(out))), as.double(round_grey(read_lan(input))))
})

test_that("chains whose bands do not add up are refused before any tile", {
  folder <- tempfile("bands")
  dir.create(folder)
  out <- file.path(folder, "out.lan")
  one <- tile_scene(rows = 8, columns = 5, bands = 1)
  three <- tile_scene(rows = 8, columns = 5, bands = 3)
  on.exit(options(vorn.native_tiles = NULL))
  refused <- list(
    list(one, list(step_grey()), "step 1 (grey) needs at least 3 bands (red, green and blue), and the input has 1 band."),
    list(three, list(step_median(), step_grey(), step_max(), step_grey()),
         "step 4 (grey) needs at least 3 bands (red, green and blue), and step 3 gives 1 band."),
    list(tile_scene(rows = 8, columns = 5, bands = 2), list(step_custom(identity, name = "keep"), step_grey()),
         "step 2 (grey) needs at least 3 bands (red, green and blue), and step 1 gives 2 bands.")
  )
  for (case in refused) {
    expect_error(tile_plan(case[[1]], case[[2]]), paste0("tile_plan(): ", case[[3]]), fixed = TRUE)
    expect_error(process_raster(case[[1]], out, case[[2]]), paste0("process_raster(): ", case[[3]]), fixed = TRUE)
  }
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
  options(vorn.native_tiles = "require")
  expect_error(process_raster(three, out, list(step_grey(), step_unit_to_levels())),
               "cannot run natively: step 1 (grey) changes the number of bands, which native chains cannot.", fixed = TRUE)
  options(vorn.native_tiles = NULL)
  expect_output(print(tile_plan(three, list(step_median(), step_custom(identity, name = "same", bands = 3)))),
                "since step 2 \\(same\\) has no native form")
  # A step that gives other bands than it declares.
  wrong <- list(
    list(step_custom(identity, name = "liar", bands = 1),
         "tile of rows 1 to 4, step 1 (liar): the step must return a numeric array of 4 x 5 x 1 (the rows and columns it was given, and the 1 band it gives), not"),
    list(step_custom(function(x) x[, , 1], name = "first", bands = 2),
         "tile of rows 1 to 4, step 1 (first): the step must return a numeric array of 4 x 5 x 2 (the rows and columns it was given, and the 2 bands it gives), not")
  )
  for (case in wrong) {
    expect_error(process_raster(three, out, case[[1]], tile_rows = 4), case[[2]], fixed = TRUE)
  }
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
  for (bad in list(0, 1.5, NA, "1", c(1, 2), 32768)) {
    expect_error(step_custom(identity, bands = bad), "step_custom(): `bands` must be NULL or a whole number from 1 to 32767", fixed = TRUE)
  }
})
