# SpatRasters and magick images through the conversion pair, against the
# matrix path; the grey and range helpers.

test_that("a SpatRaster goes through every filter and comes back with its geometry", {
  skip_if_not_installed("terra")
  filters <- list(median = function(x) median_filter(x, 3), mean = function(x) mean_filter(x, 5),
                  min = min_filter, max = function(x) max_filter(x, na.rm = TRUE),
                  laplacian = laplacian, sobel = function(x) sobel(x, "horizontal"), smooth5 = smooth5)
  for (name in c("elev.tif", "logo.tif")) {
    r <- terra::rast(system.file("ex", name, package = "terra"))
    m <- terra::as.array(r)
    if (dim(m)[3] == 1L) m <- matrix(m, dim(m)[1], dim(m)[2])
    for (f in names(filters)) {
      label <- paste(name, f)
      out <- filters[[f]](r)
      expect_s4_class(out, "SpatRaster")
      expect_identical(as.vector(terra::ext(out)), as.vector(terra::ext(r)), label = label)
      expect_identical(terra::crs(out), terra::crs(r), label = label)
      expect_identical(names(out), names(r), label = label)
      back <- terra::as.array(out)
      # Values, NA cells included, as the matrix path gives them.
      expect_identical(back, array(filters[[f]](m), dim(back)), label = label)
    }
  }
  # A two-image function takes two rasters; a number comes back as it is.
  r <- terra::rast(system.file("ex", "logo.tif", package = "terra"))[[1]]
  m <- matrix(terra::as.array(r), nrow(r))
  expect_identical(quality_index(r, r + 1), quality_index(m, m + 1))
})

test_that("a magick image goes through a function and keeps its geometry and colour space", {
  skip_if_not_installed("magick")
  logo <- magick::image_read(system.file("ex", "logo.tif", package = "terra"))
  grey <- magick::image_convert(logo, colorspace = "gray")
  for (img in list(logo, grey)) {
    pixels <- vorn:::image_pixels(img, "test")
    out <- median_filter(img, 3)
    expect_s3_class(out, "magick-image")
    info <- magick::image_info(out)
    expect_identical(c(info$width, info$height), c(magick::image_info(img)$width, magick::image_info(img)$height))
    expect_identical(vorn:::magick_is_grey(out), vorn:::magick_is_grey(img))
    expect_identical(vorn:::image_pixels(out, "test"), median_filter(pixels, 3))
  }
  expect_length(dim(vorn:::image_pixels(logo, "test")), 3L)
  expect_true(is.matrix(vorn:::image_pixels(grey, "test")))
  expect_error(vorn:::image_pixels(c(grey, grey), "f"), "f\\(\\): `img` is a magick image of 2 frames")
})

test_that("a scene's map makes a SpatRaster that GDAL and terra agree on, and write_lan takes one", {
  skip_if_not_installed("terra")
  skip_if(Sys.which("gdal_translate") == "", "gdal_translate is not installed (Debian: gdal-bin)")
  elev <- system.file("ex", "elev.tif", package = "terra")
  lan <- tempfile(fileext = ".lan")
  system2("gdal_translate", c("-q", "-of", "LAN", "-ot", "Int16", shQuote(elev), shQuote(lan)))
  via_terra <- terra::rast(lan)
  scene <- read_lan(lan)
  # GDAL keeps elev's NoData (-32768) beside the file, and terra reads it as NA.
  scene[scene == -32768L] <- NA
  r <- as_spatraster(scene)
  expect_equal(as.vector(terra::ext(r)), as.vector(terra::ext(via_terra)))
  expect_identical(terra::crs(r), terra::crs(via_terra))
  expect_identical(terra::as.array(r), terra::as.array(via_terra))
  # And back: a SpatRaster written keeps its extent and CRS.
  out <- tempfile(fileext = ".lan")
  write_lan(terra::ifel(is.na(r), -32768, r), out)
  again <- terra::rast(out)
  expect_equal(as.vector(terra::ext(again)), as.vector(terra::ext(r)))
  expect_identical(terra::crs(again), terra::crs(r))
  expect_identical(scene_map(again)$pixel_size, scene_map(r)$pixel_size)
  # Without a map: terra's plain grid.
  expect_equal(as.vector(terra::ext(as_spatraster(matrix(1, 3, 4)))), c(xmin = 0, xmax = 4, ymin = 0, ymax = 3))
})

