#!/usr/bin/env bash
# The long trust checks, too slow for the test suite, run against a built
# program:
#   - SIGKILL at random moments of a create and of an extraction, 20 times
#     each: no partial archive or file, no temporary file, and a retry succeeds;
#   - a full file system (a small tmpfs; needs root) while extracting into a
#     subdirectory: status 1, no temporary file, and once there is room a retry
#     succeeds;
#   - 100,000 files under a hard limit of 256 open files, single-stream and
#     parallel, created and extracted with status 0.
# Prints one line per check and exits non-zero when one fails.
#   tests/trust-stress.sh build/vokra [kills] [files]
set -uo pipefail
vokra=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
kills=${2:-20}
files=${3:-100000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'umount "$work/small" 2>/dev/null; rm -rf "$work"' EXIT
status=0
say() { echo "$*"; }
failed() { echo "FAILED: $*"; status=1; }
# Names a run must never leave: temporary outputs.
leftovers() { find "$1" -name '*.vokra-*' | wc -l; }

# Inputs that take a few seconds to archive at level 1.
mkdir -p "$work/src/tree"
for i in $(seq 1 4); do
  cat "$here"/../archive/*.cpp "$here"/../README.md > "$work/src/tree/part$i.txt"
  head -c 100000 /dev/urandom > "$work/src/tree/noise$i.bin"
done
(cd "$work/src" && "$vokra" -1 whole.vk tree > /dev/null) || failed "the reference archive"

# SIGKILL during a create and during an extraction.
for mode in create extract; do
  left=0 retried=0
  for k in $(seq 1 "$kills"); do
    run=$work/kill-$mode-$k
    mkdir -p "$run"
    if [[ $mode == create ]]; then
      cp -r "$work/src/tree" "$run/tree"
      (cd "$run" && exec "$vokra" -1 a.vk tree > /dev/null 2>&1) &
    else
      cp "$work/src/whole.vk" "$run/a.vk"
      (cd "$run" && exec "$vokra" a.vk > /dev/null 2>&1) &
    fi
    pid=$!
    sleep "0.$(( RANDOM % 10 ))$(( RANDOM % 10 ))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    left=$(( left + $(leftovers "$run") ))
    if [[ $mode == create ]]; then
      rm -f "$run/a.vk"  # a run that finished before the kill
      (cd "$run" && "$vokra" -1 a.vk tree > /dev/null 2>&1) && retried=$(( retried + 1 ))
    else
      (cd "$run" && "$vokra" a.vk > /dev/null 2>&1) && retried=$(( retried + 1 ))
    fi
    rm -rf "$run"
  done
  say "SIGKILL during $mode, $kills times: $left temporary files left, $retried retries succeeded"
  [[ $left -eq 0 && $retried -eq $kills ]] || failed "SIGKILL during $mode"
done

# A full file system during an extraction into a subdirectory.
if [[ $(id -u) -eq 0 ]] && mkdir -p "$work/small" && mount -t tmpfs -o size=3m tmpfs "$work/small"; then
  mkdir -p "$work/full/sub"
  head -c 1500000 /dev/urandom > "$work/full/sub/big.bin"
  (cd "$work/full" && "$vokra" -0 a.vk sub > /dev/null 2>&1)
  cp "$work/full/a.vk" "$work/small/a.vk"
  head -c 1200000 /dev/zero > "$work/small/filler"
  (cd "$work/small" && "$vokra" a.vk > /dev/null 2> "$work/full.err")
  full=$?
  left=$(leftovers "$work/small")
  rm "$work/small/filler"
  (cd "$work/small" && "$vokra" a.vk > /dev/null 2>&1)
  retry=$?
  say "no space left during extraction: status $full ($(head -n 1 "$work/full.err")), $left temporary files left, retry status $retry"
  [[ $full -eq 1 && $left -eq 0 && $retry -eq 0 ]] || failed "no space left"
  umount "$work/small"
else
  say "no space left: not checked (needs root for a tmpfs)"
fi

# Many files under a small hard limit of open files.
mkdir -p "$work/many/d"
python3 - "$work/many/d" "$files" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = os.path.join(d, "%03d" % (i % 1000))
    if i < 1000:
        os.mkdir(sub)
    with open(os.path.join(sub, "f%d" % i), "w") as f:
        f.write("file %d\n" % i)
PY
for jobs in "" "-j"; do
  rm -rf "$work/many/out" && mkdir "$work/many/out"
  (ulimit -Sn 256 && ulimit -Hn 256 && cd "$work/many" && "$vokra" $jobs -0 a.vk d > /dev/null 2> "$work/many.err")
  created=$?
  mv "$work/many/a.vk" "$work/many/out/a.vk" 2>/dev/null
  (ulimit -Sn 256 && ulimit -Hn 256 && cd "$work/many/out" && "$vokra" a.vk > /dev/null 2>> "$work/many.err")
  extracted=$?
  same=$(diff -r "$work/many/d" "$work/many/out/d" > /dev/null && echo same || echo different)
  say "$files files under ulimit -Hn 256${jobs:+ with $jobs}: create status $created, extract status $extracted, trees $same"
  [[ $created -eq 0 && $extracted -eq 0 && $same == same ]] || { failed "many files $jobs"; head -n 3 "$work/many.err"; }
done
exit $status
