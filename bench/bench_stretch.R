# stretch and the range clipping (normalize, through clip_unit) on square
# images of values from -0.25 to 1.25, so that both clips have work to do,
# through R and bare; the conversions to levels 0..255 and back beside the
# R expressions they reproduce.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(vorn))

for (n in c(512L, 2048L, 4096L)) {
  img <- bench_image(sprintf("unit%d", n), n, n) / 170 - 0.25
  writeBin(as.vector(img), file.path(data_dir, sprintf("unit%d.f64", n)))
  size <- sprintf("%dx%d", n, n)
  record("stretch", size, "vorn R", bench_time(contrast_stretch(img, c(0.25, 0.75), c(0, 1), clip = "unit")))
  record("stretch", size, "vorn .C()", bench_time(
    .C("stretch", img, 0, 1, 0.25, 0.75, n, n, res = double(length(img)), PACKAGE = "vorn")))
  record("normalize", size, "vorn R", bench_time(clip_unit(img, lower = TRUE)))
  record("normalize", size, "vorn .C()", bench_time(
    .C("normalize", img, n, n, as.single(-1), PACKAGE = "vorn")))
  record("normalize upper", size, "vorn R", bench_time(clip_unit(img)))
  record("unit to levels", size, "vorn R", bench_time(unit_to_levels(img)))
  # The R expressions as a function of this shape evaluates them, keeping
  # the matrix's attributes.
  record("unit to levels", size, "R x[] <- round(pmin(pmax()))", bench_time({
    x <- img
    x[] <- round(pmin(pmax(as.double(x), 0), 1) * 255)
  }))
  levels <- img * 170
  record("levels to unit", size, "vorn R", bench_time(levels_to_unit(levels)))
  record("levels to unit", size, "R x[] <- x / 255", bench_time({
    x <- levels
    x[] <- as.double(x) / 255
  }))
}
write_results("stretch")
