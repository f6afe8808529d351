#!/usr/bin/env bash
# Runs the benchmarks and prints one table of times and ratios.
#
#   bench/run.sh             every topic
#   bench/run.sh equalize    only bench_equalize.* and the native "equalize:" ones
#   bench/run.sh boundary    what the R functions cost over their cores, and
#                            beside their peers (a section of the report)
#   bench/run.sh windows     minimum, maximum and mean over windows of 3 to 61
#                            beside OpenCV (a section of the report)
#   bench/run.sh peers15     equalize_histogram(), smooth5() and quality_index()
#                            on 2048 x 2048 beside scikit-image and OpenCV (one
#                            thread) as peer/vorn ratios, also in
#                            bench/results/peers15.txt
#
# Order matters: the R benchmarks write the images that the native and
# Python benchmarks read, so that every peer works on the same pixels.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh bench
topics=("$@")
[ ${#topics[@]} -gt 0 ] || topics=($(ls bench/bench_*.R bench/bench_*.py 2>/dev/null |
                                      sed -E 's#bench/bench_(.*)\.(R|py)#\1#' | sort -u))

lib="$PWD/build/Rlib"
mkdir -p "$lib" bench/results bench/data
R CMD INSTALL --preclean --clean --library="$lib" . >build/bench-install.log 2>&1 \
  || { cat build/bench-install.log; exit 1; }
cmake -S bench/native -B build/bench-native >build/bench-native.log 2>&1 &&
  cmake --build build/bench-native -j "$(nproc)" >>build/bench-native.log 2>&1 \
  || { cat build/bench-native.log; exit 1; }

for t in "${topics[@]}"; do
  rm -f "bench/results/$t-"*.tsv "bench/results/$t-"*.txt "bench/results/$t-native"*.csv
  echo "== $t"
  [ -f "bench/bench_$t.R" ] && R_LIBS="$lib" Rscript "bench/bench_$t.R"
  build/bench-native/vorn_bench --benchmark_filter="^$t:" --benchmark_format=csv \
    --benchmark_min_time=0.2 >"bench/results/$t-native.csv" 2>/dev/null
  # The boundary floor is defined by a fresh result per call: no warm-heap rerun.
  if [ "$t" != boundary ]; then
    # Again with glibc's heap kept warm: by default every call's fresh working
    # storage is returned to the system and faulted in again on the next call,
    # which a long-running R session (whose freed large vectors raise glibc's
    # trim threshold) mostly avoids. Both rows are reported.
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000:glibc.malloc.mmap_threshold=33554432 \
      build/bench-native/vorn_bench --benchmark_filter="^$t:" --benchmark_format=csv \
      --benchmark_min_time=0.2 >"bench/results/$t-native-warm.csv" 2>/dev/null
  fi
  # Debian's own Python, where Debian's numpy, scipy, scikit-image and OpenCV live.
  [ -f "bench/bench_$t.py" ] && /usr/bin/python3 "bench/bench_$t.py"
done
Rscript bench/report.R bench/results
