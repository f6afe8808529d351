# Tiled processing: the bytes of the in-memory path, whatever the tile
# height, and nothing left behind when a job fails.

rounded <- step_custom(round, halo = 0, name = "round")

# x shifted down by k rows, the first k rows zero.
rbind_shift <- function(x, k) {
  d <- dim(x)
  out <- array(0, d)
  if (d[1] > k) out[(k + 1):d[1], , ] <- x[1:(d[1] - k), , , drop = FALSE]
  out
}


test_that("every step kind gives the in-memory result at every tile height", {
  input <- tile_scene()
  scene <- read_lan(input)
  cases <- list(
    list(steps = list(step_median(3)), want = function(x) median_filter(x, 3)),
    list(steps = list(step_median(7)), want = function(x) median_filter(x, 7)),
    list(steps = list(step_mean(), rounded), want = function(x) round(mean_filter(x))),
    list(steps = list(step_min()), want = min_filter),
    list(steps = list(step_max()), want = max_filter),
    list(steps = list(step_laplacian()), want = laplacian),
    list(steps = list(step_sobel("vertical")), want = function(x) sobel(x, "vertical")),
    list(steps = list(step_sobel("horizontal")), want = function(x) sobel(x, "horizontal")),
    list(steps = list(step_smooth5(), rounded), want = function(x) round(smooth5(x))),
    list(steps = list(step_equalize()), want = equalize_histogram),
    list(steps = list(step_equalize("below")), want = function(x) equalize_histogram(x, method = "below")),
    # Without `from`, the range of the whole scene, as contrast_stretch() takes it.
    list(steps = list(step_stretch(), step_custom(function(x) round(x * 255), 0)),
         want = function(x) round(contrast_stretch(x) * 255)),
    list(steps = list(step_stretch(c(50, 200), c(1, 0), clip = "unit"), step_custom(function(x) round(x * 100), 0)),
         want = function(x) round(contrast_stretch(x, c(50, 200), c(1, 0), clip = "unit") * 100)),
    list(steps = list(step_custom(function(x) x - 128, 0), step_clip(lower = TRUE)),
         want = function(x) clip_unit(x - 128, lower = TRUE)),
    # A custom step with rows around it: each row the sum of itself and the two above.
    list(steps = list(step_custom(function(x) x + rbind_shift(x, 1) + rbind_shift(x, 2), halo = 2)),
         want = function(x) x + rbind_shift(x, 1) + rbind_shift(x, 2)),
    # A chain with halos of 2, 1 and 3 and a global step in the middle.
    list(steps = list(step_median(5), step_max(), step_equalize(), step_median(7)),
         want = function(x) median_filter(equalize_histogram(max_filter(median_filter(x, 5))), 7))
  )
  out <- tempfile(fileext = ".lan")
  for (case in cases) {
    want <- case$want(scene)
    bits <- if (all(want >= 0 & want <= 255)) 8 else 16
    label <- case$steps[[1]]$label
    for (tile_rows in c(1, 2, 5, 23, 40)) {
      process_raster(input, out, case$steps, tile_rows = tile_rows, bits = bits)
      got <- read_lan(out)
      expect_identical(as.double(got), as.double(want), label = sprintf("%s, tiles of %d rows", label, tile_rows))
    }
    expect_identical(attr(got, "lan_header")[-(7:8)], attr(scene, "lan_header")[-(7:8)])
  }
})

