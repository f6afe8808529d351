# stretch and the range clipping (normalize, through clip_unit) on square
# images of values from -0.25 to 1.25, so that both clips have work to do,
# through R and bare.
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
}
write_results("stretch")
