#!/bin/bash
# Compares the speed of two builds of vokra in one run, for people (not CI):
#   bash bench/compare_builds.sh OLD_VOKRA NEW_VOKRA FILE [LEVELS] [ROUNDS] [CHECK]
# Compresses FILE at each of LEVELS (default 5; a list such as 0,5,8 takes the
# levels one after the other) with each build in turn, ROUNDS times (default
# 5), alternating so that both see the same machine load, checks that both
# builds write the same archive (the old one may lack the checksum trailer the
# new one has behind the stream) and that it extracts to FILE, and prints per
# level the minimum and median wall time of each and the ratio new/old of the
# minima, then the same for extracting (each build its own archive, again
# alternating, ROUNDS times).  CHECK "cross" replaces the check of the same archive, for builds
# whose data behind the coded stream differs, by a check that each build
# extracts the other's archive to FILE.  Run each program where it was built:
# a build finds the text dictionaries beside it, and one without them codes
# text differently.
set -euo pipefail
OLD="$(realpath "$1")"; NEW="$(realpath "$2")"; FILE="$(realpath "$3")"
LEVELS="${4:-5}"; ROUNDS="${5:-5}"; CHECK="${6:-same}"
WORK="$(mktemp -d)"; trap 'rm -rf "$WORK"' EXIT
NAME="$(basename "$FILE")"  # the name decides the transform (.dll: x86)
cp "$FILE" "$WORK/$NAME"
compare() {  # level
  local LEVEL="$1"
  run() {  # build tag -> seconds
    rm -f "$WORK/$2.vk"
    local start end
    start=$(date +%s.%N)
    (cd "$WORK" && "$1" "-$LEVEL" "$2.vk" "$NAME" >/dev/null)
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  }
  old=(); new=()
  for ((i = 0; i < ROUNDS; i++)); do
    old+=("$(run "$OLD" old)"); new+=("$(run "$NEW" new)")
  done
  extracts() {  # build archive: the build extracts the archive to FILE
    rm -rf "$WORK/x" && mkdir "$WORK/x" && (cd "$WORK/x" && "$1" "../$2" >/dev/null) &&
      cmp -s "$WORK/x/$NAME" "$FILE"
  }
  if [ "$CHECK" = cross ]; then
    extracts "$OLD" new.vk && extracts "$NEW" old.vk ||
      { echo "compare_builds: a build does not extract the other's archive" >&2; exit 1; }
  else
    cmp -s -n "$(stat -c %s "$WORK/old.vk")" "$WORK/old.vk" "$WORK/new.vk" ||
      { echo "compare_builds: the archives differ" >&2; exit 1; }
  fi
  extracts "$NEW" new.vk || { echo "compare_builds: extraction differs" >&2; exit 1; }
  timed_extract() {  # build archive -> seconds
    rm -rf "$WORK/x" && mkdir "$WORK/x"
    local start end
    start=$(date +%s.%N)
    (cd "$WORK/x" && "$1" "../$2" >/dev/null)
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  }
  old_x=(); new_x=()
  for ((i = 0; i < ROUNDS; i++)); do
    old_x+=("$(timed_extract "$OLD" old.vk)"); new_x+=("$(timed_extract "$NEW" new.vk)")
  done
  stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "min %.3f s, median %.3f s", a[1], a[int((NR+1)/2)]}'; }
  min() { printf '%s\n' "$@" | sort -g | head -1; }
  echo "file $(basename "$FILE") ($(stat -c %s "$FILE") bytes), level $LEVEL, $ROUNDS rounds each"
  echo "  old: $(stats "${old[@]}")"
  echo "  new: $(stats "${new[@]}")"
  echo "  new/old (minima): $(echo "scale=4; $(min "${new[@]}") / $(min "${old[@]}")" | bc)"
  echo "  extract old: $(stats "${old_x[@]}")"
  echo "  extract new: $(stats "${new_x[@]}")"
  echo "  extract new/old (minima): $(echo "scale=4; $(min "${new_x[@]}") / $(min "${old_x[@]}")" | bc)"
}
IFS=, read -ra LEVEL_LIST <<<"$LEVELS"
for level in "${LEVEL_LIST[@]}"; do compare "$level"; done
