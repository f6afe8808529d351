# The showcase: each file of showcase/steps/ is one step, run in name order in
# one environment, so that later steps can use what earlier ones made.
suppressPackageStartupMessages(library(vorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else file.path("out", "showcase")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))

# Draws a matrix as it looks: row 1 at the top, grey scale, square pixels.
draw_grey <- function(img, title, limits = range(img, finite = TRUE)) {
  span <- if (diff(limits) > 0) diff(limits) else 1
  grey_levels <- pmin(pmax((img - limits[1]) / span, 0), 1)
  plot.new()
  plot.window(c(0, ncol(img)), c(0, nrow(img)), asp = 1)
  rasterImage(as.raster(grey_levels), 0, 0, ncol(img), nrow(img), interpolate = FALSE)
  title(title)
}

# Writes a row of panels to a PNG file and returns its path.
save_panels <- function(name, panels, width = 360) {
  path <- file.path(out_dir, name)
  png(path, width = width * length(panels), height = width + 40, type = "cairo")
  old <- par(mfrow = c(1, length(panels)), mar = c(0.5, 0.5, 2, 0.5))
  for (p in panels) draw_grey(p$img, p$title, if (is.null(p$limits)) range(p$img, finite = TRUE) else p$limits)
  par(old)
  dev.off()
  path
}

pictures <- character()
for (step in sort(list.files(file.path(here, "steps"), pattern = "\\.R$", full.names = TRUE))) {
  source(step, local = TRUE)
}
cat("\nPictures written:\n", paste0("  ", pictures, "\n"), sep = "")
