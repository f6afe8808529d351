## ----setup, include = FALSE---------------------------------------------------
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", fig.width = 7, fig.height = 2.6,
                      dev = "png", dpi = 72)
library(vorn)
panels <- function(...) {
  imgs <- list(...)
  old <- par(mfrow = c(1, length(imgs)))
  on.exit(par(old))
  for (name in names(imgs)) show_image(imgs[[name]], main = name)
}


## ----scene--------------------------------------------------------------------
file <- system.file("extdata", "scene.lan", package = "vorn")
lan_info(file)
scene <- read_lan(file)
dim(scene)


## ----composite, fig.height = 3------------------------------------------------
par(mfrow = c(1, 2))
show_image(scene, bands = c(3, 2, 1), limits = c(0, 255), main = "natural colour")
show_image(scene, bands = c(4, 3, 2), limits = c(0, 255), main = "false colour")


## ----band---------------------------------------------------------------------
nir <- scene[, , 4] + 0   # a double matrix of grey levels 0..255
range(nir)


## ----contrast-----------------------------------------------------------------
flat <- equalize_histogram(nir)
unit <- contrast_stretch(nir, from = quantile(nir, c(0.02, 0.98)))
panels(`near infrared` = nir, equalized = flat, `2-98% stretch` = unit)


## ----range--------------------------------------------------------------------
range(equalize_histogram(unit, range = c(0, 1)))


## ----filters------------------------------------------------------------------
set.seed(1)
noisy <- unit
hit <- sample(length(noisy), length(noisy) %/% 20)
noisy[hit] <- sample(c(0, 1), length(hit), replace = TRUE)
clean <- median_filter(noisy, size = 3)
edges <- sqrt(sobel(clean, "vertical")^2 + sobel(clean, "horizontal")^2)
panels(noisy = noisy, `median 3x3` = clean, `Sobel magnitude` = edges)


## ----frequency----------------------------------------------------------------
mask <- bandpass_mask(unit, inner_radius = 4, outer_radius = 40)
smooth <- lowpass(unit, radius = 20)
detail <- fft_filter(unit, mask)
striped <- unit + 0.2 * outer(seq_len(nrow(unit)), seq_len(ncol(unit)),
                              function(r, c) cos(2 * pi * 16 * (r - 1) / nrow(unit)))
destriped <- notch(striped, offset = 16, radius = 2, stripes = "horizontal")
panels(`band-pass mask` = mask, `low-pass r = 20` = smooth, `band-pass` = detail)
panels(`horizontal stripes` = striped, `notch` = destriped)


## ----regions------------------------------------------------------------------
field <- select_polygon(unit, rows = c(40, 120, 200, 90), cols = c(30, 20, 110, 150))
pond <- select_disc(unit, centre = c(180, 190), radius = 40, fill = 1)
c(field = field$count, pond = pond$count)
c(field = mean(field$values), pond = mean(pond$values))
panels(polygon = field$image, `disc, rest white` = pond$image)


## ----quality------------------------------------------------------------------
versions <- list(equalized = flat / 255, median = clean, `low-pass` = smooth)
data.frame(version = names(versions),
           index = vapply(versions, quality_index, numeric(1), a = unit, window = 8),
           row.names = NULL)


## ----write--------------------------------------------------------------------
out <- tempfile(fileext = ".lan")
write_lan(equalize_histogram(scene), out, template = file)
all(read_lan(out) == equalize_histogram(scene))


## ----tiles--------------------------------------------------------------------
tiled <- tempfile(fileext = ".lan")
process_raster(file, tiled, list(step_median(3), step_equalize()), tile_rows = 16)
all(read_lan(tiled) == equalize_histogram(median_filter(scene, size = 3)))


## ----tiles-float, eval = requireNamespace("terra", quietly = TRUE)------------
tif <- tempfile(fileext = ".tif")
process_raster(file, tif, list(step_mean(3), step_stretch(to = c(0, 1))), gdal = "COMPRESS=DEFLATE")
r <- terra::rast(tif)
terra::datatype(r)[1]
f32 <- function(v) readBin(writeBin(as.vector(v), raw(), size = 4), "double", size = 4, n = length(v))
identical(as.vector(terra::as.array(r)), f32(contrast_stretch(mean_filter(scene), to = c(0, 1))))


## ----cluster, eval = FALSE----------------------------------------------------
## options(socketOptions = "no-delay")
## future::plan(future::cluster, workers = c("n1", "n2"))
## process_raster("/shared/scene.lan", "/shared/out/clean.tif",
##                list(step_median(3), step_equalize()))


## ----slurm-template, echo = FALSE, comment = ""-------------------------------
cat(readLines(system.file("templates", "slurm.tmpl", package = "vorn")), sep = "\n")


## ----slurm, eval = FALSE------------------------------------------------------
## options(future.cache.path = "/shared/.future")
## future::plan(future.batchtools::batchtools_slurm, template = "slurm.tmpl",
##              resources = list(time = "00:30:00", mem = "2G"), workers = 16)
## process_raster("/shared/scene.lan", "/shared/out/clean.tif",
##                list(step_median(3), step_equalize()))

