# Histogram equalization of R's volcano elevations, taken as grey levels.
cat("== Histogram equalization\n")
elevation <- volcano - min(volcano)               # levels 0..(max - min)
flat <- equalize(elevation)
summary_table <- data.frame(
  image = c("volcano (grey levels)", "equalized"),
  min = c(min(elevation), min(flat)),
  max = c(max(elevation), max(flat)),
  levels_used = c(length(unique(as.vector(elevation))), length(unique(as.vector(flat)))),
  mean = round(c(mean(elevation), mean(flat)), 1)
)
print(summary_table, row.names = FALSE)
cat("The levels now spread over 0..255 with a nearly flat histogram.\n")
pictures <- c(pictures, save_panels("equalize.png", list(
  list(img = elevation, title = "volcano", limits = c(0, 255)),
  list(img = flat, title = "equalized", limits = c(0, 255)))))
