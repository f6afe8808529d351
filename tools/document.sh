#!/usr/bin/env bash
# Regenerates NAMESPACE and man/ from the roxygen2 comments. The package is
# installed first and roxygen2 reads the installed copy, so that no build
# files end up in src/.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
R CMD INSTALL --preclean --clean --no-test-load --library="$lib" . >/dev/null
R_LIBS="$lib" Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'
