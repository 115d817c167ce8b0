#!/usr/bin/env bash
# The library as a user gets it: configures and builds vokra in a fresh build
# directory, installs it into a fresh temporary prefix, removes the build, then
# builds the examples against that prefix alone, once with CMake's
# find_package(vokra) and once with pkg-config, and runs every one of them.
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
for f in include/vokra/vokra.h include/vokra/vokra.hpp lib/libvokra.so lib/libvokra.so.1 \
         lib/libvokra.so.1.0.0 lib/libvokra.a lib/cmake/vokra/vokraConfig.cmake \
         lib/cmake/vokra/vokraConfigVersion.cmake lib/pkgconfig/vokra.pc; do
  if [[ ! -e "$prefix/$f" ]]; then
    echo ".ci/example.sh: the install made no $f" >&2
    exit 1
  fi
done
# The shared library exports the public interface and nothing of the internals
# (cmake/vokra.map lists it).
extra=$(nm -DC --defined-only "$prefix/lib/libvokra.so" | cut -d' ' -f3- |
        grep -vE '^(vokra_[a-z_]+|vokra::[A-Za-z]+\(.*\))$' || true)
if [[ -n "$extra" ]]; then
  echo ".ci/example.sh: libvokra.so exports more than the public interface:" >&2
  printf '%s\n' "$extra" >&2
  exit 1
fi
if ! nm -DC --defined-only "$prefix/lib/libvokra.so" | grep -q ' vokra::compressBuffer('; then
  echo ".ci/example.sh: libvokra.so does not export vokra::compressBuffer" >&2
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
  if ! ldd "$program" | grep -q "libvokra.so.1 => $prefix/lib/libvokra.so.1"; then
    ldd "$program" >&2
    echo ".ci/example.sh: $program does not load $prefix/lib/libvokra.so.1" >&2
    exit 1
  fi
}

echo "== examples with CMake (find_package(vokra) from the prefix alone)"
cmake -S "$work/examples" -B "$work/examples-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
found=$(sed -n 's/^vokra_DIR:PATH=//p' "$work/examples-cmake/CMakeCache.txt")
if [[ "$(realpath "$found")" != "$(realpath "$prefix/lib/cmake/vokra")" ]]; then
  echo ".ci/example.sh: find_package(vokra) found $found, not the temporary prefix" >&2
  exit 1
fi
cmake --build "$work/examples-cmake" -j"$jobs"
for program in roundtrip roundtrip_c; do
  uses_prefix_library "$work/examples-cmake/$program"
  run "$work/examples-cmake/$program"
done
if ldd "$work/examples-cmake/roundtrip_c_static" | grep -q libvokra; then
  echo ".ci/example.sh: roundtrip_c_static loads libvokra.so instead of holding libvokra.a" >&2
  exit 1
fi
run "$work/examples-cmake/roundtrip_c_static"

echo "== examples with pkg-config (the prefix's vokra.pc alone)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
echo "pkg-config --cflags --libs vokra: $(pkg-config --cflags --libs vokra)"
sh "$work/examples/build-with-pkg-config.sh" "$work/examples-pkg-config"
for program in roundtrip roundtrip_c; do
  uses_prefix_library "$work/examples-pkg-config/$program"
  run "$work/examples-pkg-config/$program"
done
echo "examples: ok"