test_that("grey from colour and levels between 0..1 and 0..255", {
  rgb <- array(c(255, 0, 10, 0, 255, 20, 0, 0, 30), c(1, 3, 3))
  expect_equal(rgb_to_grey(rgb), matrix(c(0.2126 * 255, 0.7152 * 255, 0.2126 * 10 + 0.7152 * 20 + 0.0722 * 30), 1))
  expect_identical(unit_to_levels(c(-1, 0, 0.5, 1, 2, NA)), c(0, 0, 128, 255, 255, NA))
  expect_identical(levels_to_unit(matrix(c(0L, 255L), 1)), matrix(c(0, 1), 1))
  expect_error(rgb_to_grey(matrix(1, 2, 2)), "red, green and blue")
  expect_error(unit_to_levels("a"), "numeric")
})

test_that("the level conversions are R's rounding of the clamped values and R's division, to the bit", {
  # The conversions as R evaluates them, which the native map must match:
  # halves to even, -0 kept, NA apart from NaN, every attribute kept.
  in_r <- list(to_levels = function(x) { x[] <- round(pmin(pmax(as.double(x), 0), 1) * 255); x },
               to_unit = function(x) { x[] <- as.double(x) / 255; x })
  ties <- (0:255 + 0.5) / 255
  # NaNs of other bits: NA negative and quiet, a payload of NA's low word
  # with more above it, other payloads of either sign.
  nans <- readBin(as.raw(c(0xa2, 0x07, 0, 0, 0, 0, 0xf8, 0xff, 0xa2, 0x07, 0, 0, 1, 0, 0xf0, 0x7f,
                           1, 0, 0, 0, 0, 0, 0xf8, 0x7f, 1, 0, 0, 0, 0, 0, 0xf0, 0xff)), "double", 4L, endian = "little")
  set.seed(2)
  unit <- c(ties, ties * (1 + 2^-52), ties * (1 - 2^-52), 0:255 / 255, -0, 0, 1, 1 + 2^-52, NA, NaN, -NaN, nans,
            Inf, -Inf, 1e-300, -1e-300, .Machine$double.xmin, runif(500, -0.2, 1.2))
  levels <- c(unit * 255, 0:65535, -1, 1e300, NA, NaN)
  stack <- array(unit[1:600], c(10, 20, 3), dimnames = list(letters[1:10], NULL, c("r", "g", "b")))
  attr(stack, "map_info") <- list(origin = c(1, 2))
  whole <- matrix(c(0L, NA, 255L, 1000L, -3L, 1L), 2)
  # Objects of a class keep what their `[<-` method keeps.
  series <- ts(c(0.3, 1.5 / 255, NA, 2), start = 2000)
  classed <- structure(c(a = 0.2, b = 2.5 / 255), class = "reflectance")
  cases <- list(
    list(f = unit_to_levels, r = in_r$to_levels, x = unit),
    list(f = unit_to_levels, r = in_r$to_levels, x = stack),
    list(f = unit_to_levels, r = in_r$to_levels, x = whole),
    list(f = levels_to_unit, r = in_r$to_unit, x = levels),
    list(f = levels_to_unit, r = in_r$to_unit, x = stack * 255),
    list(f = levels_to_unit, r = in_r$to_unit, x = whole),
    list(f = unit_to_levels, r = in_r$to_levels, x = double()),
    list(f = unit_to_levels, r = in_r$to_levels, x = series),
    list(f = levels_to_unit, r = in_r$to_unit, x = series * 255),
    list(f = unit_to_levels, r = in_r$to_levels, x = classed)
  )
  for (case in cases) {
    got <- case$f(case$x)
    want <- case$r(case$x)
    expect_identical(got, want)
    # Every bit: -0 apart from 0, NA's payload, NaN's sign.
    expect_identical(writeBin(as.double(got), raw()), writeBin(as.double(want), raw()))
  }
  expect_identical(unit_to_levels(ties[1:4]), c(0, 2, 2, 4))
})

test_that("a one-column matrix is taken as it is; a flattened vector is refused with how to shape it", {
  column <- matrix(as.double(1:16) / 16, ncol = 1)
  calls <- list(
    clip_unit = function(x) clip_unit(x),
    contrast_stretch = function(x) contrast_stretch(x),
    equalize_histogram = function(x) equalize_histogram(x * 16 - 1),
    fft_filter = function(x) fft_filter(x, matrix(1, 16, 1)),
    mean_filter = function(x) mean_filter(x),
    median_filter = function(x) median_filter(x)
  )
  for (fn in names(calls)) {
    expect_no_warning(out <- calls[[fn]](column), message = fn)
    expect_identical(dim(out), c(16L, 1L), label = fn)
    expect_error(calls[[fn]](as.vector(column)),
                 "not a .*vector.*16.*If it is a flattened 4 x 4 image, pass matrix\\(img, 4\\)", label = fn)
    expect_error(calls[[fn]](as.vector(column)[1:15]), "`img` must be a numeric matrix", label = fn)
  }
})

