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
stretched[] <- as.integer(equalize_histogram(scene))     # band by band
stretched_file <- file.path(out_dir, "scene-equalized.lan")
write_lan(stretched, stretched_file, template = scene_file)
stopifnot(identical(read_lan(stretched_file), stretched))
cat(sprintf("Wrote %s (%d bytes), read back identical.\n", stretched_file,
            file.size(stretched_file)))

# Colour composites: natural colour (red, green, blue) and false colour (near
# infrared, red, green), before and after.
pictures <- c(pictures, save_panels("scene.png", list(
  list(img = scene, bands = c(3, 2, 1), limits = c(0, 255), title = "natural colour"),
  list(img = stretched, bands = c(3, 2, 1), limits = c(0, 255), title = "natural colour, equalized"),
  list(img = scene, bands = c(4, 3, 2), limits = c(0, 255), title = "false colour (NIR, red, green)"),
  list(img = stretched, bands = c(4, 3, 2), limits = c(0, 255), title = "false colour, equalized"))))