test_that("chains of built-in steps give the same bytes natively and through the in-memory functions", {
  input <- tile_scene(rows = 29, columns = 19, bands = 2, seed = 11)
  scene <- read_lan(input)
  # A stretch by whole steps keeps whole levels for step_equalize().
  shift <- c(0, diff(range(scene)))
  cases <- list(
    # In the file's order: the order-free window statistics and pointwise steps.
    list(steps = list(step_median(3), step_equalize()), want = function(x) equalize_histogram(median_filter(x, 3))),
    list(steps = list(step_median(5, border = "reflect", rank = "upper")),
         want = function(x) median_filter(x, 5, border = "reflect", rank = "upper")),
    list(steps = list(step_min(5, centre = FALSE), step_max(border = "constant", value = 7)),
         want = function(x) max_filter(min_filter(x, 5, centre = FALSE), border = "constant", value = 7)),
    list(steps = list(step_median(3, border = "na", na.rm = TRUE, rank = "upper"), step_max(3, border = "na", na.rm = TRUE)),
         want = function(x) max_filter(median_filter(x, 3, border = "na", na.rm = TRUE, rank = "upper"), 3, border = "na", na.rm = TRUE)),
    list(steps = list(step_median(3, border = "frame", value = 1)), want = function(x) median_filter(x, border = "frame", value = 1)),
    list(steps = list(step_stretch(to = shift), step_equalize()),
         want = function(x) equalize_histogram(contrast_stretch(x, to = shift))),
    list(steps = list(step_stretch(c(40, 90), c(0, 100)), step_clip(), step_equalize("below"), step_median(3)),
         want = function(x) median_filter(equalize_histogram(clip_unit(contrast_stretch(x, c(40, 90), c(0, 100))), method = "below"))),
    # In R's order: sums over windows, whole for the Laplacian and Sobel's
    # operators, and clipped to 0..255 by a stretch onto itself.
    list(steps = list(step_laplacian(), step_stretch(c(0, 255), c(0, 255)), step_equalize()),
         want = function(x) equalize_histogram(contrast_stretch(laplacian(x), c(0, 255), c(0, 255)))),
    list(steps = list(step_sobel(border = "reflect"), step_stretch(c(0, 255), c(0, 255)), step_equalize("below"), step_min()),
         want = function(x) min_filter(equalize_histogram(contrast_stretch(sobel(x, border = "reflect"), c(0, 255), c(0, 255)),
                                                          method = "below"))),
    list(steps = list(step_laplacian(border = "constant", value = 3)), want = function(x) laplacian(x, border = "constant", value = 3)),
    list(steps = list(step_median(3), step_sobel("horizontal", border = "frame", value = 2)),
         want = function(x) sobel(median_filter(x), "horizontal", border = "frame", value = 2)),
    # Values of a range binned into 256 levels: a mean's, mapped back onto
    # whole levels by a range of 255 wide.
    list(steps = list(step_mean(3), step_equalize(range = c(0, 255))),
         want = function(x) equalize_histogram(mean_filter(x, 3), range = c(0, 255))),
    list(steps = list(step_median(3), step_equalize("below", range = c(0, 255))),
         want = function(x) equalize_histogram(median_filter(x, 3), range = c(0, 255), method = "below")),
    # The level conversions, pointwise in either order of samples.
    list(steps = list(step_levels_to_unit(), step_laplacian(), step_unit_to_levels()),
         want = function(x) unit_to_levels(laplacian(levels_to_unit(x)))),
    list(steps = list(step_levels_to_unit(), step_max(3), step_unit_to_levels(), step_equalize()),
         want = function(x) equalize_histogram(unit_to_levels(max_filter(levels_to_unit(x), 3))))
  )
  out <- tempfile(fileext = ".lan")
  on.exit(options(vorn.native_tiles = NULL))
  for (case in cases) {
    want <- as.double(case$want(scene))
    bits <- if (all(want >= 0 & want <= 255)) 8 else 16
    for (native in c(TRUE, FALSE)) {
      # Natively with the fallback forbidden, so that a native path that
      # stopped being taken fails here.
      options(vorn.native_tiles = if (native) "require" else FALSE)
      for (tile_rows in c(1, 2, 7, 29)) {
        process_raster(input, out, case$steps, tile_rows = tile_rows, bits = bits)
        expect_identical(as.double(read_lan(out)), want,
                         label = sprintf("%s, %s, tiles of %d rows", paste(vapply(case$steps, `[[`, "", "label"), collapse = " + "),
                                         if (native) "native" else "R path", tile_rows))
      }
    }
  }
  # Wide tiles go band by band in pieces of a few hundred columns, each
  # with the columns its steps read around it.
  options(vorn.native_tiles = "require")
  wide <- tile_scene(rows = 130, columns = 600, bands = 1, seed = 5)
  x <- read_lan(wide)
  pieces <- list(
    list(steps = list(step_median(7), step_max(5, centre = FALSE), step_equalize()),
         want = equalize_histogram(max_filter(median_filter(x, 7), 5, centre = FALSE))),
    list(steps = list(step_laplacian(), step_stretch(c(0, 255), c(0, 255)), step_equalize(), step_sobel(border = "reflect")),
         want = sobel(equalize_histogram(contrast_stretch(laplacian(x), c(0, 255), c(0, 255))), border = "reflect")),
    list(steps = list(step_sobel(), step_stretch(c(0, 255), c(0, 255)), step_equalize("below")),
         want = equalize_histogram(contrast_stretch(sobel(x), c(0, 255), c(0, 255)), method = "below")))
  for (case in pieces) {
    for (tile_rows in c(3, 128)) {
      process_raster(wide, out, case$steps, tile_rows = tile_rows, bits = 16)
      expect_identical(as.double(read_lan(out)), as.double(case$want), label = sprintf("%s, tiles of %d rows", case$steps[[1]]$label, tile_rows))
    }
  }

  # A value the output cannot hold is reported as the R path reports it,
  # with the fallback forbidden too.
  expect_error(process_raster(input, out, step_mean(), tile_rows = 4), "tile of rows 1 to 4: `x` must hold whole numbers")
  options(vorn.native_tiles = NULL)
  expect_error(process_raster(input, out, step_mean(), tile_rows = 4), "tile of rows 1 to 4: `x` must hold whole numbers")
})