test_that("the quality map of SpatRasters is a SpatRaster on their grid, NA where no window starts", {
  skip_if_not_installed("terra")
  r <- terra::rast(system.file("ex", "elev.tif", package = "terra"))
  r <- terra::ifel(is.na(r), 0, r)
  noisy <- r + terra::init(r, "cell") %% 7
  m <- terra::as.matrix(r, wide = TRUE)
  n <- terra::as.matrix(noisy, wide = TRUE)
  for (window in c(2, 8)) {
    got <- quality_index(r, noisy, window, map = TRUE)
    expect_s4_class(got, "SpatRaster")
    expect_true(terra::compareGeom(got, r))
    expect_identical(names(got), names(r))
    want <- matrix(NA_real_, nrow(m), ncol(m))
    plain <- quality_index(m, n, window, map = TRUE)
    want[seq_len(nrow(plain)), seq_len(ncol(plain))] <- plain
    expect_identical(terra::as.matrix(got, wide = TRUE), want)
  }
  # Two layers: a layer of the map per band; a plain second image works too.
  both <- c(r, noisy)
  got <- quality_index(both, c(noisy, r), 4, map = TRUE)
  expect_identical(terra::nlyr(got), 2)
  expect_identical(terra::as.matrix(got[[2]], wide = TRUE)[1:3, 1:3], quality_index(n, m, 4, map = TRUE)[1:3, 1:3])
  expect_s4_class(quality_index(m, noisy, 3, map = TRUE), "SpatRaster")
})

test_that("the intensity, quality, region and frequency functions take SpatRasters too", {
  skip_if_not_installed("terra")
  r <- terra::rast(system.file("ex", "elev.tif", package = "terra"))
  r <- terra::ifel(is.na(r), 0, r)   # the frequency filters refuse NA
  m <- matrix(terra::as.array(r), nrow(r))
  cases <- list(
    equalize = function(x) equalize_histogram(x, range = c(0, 600)),
    stretch = function(x) contrast_stretch(x, to = c(0, 255)),
    clip = function(x) clip_unit(x / 500),
    disc = function(x) select_disc(x, c(40, 50), 20)$image,
    polygon = function(x) select_polygon(x, c(10, 80, 60), c(10, 20, 90), fill = 0)$image,
    lowpass = function(x) lowpass(x, 10),
    highpass = function(x) highpass(x, 3),
    bandpass = function(x) bandpass(x, 2, 12),
    bandstop = function(x) bandstop(x, 2, 12),
    notch = function(x) notch(x, 5, stripes = "vertical"),
    fft_filter = function(x) fft_filter(x, lowpass_mask(dim(x)[1:2], 15)),
    remove_dc = function(x) remove_dc(x),
    by_band = function(x) by_band(x, median_filter, size = 3),
    unit_to_levels = function(x) unit_to_levels(x / 600),
    levels_to_unit = function(x) levels_to_unit(x)
  )
  for (f in names(cases)) {
    out <- cases[[f]](r)
    expect_s4_class(out, "SpatRaster")
    expect_identical(as.vector(terra::ext(out)), as.vector(terra::ext(r)), label = f)
    expect_identical(matrix(terra::as.array(out), nrow(r)), cases[[f]](m), label = f)
  }
  expect_identical(quality_index(r, m + 1), quality_index(m, m + 1))
})

