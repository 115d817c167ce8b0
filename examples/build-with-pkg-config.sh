#!/bin/sh
# Builds the examples with the flags that pkg-config gives for an installed
# vokra (set PKG_CONFIG_PATH to <prefix>/lib/pkgconfig when it is not a system
# prefix):  sh examples/build-with-pkg-config.sh [output-directory]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-.}
mkdir -p "$out"
flags=$(pkg-config --cflags --libs vokra)
# shellcheck disable=SC2086  # the flags are a list of words
${CXX:-c++} -std=c++17 -O2 -Wall "$here/roundtrip.cpp" -o "$out/roundtrip" $flags
for example in oneshot extract writer entries; do
  # shellcheck disable=SC2086
  ${CC:-cc} -O2 -Wall "$here/$example.c" -o "$out/$example" $flags
done
echo "built $out/roundtrip, $out/oneshot, $out/extract, $out/writer and $out/entries"
