# terra rasters and magick images in and out. Every image function hands its
# image (or images) to on_pixels() or on_images(), the one path for foreign
# images: a SpatRaster or a magick image is converted to the plain matrix or
# [row, column, band] array that the native routines take, the function's
# work runs on that, and an image-shaped result goes back in the class the
# image came in. Plain matrices and arrays go straight through. terra and
# magick stay suggested: only a call that needs one loads it.

foreign_kind <- function(x) {
  if (inherits(x, "SpatRaster")) "terra" else if (inherits(x, "magick-image")) "magick" else ""
}

is_foreign_image <- function(x) nzchar(foreign_kind(x))

need_package <- function(pkg, fn) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(sprintf("%s(): a %s input needs the %s package; install it (Debian: r-cran-%s).",
                 fn, if (pkg == "terra") "SpatRaster" else "magick image", pkg, pkg),
         call. = FALSE)
  }
}

magick_is_grey <- function(img) {
  tolower(magick::image_info(img)$colorspace[1]) %in% c("gray", "grey")
}

# A foreign image's package, loaded; a magick image must be one frame.
open_foreign <- function(x, fn, arg) {
  if (foreign_kind(x) == "terra") return(need_package("terra", fn))
  need_package("magick", fn)
  if (length(x) != 1L) {
    fn_error(fn, sprintf("`%s` is a magick image of %d frames; pass one frame, e.g. %s[1].", arg, length(x), arg))
  }
}

# The pixels of a foreign image: a matrix for one layer or channel, else a
# [row, column, band] array. SpatRaster cells keep their values (NA cells are
# NaN, as terra gives them); magick pixels are grey levels 0..255.
image_pixels <- function(x, fn, arg = "img") {
  open_foreign(x, fn, arg)
  if (foreign_kind(x) == "terra") {
    a <- terra::as.array(x)
  } else {
    bitmap <- magick::image_data(x, channels = if (magick_is_grey(x)) "gray" else "rgb")
    # magick's bitmap is [channel, column, row] (unclassed: its as.integer()
    # method would reorder it).
    bitmap <- unclass(bitmap)
    a <- aperm(array(as.double(as.integer(bitmap)), dim(bitmap)), c(3L, 2L, 1L))
  }
  if (dim(a)[3] == 1L) a <- matrix(a, dim(a)[1], dim(a)[2])
  a
}

# c(rows, columns) of a foreign image, without reading its pixels.
image_extent <- function(x, fn, arg) {
  open_foreign(x, fn, arg)
  if (foreign_kind(x) == "terra") return(as.integer(dim(x)[1:2]))
  info <- magick::image_info(x)
  as.integer(c(info$height[1], info$width[1]))
}

# An image-shaped result in the class of `like`: a SpatRaster with its extent,
# CRS, layer names (when the layers match) and NA flag; a magick image of the
# same geometry and colour space, its values rounded and clamped to 0..255.
# Results of another shape (a number, a map of another size) are returned as
# they are.
as_like <- function(result, like) {
  # The selections return their image in a list, with the values and mask.
  if (is.list(result) && !is.null(result$image)) {
    result$image <- as_like(result$image, like)
    return(result)
  }
  d <- dim(result)
  if (!is.numeric(result) && !is.logical(result)) return(result)
  if (foreign_kind(like) == "terra") {
    if (is.null(d) || !identical(as.integer(d[1:2]), as.integer(dim(like)[1:2]))) return(result)
    out <- terra::rast(array(as.double(result), c(d[1:2], if (length(d) == 3L) d[3] else 1L)),
                       extent = terra::ext(like), crs = terra::crs(like))
    if (terra::nlyr(out) == terra::nlyr(like)) names(out) <- names(like)
    return(out)
  }
  info <- magick::image_info(like)
  if (is.null(d) || !identical(as.integer(d[1:2]), as.integer(c(info$height[1], info$width[1])))) {
    return(result)
  }
  levels <- pmin(pmax(round(as.double(result)), 0), 255)
  levels[is.na(levels)] <- 0
  bands <- if (length(d) == 3L) d[3] else 1L
  bitmap <- aperm(array(as.raw(levels), c(d[1:2], bands)), c(3L, 2L, 1L))
  out <- magick::image_read(bitmap)
  if (bands == 1L) out <- magick::image_convert(out, colorspace = "gray")
  out
}

