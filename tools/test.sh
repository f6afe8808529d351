#!/usr/bin/env bash
# Runs every test: the R tests against the installed package, the native
# tests, the native tests again under ASan and UBSan, a bounded fuzzing run of
# the LAN reader and of the TIFF reader and join, and R CMD check on the built package. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
lib="$PWD/build/Rlib"
status=0
step() { echo; echo "== $*"; }
fail() { echo "FAILED: $*"; status=1; }

step "install the package"
mkdir -p "$lib"
R CMD INSTALL --preclean --clean --library="$lib" . >build/install.log 2>&1 \
  || { cat build/install.log; echo "FAILED: install"; exit 1; }

step "plain install with only what the README names: the vignette is found"
bash tools/check-plain-install.sh || fail "plain install"

step "R tests"
R_LIBS="$lib" Rscript tools/run-r-tests.R tests/testthat || fail "R tests"

for variant in native native-san; do
  step "native tests ($variant)"
  flags=()
  [ "$variant" = native-san ] && flags=(-DVORN_SANITIZE=ON)
  if cmake -S tests/native -B "build/$variant" "${flags[@]}" >"build/$variant.log" 2>&1 &&
     cmake --build "build/$variant" -j "$jobs" >>"build/$variant.log" 2>&1; then
    ctest --test-dir "build/$variant" -j "$jobs" --output-on-failure || fail "native tests ($variant)"
  else
    cat "build/$variant.log"; fail "native build ($variant)"
  fi
done

step "fuzz the LAN reader, the TIFF reader and join (libFuzzer, ASan, UBSan)"
bash tests/native/fuzz/run.sh 45 20 || fail "fuzz (LAN reader, TIFF reader and join)"

step "R CMD check"
rm -rf build/check && mkdir -p build/check
( cd build/check && R CMD build ../.. >build.log 2>&1 ) || { cat build/check/build.log; fail "R CMD build"; }
tarball=$(ls build/check/vorn_*.tar.gz 2>/dev/null | head -n 1)
if [ -n "$tarball" ]; then
  ( cd build/check && _R_CHECK_SYSTEM_CLOCK_=FALSE _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE R CMD check --as-cran --no-manual "$(basename "$tarball")" >check.log 2>&1 )
  tail -n 25 build/check/check.log
  if grep -Eq '^Status: .*(ERROR|WARNING)' build/check/check.log || ! grep -q '^Status:' build/check/check.log; then
    fail "R CMD check"
  fi
fi

echo
if [ $status -eq 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit $status
