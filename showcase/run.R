# The showcase: the whole package on the bundled sample scene. Each file of
# showcase/steps/ is one step, run in name order in one environment, so
# later steps use what earlier ones made: `scene`, `sample_image`, and
# `results`, the processed versions of the sample image (on its 0..255
# scale) that the last steps compare with it and write out.
suppressPackageStartupMessages(library(vorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else file.path("out", "showcase")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))

# Writes a row of panels (each drawn with show_image) to a PNG file and
# returns its path.
save_panels <- function(name, panels, width = 300) {
  path <- file.path(out_dir, name)
  png(path, width = width * length(panels), height = width + 30, type = "cairo")
  old <- par(mfrow = c(1, length(panels)))
  for (p in panels) show_image(p$img, bands = p$bands, limits = p$limits, main = p$title)
  par(old)
  invisible(dev.off())
  path
}

results <- list()
keep_result <- function(name, img, step) {
  results[[name]] <<- list(img = img, step = step)
}
pictures <- character()
for (step in sort(list.files(file.path(here, "steps"), pattern = "\\.R$", full.names = TRUE))) {
  source(step, local = TRUE)
}
cat("\nPictures written:\n", paste0("  ", pictures, "\n"), sep = "")
