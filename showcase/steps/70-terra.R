# A georeferenced raster as terra users have it: a GeoTIFF with NA cells,
# read with terra, filtered as a SpatRaster (extent, CRS and NA kept),
# written as a 16-bit LAN file with its map, and plotted with terra.
cat("\n== A GeoTIFF through terra\n")
if (!requireNamespace("terra", quietly = TRUE)) {
  cat("terra is not installed (Debian: r-cran-terra); step skipped.\n")
} else {
  elev <- terra::rast(system.file("ex", "elev.tif", package = "terra"))
  smoothed <- median_filter(elev, size = 5, na.rm = TRUE, border = "na")
  slope <- sqrt(sobel(smoothed, "vertical")^2 + sobel(smoothed, "horizontal")^2)
  cat(sprintf("elevation %s, %d NA cells; median 5x5 keeps extent %s and CRS %s.\n",
              paste(dim(elev)[1:2], collapse = " x "), sum(is.na(terra::values(elev))),
              identical(as.vector(terra::ext(smoothed)), as.vector(terra::ext(elev))),
              identical(terra::crs(smoothed), terra::crs(elev))))
  lan <- file.path(out_dir, "elevation.lan")
  write_lan(round(terra::ifel(is.na(smoothed), -32768, smoothed)), lan)
  map <- attr(read_lan(lan), "map_info")
  cat(sprintf("Wrote %s (16-bit): origin (%.4f, %.4f), pixel size %.6f, CRS kept: %s.\n", lan,
              map$origin[1], map$origin[2], map$pixel_size[1], !is.na(map$crs)))
  path <- file.path(out_dir, "terra.png")
  png(path, width = 900, height = 330, type = "cairo")
  old <- par(mfrow = c(1, 3))
  terra::plot(elev, main = "elev.tif")
  terra::plot(smoothed, main = "median 5x5, NA kept")
  terra::plot(slope, main = "Sobel magnitude")
  par(old)
  invisible(dev.off())
  pictures <- c(pictures, path)
}
