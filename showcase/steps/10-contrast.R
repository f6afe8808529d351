# Contrast: histogram equalization and a linear stretch of the sample band.
cat("\n== Contrast: equalize_histogram and contrast_stretch\n")
equalized <- equalize_histogram(sample_image)
lo_hi <- quantile(sample_image, c(0.02, 0.98), names = FALSE)
stretched_unit <- contrast_stretch(sample_image, from = lo_hi)   # onto [0, 1], clipped
print(data.frame(
  image = c("sample band", "equalized", sprintf("stretched %g..%g", lo_hi[1], lo_hi[2])),
  min = c(min(sample_image), min(equalized), 255 * min(stretched_unit)),
  max = c(max(sample_image), max(equalized), 255 * max(stretched_unit)),
  levels_used = vapply(list(sample_image, equalized, stretched_unit),
                       function(v) length(unique(as.vector(v))), integer(1))
), row.names = FALSE)
cat("Equalizing spreads the levels over 0..255; the stretch maps the 2%..98% range onto it.\n")
keep_result("equalized", equalized, "equalize_histogram")
keep_result("stretched", 255 * stretched_unit, "contrast_stretch")
pictures <- c(pictures, save_panels("contrast.png", list(
  list(img = sample_image, title = "near-infrared band", limits = c(0, 255)),
  list(img = equalized, title = "equalized", limits = c(0, 255)),
  list(img = stretched_unit, title = "2%..98% stretch", limits = c(0, 1)))))
