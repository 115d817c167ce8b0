#!/usr/bin/env bash
# The library as a user gets it: configures and builds vokra in a fresh build
# directory, installs it into a fresh temporary prefix, removes the build,
# checks the shared library's symbols, then builds the examples against that
# prefix alone, once with CMake's find_package(vokra) in a project of C alone
# (the static library among them) and once with pkg-config, runs every one of
# them (the writer example's archive walked by the entry reader example and
# extracted by the installed program), extracts a text archive of the
# installed program with the extract example from another directory, and runs
# the Python example.
# Exits non-zero when any step fails or an example does not print "roundtrip: ok".
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/vokra-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=$(nproc)
(( jobs > 8 )) && jobs=8

echo "== library: build and install into a temporary prefix"
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOKRA_TESTS=OFF
cmake --build "$work/build" -j"$jobs"
cmake --install "$work/build" --prefix "$prefix"
rm -rf "$work/build"
for f in include/vokra/vokra.h include/vokra/vokra.hpp include/vokra/version.h lib/libvokra.so \
         lib/libvokra.so.2 lib/libvokra.so.2.0.0 lib/libvokra.a lib/cmake/vokra/vokraConfig.cmake \
         lib/cmake/vokra/vokraConfigVersion.cmake lib/pkgconfig/vokra.pc bin/vokra \
         share/vokra/Lexfold/zel-en.dic; do
  if [[ ! -e "$prefix/$f" ]]; then
    echo ".ci/example.sh: the install made no $f" >&2
    exit 1
  fi
done
# The shared library exports the functions of vokra.h and nothing else, each
# under the interface's version node (cmake/vokra.map).
extra=$(nm -D --defined-only --with-symbol-versions "$prefix/lib/libvokra.so" |
        awk '$2 != "A" {print $3}' | grep -vE '^vokra_[a-z_0-9]+@@VOKRA_2(\.1)?$' || true)
if [[ -n "$extra" ]]; then
  echo ".ci/example.sh: libvokra.so exports more than the C interface, or outside VOKRA_2:" >&2
  printf '%s\n' "$extra" >&2
  exit 1
fi
if ! nm -D --defined-only "$prefix/lib/libvokra.so" | grep -qE ' vokra_compress(@@VOKRA_2)?$'; then
  echo ".ci/example.sh: libvokra.so does not export vokra_compress" >&2
  exit 1
fi

# Copies of the examples outside the source tree, so that nothing of it (its
# headers in particular) is in reach of the compilers.
cp -r "$source_dir/examples" "$work/examples"
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

run() {
  local program=$1 output
  echo "-- $program"
  if ! output=$("$program" 2>&1); then
    printf '%s\n' "$output"
    echo ".ci/example.sh: $program failed" >&2
    exit 1
  fi
  printf '%s\n' "$output"
  if [[ "$(printf '%s\n' "$output" | tail -n 1)" != "roundtrip: ok" ]]; then
    echo ".ci/example.sh: $program did not end with \"roundtrip: ok\"" >&2
    exit 1
  fi
}

uses_prefix_library() {
  # The shared library the program loads is the installed one.
  local program=$1
  # (grep reads all of it: with -q, ldd could end on a broken pipe.)
  if ! ldd "$program" | grep "libvokra.so.2 => $prefix/lib/libvokra.so.2" >/dev/null; then
    ldd "$program" >&2
    echo ".ci/example.sh: $program does not load $prefix/lib/libvokra.so.2" >&2
    exit 1
  fi
}

echo "== examples with CMake (find_package(vokra) from the prefix alone, a project of C alone)"
cmake -S "$work/examples" -B "$work/examples-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_EXAMPLES_CXX=OFF -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
found=$(sed -n 's/^vokra_DIR:PATH=//p' "$work/examples-cmake/CMakeCache.txt")
if [[ "$(realpath "$found")" != "$(realpath "$prefix/lib/cmake/vokra")" ]]; then
  echo ".ci/example.sh: find_package(vokra) found $found, not the temporary prefix" >&2
  exit 1
fi
if grep -q '^CMAKE_CXX_COMPILER:' "$work/examples-cmake/CMakeCache.txt"; then
  echo ".ci/example.sh: the examples' project of C alone enabled C++" >&2
  exit 1
fi
cmake --build "$work/examples-cmake" -j"$jobs"
uses_prefix_library "$work/examples-cmake/oneshot"
run "$work/examples-cmake/oneshot"
if ldd "$work/examples-cmake/oneshot_static" | grep -q libvokra; then
  echo ".ci/example.sh: oneshot_static loads libvokra.so instead of holding libvokra.a" >&2
  exit 1
fi
run "$work/examples-cmake/oneshot_static"
# The writer's archive, walked by the entry reader and extracted by the program.
mkdir "$work/entries"
for program in writer entries; do
  uses_prefix_library "$work/examples-cmake/$program"
  (cd "$work/entries" && run "$work/examples-cmake/$program")
done
(cd "$work/entries" && "$prefix/bin/vokra" writer.vk >/dev/null && cmp docs/empty /dev/null)

echo "== a text archive of the installed program, extracted by a program of the prefix elsewhere"
# The build tree is gone and the prefix is not the one configured: the library
# finds the dictionaries from its own place, <prefix>/share/vokra/Lexfold.
mkdir "$work/texts" "$work/elsewhere" "$work/extracted"
cp README.md "$work/texts/README.md"
(cd "$work/texts" && "$prefix/bin/vokra" -2 ../texts.vk README.md >/dev/null)
uses_prefix_library "$work/examples-cmake/extract"
(cd "$work/elsewhere" && "$work/examples-cmake/extract" ../texts.vk ../extracted)
cmp README.md "$work/extracted/README.md"

echo "== examples with pkg-config (the prefix's vokra.pc alone)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
echo "pkg-config --cflags --libs vokra: $(pkg-config --cflags --libs vokra)"
sh "$work/examples/build-with-pkg-config.sh" "$work/examples-pkg-config"
for program in roundtrip oneshot; do
  uses_prefix_library "$work/examples-pkg-config/$program"
  run "$work/examples-pkg-config/$program"
done

echo "== the Python example (ctypes) on the prefix's library"
output=$(/usr/bin/python3 "$work/examples/roundtrip.py" "$prefix/lib/libvokra.so.2")
printf '%s\n' "$output"
[[ "$(printf '%s\n' "$output" | tail -n 1)" == "roundtrip: ok" ]]
echo "examples: ok"
