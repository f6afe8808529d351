#!/usr/bin/env bash
# Runs the showcase: installs the package and runs every step of
# showcase/steps/ on the sample data, writing pictures to out/showcase/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
lib="$PWD/build/Rlib"
mkdir -p "$lib" build
R CMD INSTALL --preclean --clean --library="$lib" . >build/install.log 2>&1 \
  || { cat build/install.log; exit 1; }
R_LIBS="$lib" Rscript showcase/run.R out/showcase
