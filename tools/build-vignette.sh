#!/usr/bin/env bash
# Renders the vignette into inst/doc/, so that a plain `R CMD INSTALL .` from
# the repository installs it and vignette("getting-started") finds it (only
# R CMD build renders vignettes by itself). Run after changing the vignette
# or what it shows, and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$lib" "$work"' EXIT
R CMD INSTALL --preclean --clean --no-test-load --library="$lib" . >/dev/null
mkdir -p inst/doc
R_LIBS="$lib" Rscript -e 'rmarkdown::render("vignettes/getting-started.Rmd", output_dir = "inst/doc",
                                            intermediates_dir = commandArgs(TRUE)[1], quiet = TRUE)' "$work"
echo "inst/doc/getting-started.html"