# Runs `run` on the pixels of `img` and gives an image-shaped result back in
# the class `img` came in. `arg` names the image in errors.
on_pixels <- function(img, fn, run, arg = "img") {
  if (!is_foreign_image(img)) return(run(img))
  images <- list(img)
  names(images) <- arg
  on_images(images, fn, run)
}

# Runs `run` on the pixels of each of `images` (a list named by the
# arguments they came as, in the order of run's arguments) and gives an
# image-shaped result back in the class of `like`, by default the first
# foreign image among them.
on_images <- function(images, fn, run, like = Find(is_foreign_image, images)) {
  if (is.null(like)) return(do.call(run, unname(images)))
  plain <- Map(function(x, arg) if (is_foreign_image(x)) image_pixels(x, fn, arg) else x, images, names(images))
  as_like(do.call(run, unname(plain)), like)
}

#' SpatRaster from a scene, and back
#'
#' `as_spatraster()` makes a terra `SpatRaster` of a matrix or
#' `[row, column, band]` array, with the map that [read_lan()] attached (or
#' that `map_info` gives): the extent from the upper-left corner and the pixel
#' size, and the CRS. Without a map the raster has terra's plain extent
#' (`0..ncol`, `0..nrow`). `scene_map()` gives a SpatRaster's map in the form
#' [write_lan()] takes.
#'
#' Every image function of the package takes a SpatRaster (and a magick
#' image) directly, as a matrix of its one layer or a `[row, column, band]`
#' array of its layers (a magick image's grey levels 0..255, one band or
#' three), and gives an image result back in the class it was given: a
#' SpatRaster with the input's extent, CRS and layer names, or a magick image
#' of the same geometry and colour space, its values rounded and clamped to
#' 0..255. A result that is no image of the input's grid comes back as it is:
#' the complex spectrum of [centred_spectrum()], the numbers of
#' [quality_index()] (and its map, but for a SpatRaster), the values and mask
#' of [select_disc()] and [select_polygon()], and whatever [by_band()]'s
#' function gives that is not a band. The mask makers ([lowpass_mask()],
#' [disc_mask()] and the like) and [spectrum_centre()] take an image for its
#' dimensions and give a matrix. `as_spatraster()` and `scene_map()` are for
#' the steps between.
#'
#' @param x A numeric matrix or `[row, column, band]` array.
#' @param map_info A map as [read_lan()] attaches it, or `NULL`.
#' @param r A terra `SpatRaster`.
#' @return `as_spatraster()`: a `SpatRaster`. `scene_map()`: a list with
#'   `map_type`, `origin`, `pixel_size` and `crs`.
#' @family interop
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   scene <- read_lan(system.file("extdata", "scene.lan", package = "vorn"))
#'   r <- as_spatraster(scene)
#'   r
#'   scene_map(r)$pixel_size
#' }
#' @export
as_spatraster <- function(x, map_info = attr(x, "map_info")) {
  fn <- "as_spatraster"
  need_package("terra", fn)
  if (!is.numeric(x) || !(is.matrix(x) || (is.array(x) && length(dim(x)) == 3L))) {
    arg_error("x", "a numeric matrix or [row, column, band] array", x, fn)
  }
  d <- dim(x)
  a <- array(as.double(x), c(d[1:2], if (length(d) == 3L) d[3] else 1L))
  if (is.null(map_info) || !all(map_info$pixel_size > 0)) return(terra::rast(a))
  o <- map_info$origin
  px <- map_info$pixel_size
  extent <- terra::ext(o[[1]], o[[1]] + d[2] * px[[1]], o[[2]] - d[1] * px[[2]], o[[2]])
  crs <- if (is.null(map_info$crs) || is.na(map_info$crs)) "" else map_info$crs
  terra::rast(a, extent = extent, crs = crs)
}

