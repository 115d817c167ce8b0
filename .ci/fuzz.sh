#!/usr/bin/env bash
# Fuzzing on every submission: builds the libFuzzer harnesses (tests/fuzz/fuzz_*.cpp)
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer, replays the
# regression corpus (tests/fuzz/corpus/<harness>/: seeds and every input that
# ever failed), then runs every harness for a fixed time, all in parallel.
#   VOKRA_FUZZ_SECONDS  seconds each harness runs (default 60; 0 replays only)
#   VOKRA_FUZZ_BUILD    build directory (default build-fuzz)
#   VOKRA_FUZZ_PENDING  1: also replay tests/fuzz/pending/ (inputs of findings
#                       whose fix has not landed; they fail until it does)
# Exits non-zero when the build fails or any harness reports a crash, a leak, a
# timeout or an out-of-memory; the failing inputs are kept in $VOKRA_FUZZ_BUILD/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VOKRA_FUZZ_SECONDS:-60}
build=${VOKRA_FUZZ_BUILD:-build-fuzz}
export DEBIAN_FRONTEND=noninteractive

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get update
  apt-get install -y --no-install-recommends clang libclang-rt-14-dev cmake ninja-build </dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVOKRA_FUZZ=ON -DVOKRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

# Input size limits: the decoders are slow per byte, so short inputs keep the
# number of executions useful.
max_len() {
  case $1 in
    fuzz_compress_roundtrip) echo 4097 ;;
    fuzz_decompress_archive) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
harnesses=()
for src in tests/fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$src" .cpp)"); done
common=(-timeout=60 -rss_limit_mb=3072 -close_fd_mask=3 -print_final_stats=1)

status=0
echo "== replaying the regression corpus"
for h in "${harnesses[@]}"; do
  corpus=tests/fuzz/corpus/$h
  [[ -d $corpus ]] || continue
  mkdir -p "$findings/$h"
  if ! "$build/$h" "${common[@]}" -artifact_prefix="$findings/$h/" "$corpus"/* \
      >"$findings/$h.replay.log" 2>&1; then
    echo "$h: an input of the regression corpus fails; see $findings/$h.replay.log" >&2
    tail -n 40 "$findings/$h.replay.log" >&2
    status=1
  else
    echo "$h: $(ls "$corpus" | wc -l) inputs pass"
  fi
done

if [[ ${VOKRA_FUZZ_PENDING:-0} == 1 ]]; then
  echo "== replaying the inputs of pending findings"
  for dir in tests/fuzz/pending/*/; do
    h=$(basename "$dir")
    mkdir -p "$findings/$h"
    # A pending slow input fails by its time: 20 s is ten times what any
    # regression input needs in this build.
    if "$build/$h" "${common[@]}" -timeout=20 -artifact_prefix="$findings/$h/" "$dir"* \
        >"$findings/$h.pending.log" 2>&1; then
      echo "$h: the pending inputs pass now; move them into tests/fuzz/corpus/$h/"
    else
      echo "$h: a pending input still fails; see $findings/$h.pending.log" >&2
      status=1
    fi
  done
fi

if [[ $seconds -gt 0 ]]; then
  echo "== fuzzing each harness for $seconds s"
  pids=()
  for h in "${harnesses[@]}"; do
    mkdir -p "$findings/$h" "$findings/$h.corpus"
    seeds=()
    [[ -d tests/fuzz/corpus/$h ]] && seeds=("tests/fuzz/corpus/$h")
    # New inputs go to a scratch corpus, never into the repository.
    "$build/$h" "${common[@]}" -max_total_time="$seconds" -max_len="$(max_len "$h")" \
      -artifact_prefix="$findings/$h/" "$findings/$h.corpus" ${seeds[@]+"${seeds[@]}"} \
      >"$findings/$h.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!harnesses[@]}"; do
    h=${harnesses[$i]}
    if wait "${pids[$i]}"; then
      echo "$h: $(grep -E '^stat::number_of_executed_units' "$findings/$h.log" | awk '{print $2}') executions," \
           "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$findings/$h.log" | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
    else
      echo "$h: failed; see $findings/$h.log and the inputs in $findings/$h/" >&2
      grep -E 'ERROR|SUMMARY|==[0-9]+==' "$findings/$h.log" | head -n 20 >&2 || true
      status=1
    fi
  done
fi
exit $status