test_that("options(vorn.native_tiles = \"require\") makes a job or a tile off the native path an error", {
  input <- tile_scene(rows = 12, columns = 7, bands = 1, seed = 2)
  out <- tempfile(fileext = ".lan")
  on.exit(options(vorn.native_tiles = NULL))
  # The plan shows the path a job takes, and why, before it runs.
  expect_output(print(tile_plan(input, list(step_median(), step_equalize()), tile_rows = 4)),
                "step 2: equalize \\(halo 0 rows, a pass of its own\\).*3 of 4 rows, computed natively, in the file's order.*passes over the input: 2")
  expect_output(print(tile_plan(input, list(step_median(), step_custom(identity)))),
                "computed by the in-memory functions, since step 2 \\(custom\\) has no native form")
  options(vorn.native_tiles = "require")
  expect_error(process_raster(input, out, list(step_median(), step_custom(identity))),
               "cannot run natively: step 2 \\(custom\\) has no native form")
  expect_false(file.exists(out))
  # A native routine that gives up on a tile the R path can do.
  native_tile <- vorn:::native_tile
  utils::assignInNamespace("native_tile", function(...) FALSE, "vorn")
  on.exit(utils::assignInNamespace("native_tile", native_tile, "vorn"), add = TRUE)
  expect_error(process_raster(input, out, step_median(), tile_rows = 4),
               "tile of rows 1 to 4: the native routine gave up on this tile")
  # Without it the R path takes the tile over, silently.
  options(vorn.native_tiles = NULL)
  process_raster(input, out, step_median(), tile_rows = 4)
  expect_identical(as.double(read_lan(out)), as.double(median_filter(read_lan(input))))
  utils::assignInNamespace("native_tile", native_tile, "vorn")
  options(vorn.native_tiles = "sometimes")
  expect_error(process_raster(input, out, step_median()), "must be NULL, TRUE, FALSE or \"require\", not")
})