#' @rdname as_spatraster
#' @export
scene_map <- function(r) {
  need_package("terra", "scene_map")
  if (!inherits(r, "SpatRaster")) arg_error("r", "a terra SpatRaster", r, "scene_map")
  e <- as.vector(terra::ext(r))
  crs <- terra::crs(r)
  list(map_type = if (isTRUE(terra::is.lonlat(r))) 0L else 3L,
       origin = c(x = e[["xmin"]], y = e[["ymax"]]),
       pixel_size = c(x = terra::xres(r), y = terra::yres(r)),
       crs = if (nzchar(crs)) crs else NA_character_)
}

#' Grey levels from colour, and between 0..1 and 0..255
#'
#' The conversions nearly every workflow starts with. `rgb_to_grey()` weighs
#' the red, green and blue bands of a `[row, column, band]` array (the first
#' three bands) with the Rec. 709 luma weights, 0.2126, 0.7152 and 0.0722.
#' `unit_to_levels()` maps 0..1 to whole levels 0..255 (rounded; values
#' outside 0..1 are clamped), `levels_to_unit()` maps levels back to 0..1.
#' `NA` stays `NA`; `dim` and `dimnames` are kept.
#'
#' @param x A numeric array `[row, column, band]` with at least three bands
#'   (`rgb_to_grey()`), or a numeric matrix or array.
#' @return A double matrix (`rgb_to_grey()`), or an array like `x`.
#' @seealso [step_grey()], [step_unit_to_levels()] and [step_levels_to_unit()]
#'   for the same in a tiled job.
#' @family interop
#' @examples
#' rgb <- array(c(255, 0, 0), c(1, 1, 3))
#' rgb_to_grey(rgb)              # 0.2126 * 255
#' unit_to_levels(c(0, 0.5, 1))
#' levels_to_unit(c(0, 255))
#' @export
rgb_to_grey <- function(x) {
  fn <- "rgb_to_grey"
  on_pixels(x, fn, arg = "x", function(x) {
    if (!is.numeric(x) || !is.array(x) || length(dim(x)) != 3L || dim(x)[3] < 3L) {
      arg_error("x", "a numeric [row, column, band] array with red, green and blue bands", x, fn)
    }
    d <- dim(x)
    plane <- d[1] * d[2]
    out <- 0.2126 * x[seq_len(plane)] + 0.7152 * x[plane + seq_len(plane)] +
      0.0722 * x[2 * plane + seq_len(plane)]
    matrix(out, d[1], d[2], dimnames = dimnames(x)[1:2])
  })
}

#' @rdname rgb_to_grey
#' @export
unit_to_levels <- function(x) {
  on_pixels(x, "unit_to_levels", arg = "x", function(x) {
    if (!is.numeric(x)) arg_error("x", "numeric", x, "unit_to_levels")
    apply_operation(x, unit_to_levels_operation())
  })
}

#' @rdname rgb_to_grey
#' @export
levels_to_unit <- function(x) {
  on_pixels(x, "levels_to_unit", arg = "x", function(x) {
    if (!is.numeric(x)) arg_error("x", "numeric", x, "levels_to_unit")
    apply_operation(x, levels_to_unit_operation())
  })
}

# The resolvers of the level conversions (see median_operation()): they
# take no arguments to check. The conversion to levels is
# round(pmin(pmax(x, 0), 1) * 255) as R evaluates it (halves to even), and
# the conversion back x / 255.
unit_to_levels_operation <- function(fn = "unit_to_levels") operation("levels", to = "levels")

levels_to_unit_operation <- function(fn = "levels_to_unit") operation("levels", to = "unit")
