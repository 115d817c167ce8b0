#!/bin/sh
# Quick compression benchmark: for a text file and a binary file of this machine,
# bits per byte and speed of vokra at levels 0, 1 and 5, next to xz -9 and
# bzip2 -9 measured in the same run.
#
# vokra is measured as one raw stream through the predictor and coder (helper
# bench/quick_stream.cpp, built here against the library of the build tree), with
# compression and decompression timed separately and the result checked.
#
# Usage: bench/quick.sh [BUILD_DIR] [FILE...]
#   BUILD_DIR  a configured build tree (default: build); it is brought up to date
#   FILE       files to measure (default: the GPL-3 text and /usr/bin/bash)
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  set -- /usr/share/common-licenses/GPL-3 /usr/bin/bash
fi

ninja -C "$build" vokra_core >/dev/null
helper="$build/quick_stream"
c++ -O2 -std=c++20 -I"$src" "$src/bench/quick_stream.cpp" "$build/libvokra_core.a" -o "$helper"

now() { date +%s.%N; }
# rate BYTES START END -> KB/s
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { t = b - a; if (t <= 0) t = 1e-6; printf "%.1f", n / 1024 / t }'; }
bpb() { awk -v n="$1" -v c="$2" 'BEGIN { printf "%.3f", n ? 8 * c / n : 0 }'; }

# tool NAME FILE COMPRESS-COMMAND DECOMPRESS-COMMAND
tool() {
  name=$1 file=$2 comp=$3 decomp=$4
  size=$(wc -c <"$file")
  tmp=$(mktemp)
  t0=$(now); sh -c "$comp" <"$file" >"$tmp"; t1=$(now)
  sh -c "$decomp" <"$tmp" | cmp -s - "$file" || echo "$name: round trip FAILED" >&2
  t2=$(now)
  csize=$(wc -c <"$tmp")
  rm -f "$tmp"
  printf '%-10s %10s %10s %7s %10s %10s\n' "$name" "$size" "$csize" "$(bpb "$size" "$csize")" \
    "$(rate "$size" "$t0" "$t1")" "$(rate "$size" "$t1" "$t2")"
}

for file in "$@"; do
  echo
  echo "$file"
  printf '%-10s %10s %10s %7s %10s %10s\n' "coder" "bytes" "packed" "bpb" "comp KB/s" "dec KB/s"
  for level in 0 1 5; do
    set -- $("$helper" "$file" "$level")
    printf '%-10s %10s %10s %7s %10s %10s  (%s kernels)\n' "vokra -$level" "$1" "$2" "$3" "$4" "$5" "$6"
  done
  if command -v xz >/dev/null; then tool "xz -9" "$file" "xz -9 -c" "xz -d -c"; fi
  if command -v bzip2 >/dev/null; then tool "bzip2 -9" "$file" "bzip2 -9 -c" "bzip2 -d -c"; fi
done