test_that("a step is its in-memory function's own description, and refuses what the function refuses", {
  # Each resolver takes its function's arguments with the same defaults, so
  # that a step made with the same arguments is the same operation.
  pairs <- list(median_filter = "median_operation", mean_filter = "mean_operation", min_filter = "min_operation",
                max_filter = "max_operation", laplacian = "laplacian_operation", sobel = "sobel_operation",
                smooth5 = "smooth5_operation", contrast_stretch = "stretch_operation", clip_unit = "clip_operation",
                unit_to_levels = "unit_to_levels_operation", levels_to_unit = "levels_to_unit_operation")
  for (f in names(pairs)) {
    resolver <- formals(getFromNamespace(pairs[[f]], "vorn"))
    expect_identical(resolver[setdiff(names(resolver), "fn")], formals(getExportedValue("vorn", f))[-1], label = pairs[[f]])
  }
  expect_identical(formals(vorn:::equalize_operation)[c("range", "method")], formals(equalize_histogram)[c("range", "method")])
  step <- step_median(5, border = "reflect", rank = "upper")
  expect_identical(unclass(step$op), unclass(vorn:::median_operation(5, "reflect", rank = "upper")))
  expect_identical(c(step$halo, step_smooth5()$halo, step_sobel()$halo, step_clip()$halo), c(2L, 2L, 1L, 0L))
  expect_identical(c(step_equalize()$op$gather, step_stretch()$op$gather, step_stretch(c(0, 1))$op$gather),
                   c("counts", "range", "none"))
  # What the output's type is chosen by: whole levels 0..255 from the
  # conversion to levels, whatever its input; nothing known of the others.
  range_of <- function(...) vorn:::chain_range(list(...), c(-3, 1e6))
  expect_identical(range_of(step_unit_to_levels()), c(0, 255))
  expect_identical(range_of(step_median(3), step_unit_to_levels(), step_max(3)), c(0, 255))
  expect_null(range_of(step_levels_to_unit()))
  expect_null(range_of(step_grey()))
  expect_null(range_of(step_unit_to_levels(), step_mean(3)))
  cases <- list(
    list(quote(step_median(3, border = "wrap")), 'step_median(): `border` must be "replicate"'),
    list(quote(step_mean(3, na.rm = NA)), "step_mean(): `na.rm` must be TRUE or FALSE, not NA."),
    list(quote(step_sobel("diagonal")), 'step_sobel(): `direction` must be "vertical" or "horizontal", not "diagonal".'),
    list(quote(step_max(3, rank = "upper")), "unused argument"),
    list(quote(step_clip(NA)), "step_clip(): `lower` must be TRUE or FALSE, not NA.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  expect_output(print(step$op), "<vorn operation> stat: stat = median_upper, size = 5")
})

test_that("step_stretch() gives contrast_stretch()'s result with the same arguments, on both paths", {
  # The values of the report, and a scene of random levels.
  five <- tempfile(fileext = ".lan")
  write_lan(matrix(c(10, 20, 125, 230, 240), 1), five)
  input <- tile_scene(rows = 13, columns = 9, bands = 2, seed = 3)
  out <- tempfile(fileext = ".lan")
  on.exit(options(vorn.native_tiles = NULL))
  # Ratios of 2 and 1/2 of whole steps, so that results are whole.
  cases <- list(
    list(from = c(20, 230), to = c(0, 420)),
    list(from = c(20, 230), to = c(420, 0)),
    list(from = c(230, 20), to = c(0, 420), clip = "none"),
    list(from = c(20, 230), to = c(-20, 400), clip = "none"),
    list(from = c(20, 230), to = c(0, 420), clip = "unit"),
    list(from = c(10, 266), to = c(0, 512)),
    list(from = NULL, to = c(0, 1)),
    list(from = NULL, to = c(255, 0), clip = "none")
  )
  for (path in c(five, input)) {
    scene <- read_lan(path)
    for (case in cases) {
      clip <- if (is.null(case$clip)) "output" else case$clip
      want <- contrast_stretch(scene, case$from, case$to, clip = clip)
      # A stretch from the scene's range lands on whole levels only at its ends.
      if (is.null(case$from)) want <- round(want)
      steps <- list(step_stretch(case$from, case$to, clip = if (is.null(case$clip)) "output" else case$clip))
      if (is.null(case$from)) steps <- c(steps, list(step_custom(round)))
      for (native in c(TRUE, FALSE)) {
        options(vorn.native_tiles = native)
        process_raster(path, out, steps, tile_rows = 4, bits = 16)
        expect_identical(as.double(read_lan(out)), as.double(want),
                         label = sprintf("%s, from %s to %s, clip %s, %s", basename(path), toString(case$from),
                                         toString(case$to), clip, if (native) "native" else "R path"))
      }
    }
  }
  options(vorn.native_tiles = NULL)
  process_raster(five, out, step_stretch(from = c(20, 230), to = c(0, 420)), bits = 16)
  expect_identical(as.double(read_lan(out)), c(0, 0, 210, 420, 420))
  expect_error(step_stretch(clip = "unit1"),
               'step_stretch(): `clip` must be "output", "none" or "unit", not "unit1".', fixed = TRUE)
  expect_error(step_sobel("diagonal"),
               'step_sobel(): `direction` must be "vertical" or "horizontal", not "diagonal".', fixed = TRUE)
  expect_error(step_equalize("opencv"), 'step_equalize(): `method` must be "cdf" or "below", not "opencv".',
               fixed = TRUE)
})

test_that("step_equalize() refuses what equalize_histogram() refuses, and keeps NA as it does", {
  input <- tile_scene(rows = 11, columns = 7, bands = 2, seed = 4)
  scene <- read_lan(input)
  out <- tempfile(fileext = ".lan")
  on.exit(options(vorn.native_tiles = NULL))
  third <- function(x) x / 3
  expect_error(equalize_histogram(third(scene)), "some of its values are not whole")
  failures <- list(
    list(steps = list(step_custom(third), step_equalize()), native = FALSE),
    list(steps = list(step_mean(3), step_equalize()), native = TRUE),
    list(steps = list(step_mean(3), step_equalize("below")), native = FALSE)
  )
  for (case in failures) {
    options(vorn.native_tiles = case$native)
    expect_error(process_raster(input, out, case$steps, tile_rows = 4),
                 "^process_raster\\(\\): tile of rows 1 to 4, step 2 \\(equalize( \\(below\\))?\\): equalize_histogram\\(\\): `img` must hold whole grey levels 0..255 unless their `range` is given, and some of its values are not whole \\(the values of band 1 range from [0-9.]+ to [0-9.]+\\): give their `range`.*or round\\(\\) them\\.$")
    expect_false(file.exists(out))
  }
  # With a range, values outside it are refused as equalize_histogram() refuses them.
  expect_error(equalize_histogram(scene, range = c(0, 100)), "has values outside `range` = c(0, 100)", fixed = TRUE)
  for (native in c(TRUE, FALSE)) {
    options(vorn.native_tiles = native)
    expect_error(process_raster(input, out, step_equalize(range = c(0, 100)), tile_rows = 4),
                 "^process_raster\\(\\): tile of rows 1 to 4, step 1 \\(equalize over c\\(0, 100\\)\\): equalize_histogram\\(\\): `img` has values outside `range` = c\\(0, 100\\); the values of band 1 range from [0-9]+ to [0-9]+\\.$")
    expect_false(file.exists(out))
  }
  expect_error(step_equalize(range = c(5, 1)), "step_equalize(): `range` must be increasing, not c(5, 1).", fixed = TRUE)
  options(vorn.native_tiles = NULL)
  # NA stays where it is and the histogram counts only the values present.
  gaps <- function(x) replace(x, x > 200, NA)
  filled <- function(x) replace(x, is.na(x), 0)
  for (method in c("cdf", "below")) {
    process_raster(input, out, list(step_custom(gaps), step_equalize(method), step_custom(filled)), tile_rows = 3)
    expect_identical(as.double(read_lan(out)), as.double(filled(equalize_histogram(gaps(scene), method = method))))
  }
})

test_that("16-bit and 4-bit inputs are read by rows as read_lan() reads them", {
  input16 <- tile_scene(bits = 16)
  write_lan(read_lan(input16) * 100L - 9000L, input16)
  out <- tempfile(fileext = ".lan")
  process_raster(input16, out, step_median(3), tile_rows = 4)
  expect_identical(as.double(read_lan(out)), as.double(median_filter(read_lan(input16))))
  expect_identical(lan_info(out), lan_info(input16))

  set.seed(3)
  x <- array(sample(0:15, 9 * 5 * 2, replace = TRUE), c(9, 5, 2))
  d <- dim(x)
  lines <- unlist(lapply(seq_len(d[1]), function(r) unlist(lapply(seq_len(d[3]), function(b) {
    v <- c(x[r, , b], if (d[2] %% 2L) 0L)
    as.raw(v[c(TRUE, FALSE)] * 16L + v[c(FALSE, TRUE)])
  }))))
  header <- lan_header_bytes(d[3], d[1], d[2])
  header[1:6] <- charToRaw("HEAD74")
  header[7] <- as.raw(1)
  input4 <- lan_fixture(header = header, data = as.integer(lines))
  process_raster(input4, out, step_max(), tile_rows = 2)
  expect_identical(as.double(read_lan(out)), as.double(max_filter(read_lan(input4))))
})

test_that("a GeoTIFF is read through terra and written with its map", {
  skip_if_not_installed("terra")
  x <- pmin(random_scene(19, 11, 2, seed = 5), 254L)   # 255 is the NA flag of bytes
  r <- terra::rast(x, extent = terra::ext(500000, 500110, 4e6, 4e6 + 190), crs = "EPSG:32633")
  tif <- tempfile(fileext = ".tif")
  terra::writeRaster(r, tif, datatype = "INT1U")
  out <- tempfile(fileext = ".lan")
  process_raster(tif, out, list(step_median(3), step_equalize()), tile_rows = 3)
  got <- read_lan(out)
  expect_identical(as.double(got), as.double(equalize_histogram(median_filter(terra::as.array(terra::rast(tif))))))
  expect_equal(attr(got, "map_info")$origin, c(x = 500000, y = 4e6 + 190))
  expect_equal(attr(got, "map_info")$pixel_size, c(x = 10, y = 10))
  expect_match(attr(got, "map_info")$crs, "32633")
  expect_error(process_raster(tempfile(), out, step_median()), "`input` does not exist")
})

test_that("a failing step stops the job, names the tile and leaves no output", {
  input <- tile_scene()
  folder <- tempfile("tiles")
  dir.create(folder)
  out <- file.path(folder, "out.lan")
  fails_late <- step_custom(function(x) {
    if (any(x > 250)) stop("bright pixel") else x
  }, name = "picky")
  expect_error(process_raster(input, out, list(step_max(), fails_late), tile_rows = 4),
               "tile of rows [0-9]+ to [0-9]+, step 2 \\(picky\\): bright pixel")
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())

  # An existing output stays as it was, whatever went wrong.
  writeBin(as.raw(1:3), out)
  failures <- list(
    list(steps = list(step_mean()), error = "tile of rows 1 to 4: `x` must hold whole numbers"),
    list(steps = list(step_custom(function(x) x[-1, , , drop = FALSE])), error = "must return a numeric array of the dimensions"),
    list(steps = list(step_custom(function(x) x + 1000)), error = "values from 0 to 255 for 8-bit samples"),
    list(steps = list(step_custom(function(x) x - 300), step_equalize()),
         error = "tile of rows 1 to 4, step 2 \\(equalize\\): equalize_histogram\\(\\): `img` must hold whole grey levels 0..255 unless their `range` is given"),
    list(steps = list(step_custom(function(x) x * 0), step_stretch()), error = "the scene holds the one value 0: give `from`")
  )
  for (case in failures) {
    expect_error(process_raster(input, out, case$steps, tile_rows = 4), case$error)
    expect_identical(readBin(out, "raw", 10), as.raw(1:3))
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), "out.lan")
  }
  # The collection margin held for the job goes with it, whatever its end.
  expect_null(vorn:::tile_reserve$bytes)

  # A full disk, at the making of the output and at a later tile.
  for (at in c(1, 4)) {
    lan_fault("fail_write_at", at)
    expect_error(process_raster(input, out, step_median(), tile_rows = 4), "No space left on device")
    lan_fault("fail_write_at", 0)
    expect_identical(readBin(out, "raw", 10), as.raw(1:3))
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), "out.lan")
  }
})

