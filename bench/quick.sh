#!/bin/sh
# Quick compression benchmark: for a text file and a binary file of this machine,
# bits per byte and speed of vokra at levels 0, 1 and 5, next to xz -9 and
# bzip2 -9 measured in the same run.
#
# vokra is measured with the program of the build tree (an archive of the one
# file is created, then extracted in an empty directory and compared).  While the
# program cannot create archives yet, the file is coded instead as one raw stream
# through the predictor and coder (helper bench/quick_stream.cpp, built here
# against the library of the build tree).  Compression and decompression are
# timed separately and the result is checked either way.
#
# Usage: bench/quick.sh [BUILD_DIR] [FILE...]
#   BUILD_DIR  a configured build tree (default: build); it is brought up to date
#   FILE       files to measure (default: the GPL-3 text and /usr/bin/bash)
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  set -- /usr/share/common-licenses/GPL-3 /usr/bin/bash
fi

ninja -C "$build" vokra vokra_core >/dev/null
vokra="$build/vokra"
if "$vokra" 2>/dev/null | grep -qE 'To compress: vokra|create ARCHIVE'; then
  mode=program
else
  mode=stream
  helper="$build/quick_stream"
  c++ -O2 -std=c++20 -I"$src" "$src/bench/quick_stream.cpp" "$build/libvokra_core.a" -o "$helper"
fi

now() { date +%s.%N; }
# rate BYTES START END -> KB/s
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { t = b - a; if (t <= 0) t = 1e-6; printf "%.1f", n / 1024 / t }'; }
bpb() { awk -v n="$1" -v c="$2" 'BEGIN { printf "%.3f", n ? 8 * c / n : 0 }'; }
row() { printf '%-10s %10s %10s %7s %10s %10s  %s\n' "$@"; }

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
  row "$name" "$size" "$csize" "$(bpb "$size" "$csize")" "$(rate "$size" "$t0" "$t1")" \
    "$(rate "$size" "$t1" "$t2")" ""
}

# program LEVEL FILE -> "bytes packed bpb comp-KB/s dec-KB/s"
program() {
  level=$1 file=$2
  work=$(mktemp -d)
  mkdir "$work/in" "$work/out"
  cp "$file" "$work/in/data"
  size=$(wc -c <"$file")
  t0=$(now); (cd "$work/in" && "$vokra" "-$level" ../archive data >/dev/null) || return 1; t1=$(now)
  (cd "$work/out" && "$vokra" ../archive >/dev/null) || return 1; t2=$(now)
  cmp -s "$work/out/data" "$file" || { echo "vokra -$level: round trip FAILED" >&2; return 1; }
  csize=$(wc -c <"$work/archive")
  rm -rf "$work"
  echo "$size $csize $(bpb "$size" "$csize") $(rate "$size" "$t0" "$t1") $(rate "$size" "$t1" "$t2")"
}

echo "vokra measured as: $mode"
for file in "$@"; do
  echo
  echo "$file"
  row "coder" "bytes" "packed" "bpb" "comp KB/s" "dec KB/s" ""
  for level in 0 1 5; do
    if [ "$mode" = program ]; then
      figures=$(program "$level" "$file") || exit 1
      row "vokra -$level" $figures "(archive)"
    else
      figures=$("$helper" "$file" "$level") || exit 1
      set -- $figures
      row "vokra -$level" "$1" "$2" "$3" "$4" "$5" "($6 kernels)"
    fi
  done
  if command -v xz >/dev/null; then tool "xz -9" "$file" "xz -9 -c" "xz -d -c"; fi
  if command -v bzip2 >/dev/null; then tool "bzip2 -9" "$file" "bzip2 -9 -c" "bzip2 -d -c"; fi
done