test_that("results that are no image of the input's grid come back as they are", {
  skip_if_not_installed("terra")
  skip_if_not_installed("magick")
  r <- terra::rast(system.file("ex", "logo.tif", package = "terra"))
  logo <- magick::image_read(system.file("ex", "logo.tif", package = "terra"))
  for (img in list(r, r[[2]], logo, magick::image_convert(logo, colorspace = "gray"))) {
    pixels <- vorn:::image_pixels(img, "test")
    label <- paste(class(img)[1], length(dim(pixels)))
    expect_identical(centred_spectrum(img), centred_spectrum(pixels), label = label)
    # The mask makers take the image for its dimensions.
    expect_identical(spectrum_centre(img), spectrum_centre(pixels), label = label)
    expect_identical(lowpass_mask(img, 9), lowpass_mask(pixels, 9), label = label)
    expect_identical(bandpass_mask(img, 3, 9), bandpass_mask(pixels, 3, 9), label = label)
    expect_identical(symmetric_bandpass_mask(img, 6, 2, stripes = "diagonal"),
                     symmetric_bandpass_mask(pixels, 6, 2, stripes = "diagonal"), label = label)
    expect_identical(disc_mask(img, c(30, 40), 12), disc_mask(pixels, c(30, 40), 12), label = label)
    expect_identical(polygon_mask(img, c(5, 60, 40), c(5, 10, 90)), polygon_mask(pixels, c(5, 60, 40), c(5, 10, 90)),
                     label = label)
    expect_identical(by_band(img, function(band) sum(band)), by_band(pixels, function(band) sum(band)), label = label)
    path <- tempfile(fileext = ".png")
    grDevices::png(path, 100, 100)
    drawn <- withVisible(show_image(img))
    grDevices::dev.off()
    expect_identical(drawn, list(value = img, visible = FALSE), label = label)
  }
  # A band-wise function's stack comes back in the magick image's class.
  out <- by_band(logo, median_filter, size = 3)
  expect_s3_class(out, "magick-image")
  expect_identical(vorn:::image_pixels(out, "test"), median_filter(vorn:::image_pixels(logo, "test"), 3))
  expect_error(lowpass_mask(c(logo, logo), 3), "lowpass_mask(): `dims` is a magick image of 2 frames; pass one frame, e.g. dims[1].", fixed = TRUE)
  expect_error(quality_index(logo, c(logo, logo)), "quality_index(): `b` is a magick image of 2 frames", fixed = TRUE)
})

test_that("a factor matrix is refused by every image function, not filtered as its codes", {
  f <- factor(rep(c("low", "high"), 8))
  dim(f) <- c(4, 4)
  calls <- list(
    median_filter = function(x) median_filter(x),
    mean_filter = function(x) mean_filter(x),
    min_filter = function(x) min_filter(x),
    max_filter = function(x) max_filter(x),
    sobel = function(x) sobel(x),
    laplacian = function(x) laplacian(x),
    smooth5 = function(x) smooth5(x),
    clip_unit = function(x) clip_unit(x),
    contrast_stretch = function(x) contrast_stretch(x),
    equalize_histogram = function(x) equalize_histogram(x),
    fft_filter = function(x) fft_filter(x, matrix(1, 4, 4)),
    lowpass = function(x) lowpass(x, 1),
    select_disc = function(x) select_disc(x, c(2, 2), 1),
    select_polygon = function(x) select_polygon(x, c(1, 3, 3), c(1, 1, 3)),
    quality_index = function(x) quality_index(x, matrix(1, 4, 4), 2)
  )
  for (fn in names(calls)) {
    expect_error(calls[[fn]](f), "must be a numeric matrix.*, not a factor", label = fn)
  }
})

test_that("the shared checks describe what they got with the right article", {
  cases <- list(
    list(call = quote(quality_index(matrix(1L, 3, 3) > 0, matrix(1, 3, 3))), msg = "not a logical matrix"),
    list(call = quote(quality_index(matrix("a", 3, 3), matrix(1, 3, 3))), msg = "not a character matrix"),
    list(call = quote(quality_index(array(1L, c(3, 3, 1, 1)), matrix(1, 3, 3))), msg = "not an integer array|not a 4-d integer array"),
    list(call = quote(select_disc(list(1), c(1, 1), 1)), msg = "not a list vector of length 1"),
    list(call = quote(median_filter(array(1, c(2, 2, 2, 2)))), msg = "not an array of 4 dimensions"),
    list(call = quote(median_filter(matrix("a", 2, 2))), msg = "not a character matrix"),
    list(call = quote(mean_filter(list(1, 2))), msg = "not a list vector"),
    list(call = quote(sobel(array(1:9))), msg = "not a 1-d array")
  )
  for (case in cases) {
    message <- tryCatch({ eval(case$call); "" }, error = conditionMessage)
    expect_match(message, case$msg, label = deparse(case$call))
    expect_no_match(message, " a [aeiou]", label = deparse(case$call))
  }
  expect_identical(vorn:::describe(matrix(1L)), "an integer matrix")
  expect_identical(vorn:::describe(array(0, rep(1, 8))), "an 8-d double array")
  expect_identical(vorn:::describe(1:3), "an integer vector of length 3")
})

