#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building, testing and
# running the showcase. Quiet and quick when everything is present.
#
#   tools/setup.sh          build and test tools
#   tools/setup.sh bench    also the peers that the benchmarks compare with
set -euo pipefail

# The tests also talk to real peers (GDAL's LAN driver, sp, terra and
# magick, which also read the real test images), fuzz the LAN reader with
# clang's libFuzzer, and read the built objects with binutils' nm and
# objdump (exported symbols, no fused multiply-adds). FFTW3 computes
# the Fourier transforms; R CMD check --as-cran runs devscripts'
# checkbashisms on ./configure. scipy and scikit-image's sample photos are
# peers of the filters; future, future.apply, progressr and parallelly run
# tiled jobs in parallel, and future.batchtools runs them as batch jobs.
packages=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-roxygen2 googletest libgtest-dev libgmock-dev cmake g++ make binutils
          qpdf tidy r-cran-sp gdal-bin python3 python3-numpy python3-gdal clang
          libclang-rt-14-dev r-cran-knitr r-cran-rmarkdown pandoc libfftw3-dev pkg-config
          devscripts r-cran-terra r-cran-magick r-cran-codetools python3-scipy python3-skimage
          r-cran-future r-cran-future.apply r-cran-progressr r-cran-parallelly r-cran-future.batchtools)
if [ "${1:-}" = bench ]; then
  packages+=(python3-opencv python3-matplotlib libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