test_that("bad jobs are refused before anything is written", {
  input <- tile_scene()
  out <- tempfile(fileext = ".lan")
  expect_error(process_raster(input, input, step_median()), "`output` is `input`")
  expect_error(process_raster(input, file.path(dirname(input), ".", basename(input)), step_median()),
               "`output` is `input`")
  expect_error(process_raster(input, out, lowpass), "lowpass\\(\\) needs the whole image at once .* in memory")
  expect_error(step_custom(fft_filter), "fft_filter\\(\\) needs the whole image at once")
  # Every function of whole images, as a step's function or listed as a step
  # itself, is refused by name (bandstop() and notch() once went through,
  # each tile filtered as an image of its own).
  for (name in c("lowpass", "highpass", "bandpass", "bandstop", "notch", "fft_filter", "centred_spectrum",
                 "remove_dc", "quality_index")) {
    f <- getExportedValue("vorn", name)
    expect_error(step_custom(f, halo = 3), sprintf("step_custom(): %s() ", name), fixed = TRUE)
    expect_error(process_raster(input, out, list(step_median(), f)),
                 sprintf("process_raster\\(\\): %s\\(\\) .* cannot run tile by tile; read the scene with read_lan\\(\\) and call %s\\(\\) in memory", name, name))
  }
  expect_error(step_custom(quality_index), "quality_index() compares two whole images and gives a number", fixed = TRUE)
  expect_error(process_raster(input, out, function(x) x), "step_custom\\(fn, halo\\)")
  expect_error(process_raster(input, out, list()), "`steps` must be a step")
  expect_error(process_raster(input, out, step_median(), tile_rows = 0), "`tile_rows` must be")
  expect_error(process_raster(input, out, step_median(), bits = 12), "`bits` must be")
  expect_error(step_median(4), "odd whole number")
  expect_error(step_custom(identity, halo = -1), "`halo` must be")
  expect_false(file.exists(out))
})

