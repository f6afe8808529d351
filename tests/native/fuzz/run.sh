#!/usr/bin/env bash
# Builds the fuzz targets of the LAN reader and of the TIFF reader and join
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, replays
# each one's committed seed corpus, then fuzzes each for a bounded time.
# Exits non-zero on any crash, leak or failed check.
#
#   tests/native/fuzz/run.sh [seconds] [tiff seconds]    (default 45 and 20)
#
# New inputs go to build/fuzz/corpus and build/fuzz/corpus-tiff (copies of
# the seeds), crashes to build/fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-45}
tiff_seconds=${2:-20}
out="$root/build/fuzz"
mkdir -p "$out/corpus" "$out/corpus-tiff" "$out/artifacts"

r_home=$(R RHOME)
rcpp_include=$(Rscript -e "cat(system.file('include', package = 'Rcpp'))")
r_include=/usr/share/R/include
[ -f "$r_include/R.h" ] || r_include="$r_home/include"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -ffp-contract=off -DNDEBUG -DVORN_R_HOME="\"$r_home\"" \
  -I"$root/src" -I"$root/tests/native" -I"$r_include" -I"$rcpp_include" \
  "$here/fuzz_lan_reader.cpp" "$root/src/lan_reader.cpp" "$root/src/lan_writer.cpp" "$root"/src/lan/*.cpp "$root/src/core/console.cpp" "$root/src/core/scratch.cpp" "$root/src/legacy.cpp" \
  -L"$r_home/lib" -lR -Wl,-rpath,"$r_home/lib" \
  -o "$out/fuzz_lan_reader"

cp "$here"/corpus/* "$out/corpus/"
export R_HOME="$r_home"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$root/tests/native/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzz=("$out/fuzz_lan_reader" -artifact_prefix="$out/artifacts/" -timeout=10 -rss_limit_mb=2048)

echo "fuzz: replaying $(ls "$here/corpus" | wc -l) seed inputs"
"${fuzz[@]}" -runs=0 "$here/corpus" >"$out/replay.log" 2>&1 || { cat "$out/replay.log"; exit 1; }
echo "fuzz: fuzzing for $seconds s"
"${fuzz[@]}" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus" \
  >"$out/fuzz.log" 2>&1 || { tail -n 60 "$out/fuzz.log"; exit 1; }
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/fuzz.log" || true
echo "fuzz: no crash in the LAN reader"

# The TIFF reader and join stand on no R: no embedding here. The piece
# writer beside them stands on the sample types and the threads.
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -ffp-contract=off -DNDEBUG -I"$root/src" \
  "$here/fuzz_tiff_reader.cpp" "$root"/src/tiff/*.cpp "$root/src/tiles/sample_types.cpp" "$root/src/core/threads.cpp" \
  -o "$out/fuzz_tiff_reader"
cp "$here"/corpus-tiff/* "$out/corpus-tiff/"
fuzz=("$out/fuzz_tiff_reader" -artifact_prefix="$out/artifacts/" -timeout=10 -rss_limit_mb=2048)
echo "fuzz: replaying $(ls "$here/corpus-tiff" | wc -l) TIFF seed inputs"
"${fuzz[@]}" -runs=0 "$here/corpus-tiff" >"$out/replay-tiff.log" 2>&1 || { cat "$out/replay-tiff.log"; exit 1; }
echo "fuzz: fuzzing the TIFF reader and join for $tiff_seconds s"
"${fuzz[@]}" -max_total_time="$tiff_seconds" -max_len=4096 -print_final_stats=1 "$out/corpus-tiff" \
  >"$out/fuzz-tiff.log" 2>&1 || { tail -n 60 "$out/fuzz-tiff.log"; exit 1; }
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/fuzz-tiff.log" || true
echo "fuzz: no crash in the TIFF reader and join"
