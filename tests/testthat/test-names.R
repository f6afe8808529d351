# No exported name may mask, or be masked by, a function of base R or of the
# image and raster packages that R users load beside vorn (terra's stretch()
# generic once masked ours). Namespaces that are installed are read as they
# are; for the others a fixed list of their image-processing exports stands in.

peer_exports <- list(
  EBImage = c("Image", "readImage", "writeImage", "display", "equalize", "normalize", "clahe",
              "medianFilter", "filter2", "gblur", "makeBrush", "erode", "dilate", "opening",
              "closing", "whiteTopHat", "blackTopHat", "thresh", "otsu", "bwlabel", "fillHull",
              "watershed", "propagate", "distmap", "floodFill", "ocontour", "paintObjects",
              "computeFeatures", "resize", "rotate", "flip", "flop", "translate", "affine",
              "transpose", "channel", "rgbImage", "toRGB", "combine", "tile", "untile",
              "imageData", "colorMode", "getFrame", "numberOfFrames", "drawCircle", "abind"),
  imager = c("load.image", "save.image", "as.cimg", "cimg", "grayscale", "isoblur", "boxblur",
             "medianblur", "deriche", "vanvliet", "imgradient", "imlap", "imhessian", "enorm",
             "threshold", "renorm", "imsharpen", "imrotate", "resize", "imsub", "imsplit",
             "imappend", "imfill", "imdraw", "imshift", "pad", "autocrop", "mirror", "FFT",
             "convolve", "correlate", "dilate_square", "erode_square", "grow", "shrink",
             "fill", "clean", "label", "watershed", "bucketfill", "px.flood", "haar",
             "width", "height", "depth", "spectrum", "channel", "frame", "frames", "patchstat"),
  raster = c("raster", "stack", "brick", "writeRaster", "crop", "mask", "extend", "trim",
             "focal", "focalWeight", "aggregate", "disaggregate", "resample", "projectRaster",
             "stretch", "calc", "overlay", "reclassify", "cellStats", "extract", "rasterize",
             "distance", "boundaries", "clump", "terrain", "hillShade", "plotRGB", "zonal",
             "setValues", "getValues", "values", "ncell", "res", "extent", "merge", "mosaic",
             "flip", "rotate", "shift", "area", "select", "cover", "approxNA", "corLocal",
             "layerStats", "sampleRegular", "rasterToPoints", "rasterToPolygons")
)

base_names <- function() {
  pkgs <- c("base", "stats", "graphics", "grDevices", "utils", "methods", "datasets")
  unique(unlist(lapply(pkgs, function(p) ls(getNamespace(p), all.names = TRUE)),
                ls(as.environment("package:datasets"))))
}

test_that("no export clashes with base R or with terra, raster, magick, EBImage or imager", {
  ours <- getNamespaceExports("vorn")
  expect_true(all(c("equalize_histogram", "contrast_stretch", "select_disc") %in% ours))
  clash <- function(theirs) sort(intersect(ours, theirs))
  expect_identical(clash(base_names()), character(0), label = "clashes with base R")
  for (peer in c("terra", "magick", "raster", "EBImage", "imager")) {
    theirs <- if (requireNamespace(peer, quietly = TRUE)) getNamespaceExports(peer) else peer_exports[[peer]]
    if (is.null(theirs)) next   # terra and magick are checked only where installed
    expect_identical(clash(theirs), character(0), label = paste("clashes with", peer))
  }
  # The fixed lists hold the names that once clashed.
  expect_true(all(c("equalize", "stretch") %in% unlist(peer_exports)))
})

test_that("the vignette is installed and ?vorn has a runnable example", {
  v <- vignette("getting-started", package = "vorn")
  expect_s3_class(v, "vignette")
  expect_true(file.exists(file.path(v$Dir, "doc", v$PDF)))
  rd <- tools::Rd_db("vorn")[["vorn-package.Rd"]]
  tags <- vapply(rd, function(x) attr(x, "Rd_tag"), "")
  expect_true("\\examples" %in% tags)
  example <- paste(unlist(rd[[which(tags == "\\examples")]]), collapse = "")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(eval(parse(text = example), new.env()))
})
