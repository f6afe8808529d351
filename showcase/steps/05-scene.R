# The bundled sample scene: a synthetic 7-band, 256 x 256 LAN file. Later
# steps use `scene` (integer array [row, column, band]) and `sample_image`
# (the near-infrared band as a double matrix).
cat("== The sample scene (LAN file)\n")
scene_file <- system.file("extdata", "scene.lan", package = "vorn")
print(lan_info(scene_file))
scene <- read_lan(scene_file)
sample_image <- scene[, , 4] + 0   # near infrared: water dark, vegetation bright

band_names <- c("blue", "green", "red", "near infrared", "shortwave IR 1", "thermal",
                "shortwave IR 2")
print(data.frame(band = seq_len(dim(scene)[3]), name = band_names,
                 min = apply(scene, 3, min), max = apply(scene, 3, max),
                 mean = round(apply(scene, 3, mean), 1)), row.names = FALSE)

# Equalize every band, keep the original header (map fields included) and
# write the result as a LAN file, then read it back to show it round-trips.
stretched <- scene
for (b in seq_len(dim(scene)[3])) stretched[, , b] <- as.integer(equalize(scene[, , b]))
stretched_file <- file.path(out_dir, "scene-equalized.lan")
write_lan(stretched, stretched_file, template = scene_file)
stopifnot(identical(read_lan(stretched_file), stretched))
cat(sprintf("Wrote %s (%d bytes), read back identical.\n", stretched_file,
            file.size(stretched_file)))

# Colour composites: natural colour (red, green, blue) and false colour (near
# infrared, red, green), before and after.
composite <- function(x, bands) {
  matrix(grDevices::rgb(x[, , bands[1]], x[, , bands[2]], x[, , bands[3]], maxColorValue = 255),
         nrow(x))
}
scene_png <- file.path(out_dir, "scene.png")
png(scene_png, width = 4 * 300, height = 340, type = "cairo")
old <- par(mfrow = c(1, 4), mar = c(0.5, 0.5, 2, 0.5))
panels <- list(list(scene, c(3, 2, 1), "natural colour"),
               list(stretched, c(3, 2, 1), "natural colour, equalized"),
               list(scene, c(4, 3, 2), "false colour (NIR, red, green)"),
               list(stretched, c(4, 3, 2), "false colour, equalized"))
for (p in panels) {
  plot.new()
  plot.window(c(0, ncol(p[[1]])), c(0, nrow(p[[1]])), asp = 1)
  rasterImage(composite(p[[1]], p[[2]]), 0, 0, ncol(p[[1]]), nrow(p[[1]]), interpolate = FALSE)
  title(p[[3]])
}
par(old)
invisible(dev.off())
pictures <- c(pictures, scene_png, save_panels("scene-bands.png", list(
  list(img = sample_image, title = "near infrared (sample_image)", limits = c(0, 255)),
  list(img = scene[, , 6], title = "thermal", limits = c(0, 255)),
  list(img = stretched[, , 4], title = "near infrared, equalized", limits = c(0, 255)))))
