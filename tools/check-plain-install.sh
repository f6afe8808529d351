#!/usr/bin/env bash
# Installs the package as the README tells a user to, with nothing but what
# the README names (R with Rcpp's headers and parallelly, FFTW3 with
# pkg-config), and checks that the vignette is found. Every other R package on
# this machine is hidden by a site library that holds those two alone, so
# knitr's absence is real.
set -euo pipefail
cd "$(dirname "$0")/.."
needed=(r-base-dev r-cran-rcpp r-cran-parallelly libfftw3-dev pkg-config)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/site" "$work/lib"
for pkg in Rcpp parallelly; do
  ln -s "$(Rscript -e "cat(find.package('$pkg'))")" "$work/site/$pkg"
done
export R_LIBS_SITE="$work/site" R_LIBS_USER="$work/none" R_LIBS=""
R CMD INSTALL --library="$work/lib" . >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
Rscript -e '
  lib <- commandArgs(TRUE)[1]
  stopifnot(!requireNamespace("knitr", quietly = TRUE))
  found <- vignette(package = "vorn", lib.loc = lib)$results
  v <- suppressWarnings(vignette("getting-started", package = "vorn", lib.loc = lib))
  ok <- nrow(found) == 1 && inherits(v, "vignette") && file.exists(file.path(v$Dir, "doc", v$PDF))
  cat(if (ok) "plain install: vignette found\n" else "plain install: vignette NOT found\n")
  quit(status = if (ok) 0 else 1)' "$work/lib"