test_that("a read-only input is processed and left as it was", {
  input <- tile_scene()
  before <- file_bytes(input)
  Sys.chmod(input, "0444")
  out <- tempfile(fileext = ".lan")
  process_raster(input, out, step_median(3), tile_rows = 3)
  expect_identical(file_bytes(input), before)
  expect_identical(as.double(read_lan(out)), as.double(median_filter(read_lan(input))))
})

test_that("a cluster of two local workers writes the bytes of a sequential run", {
  skip_if_not_installed("parallelly")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  input <- tile_scene(rows = 41, columns = 13, bands = 2)
  steps <- list(step_median(3), step_equalize(), step_sobel())
  sequential <- tempfile(fileext = ".lan")
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  process_raster(input, sequential, steps, tile_rows = 3, bits = 16)

  cl <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan("cluster", workers = cl)
  pids <- unlist(future.apply::future_lapply(1:4, function(i) Sys.getpid()))
  expect_false(Sys.getpid() %in% pids)
  clustered <- tempfile(fileext = ".lan")
  process_raster(input, clustered, steps, tile_rows = 3, bits = 16)
  expect_identical(file_bytes(clustered), file_bytes(sequential))
  # A chain with an R function runs on R's heap: workers keep their
  # collection reserve for the next job; the main session does not.
  with_r <- c(steps, list(step_custom(function(x) -x, name = "negate")))
  process_raster(input, sequential, with_r, tile_rows = 3, bits = 16)
  process_raster(input, clustered, with_r, tile_rows = 3, bits = 16)
  expect_identical(file_bytes(clustered), file_bytes(sequential))
  held <- unlist(future.apply::future_lapply(1:2, function(i) length(vorn:::tile_reserve$bytes), future.scheduling = 1))
  expect_true(all(held >= 2^28))
  expect_null(vorn:::tile_reserve$bytes)

  # A worker's error reaches the caller with its tile, and no output is left.
  failed <- tempfile(fileext = ".lan")
  expect_error(process_raster(input, failed, step_custom(function(x) stop("no")), tile_rows = 20),
               "tile of rows 1 to 20, step 1 \\(custom\\): no")
  expect_false(file.exists(failed))

  # A worker that dies is reported at once, not waited for.
  future::plan("multisession", workers = 2L)
  main <- Sys.getpid()
  dies <- step_custom(function(x) {
    if (Sys.getpid() != main) tools::pskill(Sys.getpid())
    x
  }, name = "dies")
  expect_error(process_raster(input, failed, dies), "a worker failed, and the job stopped")
  expect_false(file.exists(failed))
})

