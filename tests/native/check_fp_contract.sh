#!/usr/bin/env bash
# Shows that no multiply and add of the library is fused into one FMA
# instruction under R's flags, even where the compiler is allowed FMA and
# told to optimise hard: with R's GNU dialect GCC contracts a * b + c by
# default, and only the pragma of exact_fp.h stops it.
#
#   check_fp_contract.sh <src dir> <compiler> <flags...>
#
# Compiles a probe without and with exact_fp.h (the first must fuse, or the
# check would prove nothing), then every module of the library, with the
# given flags plus -mfma -O3, and looks for FMA instructions in the objects.
# Exits 77 (skipped) off x86-64, where the instruction names differ.
set -euo pipefail
src=$1; shift
cxx=$1; shift
[ "$(uname -m)" = x86_64 ] || { echo "not x86-64: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=("$@" -mfma -O3 -I"$src")
fma='\bv?f(n)?m(add|sub)[0-9]{3}[sp][sd]\b'

fused() {  # the FMA instructions of an object, one per line
  objdump -d --no-show-raw-insn "$1" | grep -Eo "$fma" || true
}

probe='double axpy(double a, double b, double c) { return a * b + c; }'
printf '%s\n' "$probe" >"$work/plain.cpp"
printf '#include "core/exact_fp.h"\n%s\n' "$probe" >"$work/exact.cpp"
for tu in plain exact; do
  $cxx "${flags[@]}" -c "$work/$tu.cpp" -o "$work/$tu.o"
done
[ -n "$(fused "$work/plain.o")" ] ||
  { echo "the probe without exact_fp.h was not fused: these flags cannot show the pragma's effect"; exit 1; }
[ -z "$(fused "$work/exact.o")" ] || { echo "exact_fp.h did not keep a * b + c unfused"; exit 1; }
echo "probe: fused without exact_fp.h, not fused with it"

status=0
modules=$(find "$src" -name '*.cpp' | sort)
for module in $modules; do
  name=$(echo "${module#"$src"/}" | sed 's#/#_#g; s#\.cpp$##')
  $cxx "${flags[@]}" -c "$module" -o "$work/$name.o"
  found=$(fused "$work/$name.o" | sort | uniq -c | tr -s ' ' | tr '\n' ';')
  if [ -n "$found" ]; then echo "$name: fused multiply-adds:$found"; status=1; fi
done
[ $status -eq 0 ] && echo "modules: no fused multiply-add in $(echo "$modules" | wc -l) modules"
exit $status
