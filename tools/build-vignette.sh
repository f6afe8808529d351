#!/usr/bin/env bash
# Renders the vignette into inst/doc/ (with its code tangled beside it) and
# writes its index to build/vignette.rds, so that a plain `R CMD INSTALL .`
# from the repository installs it and vignette("getting-started") finds it
# even where knitr is not installed: without the index, R can only list a
# vignette by asking its engine, knitr, which a user need not have. Run after
# changing the vignette or what it shows, and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$lib" "$work"' EXIT
R CMD INSTALL --preclean --clean --no-test-load --library="$lib" . >/dev/null
mkdir -p inst/doc
R_LIBS="$lib" Rscript -e 'rmarkdown::render("vignettes/getting-started.Rmd", output_dir = "inst/doc",
                                            intermediates_dir = commandArgs(TRUE)[1], quiet = TRUE)' "$work"
R_LIBS="$lib" Rscript -e 'invisible(knitr::purl("vignettes/getting-started.Rmd", output = "inst/doc/getting-started.R", quiet = TRUE))
  v <- tools::pkgVignettes(dir = ".")
  v$outputs <- file.path("inst/doc", "getting-started.html")
  v$sources <- list()
  index <- tools:::.build_vignette_index(v)
  index$R <- "getting-started.R"
  dir.create("build", showWarnings = FALSE)
  saveRDS(index, "build/vignette.rds")'
echo "inst/doc/getting-started.html inst/doc/getting-started.R build/vignette.rds"