test_that("a GeoTIFF output holds the bytes of the LAN output, 255 and -32768 included", {
  skip_if_not_installed("terra")
  input <- tile_scene(rows = 21, columns = 9, bands = 2)
  folder <- tempfile("gdal")
  dir.create(folder)
  tif <- file.path(folder, "out.tif")
  lan <- tempfile(fileext = ".lan")
  # Level 255 in the output, so that a byte set aside as missing would show.
  steps <- list(step_median(3), step_custom(function(x) pmin(2 * x, 255), name = "brighten"))
  for (tile_rows in c(2, 21)) {
    process_raster(input, tif, steps, tile_rows = tile_rows)
    process_raster(input, lan, steps, tile_rows = tile_rows)
    got <- terra::rast(tif)
    expect_identical(as.double(terra::as.array(got)), as.double(read_lan(lan)))
    expect_true(all(terra::datatype(got) == "INT1U"))
  }
  expect_true(any(read_lan(lan) == 255))
  expect_equal(as.vector(terra::ext(got)), as.vector(terra::ext(as_spatraster(read_lan(lan)))))

  # 16-bit samples as signed words, from a GeoTIFF with a CRS.
  x <- array(c(-32768L, 32767L, round(seq(-30000, 30000, length.out = 19 * 11 * 2 - 2))), c(19, 11, 2))
  r <- terra::rast(x, extent = terra::ext(500000, 500110, 4e6, 4e6 + 190), crs = "EPSG:32633")
  src <- tempfile(fileext = ".tif")
  terra::writeRaster(r, src, datatype = "INT2S", NAflag = NA)
  process_raster(src, tif, step_max(), tile_rows = 4)
  got <- terra::rast(tif)
  expect_identical(as.double(terra::as.array(got)), as.double(max_filter(x)))
  expect_true(all(terra::datatype(got) == "INT2S"))
  expect_match(terra::crs(got), "32633")
  expect_equal(as.vector(terra::ext(got)), as.vector(terra::ext(r)))

  # A failing job, or a format terra does not know, leaves the old file alone.
  before <- file_bytes(tif)
  expect_error(process_raster(input, tif, step_custom(function(x) stop("no")), tile_rows = 4), "no")
  expect_error(process_raster(input, file.path(folder, "out.nosuchformat"), step_median()),
               "a raster format that terra writes")
  expect_identical(file_bytes(tif), before)
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c("out.tif", if (file.exists(paste0(tif, ".aux.xml"))) "out.tif.aux.xml"))
})

test_that("by_band() gives the whole-stack result through a plan of two workers", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  scene <- read_lan(tile_scene(rows = 30, columns = 20, bands = 3))
  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  pids <- by_band(scene, function(band) Sys.getpid())
  expect_length(unique(pids), 2L)
  expect_false(Sys.getpid() %in% pids)
  expect_identical(by_band(scene, median_filter, size = 5), median_filter(scene, size = 5))
  expect_identical(by_band(scene, equalize_histogram), equalize_histogram(scene))
  expect_identical(by_band(scene[, , 1], sobel, "horizontal"), sobel(scene[, , 1], "horizontal"))
  expect_identical(by_band(scene, function(band) max(band)), apply(scene, 3, max))
  expect_error(by_band(scene, function(band) stop("band trouble")), "band trouble")
  expect_error(by_band(1:3, median_filter), "`img` must be a numeric matrix or \\[row, column, band\\] array")
  expect_error(by_band(scene, "median_filter"), "`fn` must be a function")
})
