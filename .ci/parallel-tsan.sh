#!/usr/bin/env bash
# A parallel archive through the given (ThreadSanitizer) program: a tree of the
# project's own files made on four threads with small segments, listed, tested,
# extracted and compared, and written to standard output.  Fails when any run
# fails or reports a race, or the extracted tree differs.
set -euo pipefail
program=$(realpath "$1")
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/vokra-tsan.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/tree" "$work/out"
cp README.md archive/classic/ClassicReader.cpp tests/data/x86/nsis-system-x86.dll "$work/in/tree/"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
(cd "$work/in" && "$program" -q -j 4 --segment-size=8K -1 a.vk tree)
"$program" -q -l "$work/in/a.vk" >/dev/null
"$program" -q -j 4 -t "$work/in/a.vk"
(cd "$work/out" && "$program" -q -j 4 ../in/a.vk)
diff -r "$work/in/tree" "$work/out/tree"
(cd "$work/out" && "$program" -q -j 3 ../in/a.vk)
"$program" -q -c "$work/in/a.vk" tree/README.md | cmp - README.md
echo "parallel archive under ThreadSanitizer: clean"