test_that("argument errors name the function, the argument and the value given", {
  cases <- list(
    list(quote(contrast_stretch(volcano, 0.5)), "contrast_stretch(): `from` must be two finite numbers c(low, high), not 0.5."),
    list(quote(contrast_stretch(volcano, c(1, 1))), "contrast_stretch(): `from` must have two different bounds, not 1 twice."),
    list(quote(contrast_stretch(volcano, to = "0")), 'contrast_stretch(): `to` must be two finite numbers c(low, high), not "0".'),
    list(quote(equalize_histogram(volcano, range = c(1, 0))), "equalize_histogram(): `range` must be increasing, not c(1, 0)."),
    list(quote(equalize_histogram(volcano, range = c(0, 1), native = TRUE)),
         "equalize_histogram(): `range` is not used with `native = TRUE`."),
    list(quote(equalize_histogram(volcano, method = "cdf", native = TRUE)),
         'equalize_histogram(): `method` must be "below" (or left out) with `native = TRUE`, the native routine\'s rule, not "cdf".'),
    list(quote(point_in_polygon(1, 1, c(1, 2), 1)),
         "point_in_polygon(): `polygon_rows` and `polygon_cols` must have the same length, not 2 and 1."),
    list(quote(point_in_polygon(1, 1, "a", 1)), 'point_in_polygon(): `polygon_rows` must be a numeric vector, not "a".'),
    list(quote(point_in_polygon(1.5, 1, 1, 1)), "point_in_polygon(): `rows` must hold whole numbers from"),
    list(quote(disc_mask(c(5, 5), c(1, NA), 1)), "disc_mask(): `centre` must not contain NA or NaN."),
    list(quote(disc_mask(c(5, 5), c(1, 1), 1, rim = c(1, 2))),
         "disc_mask(): give the disc either a `radius` or a `rim` point, not both."),
    # The selections' errors name the selection, not the mask maker under it.
    list(quote(select_disc(volcano, c(1, 1), -1)), "select_disc(): `radius` must be a single finite number >= 0, not -1."),
    list(quote(select_disc(volcano, 1, 1)), "select_disc(): `centre` must be a numeric vector of length 2, not 1."),
    list(quote(select_polygon(volcano, 1:3, 1:2)), "select_polygon(): `rows` and `cols` must have the same length, not 3 and 2."),
    list(quote(select_polygon(volcano, 1:3, 1:3, fill = "a")), 'select_polygon(): `fill` must be a single number or NA, not "a".'),
    list(quote(rgb_to_grey(matrix(1, 2, 2))),
         "rgb_to_grey(): `x` must be a numeric [row, column, band] array with red, green and blue bands, not a double matrix."),
    list(quote(unit_to_levels("a")), 'unit_to_levels(): `x` must be numeric, not "a".'),
    list(quote(levels_to_unit(list(1))), "levels_to_unit(): `x` must be numeric, not a list vector of length 1."),
    list(quote(show_image(volcano, limits = c(5, 1))), "show_image(): `limits` must be two increasing numbers, not a double vector of length 2."),
    list(quote(show_image(array(1, c(2, 2, 3)), bands = 1:2)), "show_image(): `bands` must name 1 or 3 of the image's 3 bands."),
    list(quote(spectrum_centre("a")),
         'spectrum_centre(): `dims` must be an image or its dimensions c(rows, columns) as two whole numbers >= 0, not "a".'),
    list(quote(lowpass_mask(volcano, -1)), "lowpass_mask(): `radius` must be a single whole number >= 0, not -1."),
    list(quote(notch(volcano, peaks = 1:3)),
         "notch(): `peaks` must be c(u, v) or a matrix of two columns, one peak a row, not an integer vector of length 3."),
    list(quote(quality_index(volcano, volcano, window = TRUE)),
         "quality_index(): `window` must be a whole number from 2 to 61 (the smaller image dimension), not TRUE."),
    list(quote(by_band(volcano, 1)), "by_band(): `fn` must be a function, not 1."),
    list(quote(by_band(data.frame(a = 1), median_filter)),
         "by_band(): `img` must be a numeric matrix or [row, column, band] array, not a data.frame object.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  skip_if_not_installed("terra")
  r <- terra::rast(matrix(1, 2, 2))
  expect_error(as_spatraster(r), "as_spatraster(): `x` must be a numeric matrix or [row, column, band] array, not a SpatRaster object.",
               fixed = TRUE)
  expect_error(scene_map(matrix(1)), "scene_map(): `r` must be a terra SpatRaster, not a double matrix.", fixed = TRUE)
})
