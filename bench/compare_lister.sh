#!/usr/bin/env bash
# Differential check of the lister: builds tarvinex-list at a reference
# commit in a temporary git worktree and fails unless the current build
# writes what the reference wrote in v2 and in the first format, list,
# warnings and exit code byte for byte, on each tree and under TZ=UTC and
# TZ=America/New_York. A reference from before v3 knows no --format: its
# default is v2 and --dos the first format.
#
# Usage: bench/compare_lister.sh REFERENCE_COMMIT [--binary PATH] [DIR...]
# The trees default to /usr/include and /usr/share/doc. A v2 list's first
# line shows the second it was taken: a pair of runs is made again, up to
# five times, until both fall in one second.
# BUILD_JOBS caps the parallel build jobs (default: every core).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
reference=${1:?usage: compare_lister.sh REFERENCE_COMMIT [--binary PATH] [DIR...]}
shift
binary=""
trees=()
while (($# > 0)); do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    *) trees+=("$1"); shift ;;
  esac
done
((${#trees[@]} > 0)) || trees=(/usr/include /usr/share/doc)

source "$repo/bench/reference_build.sh"
build_current tarvinex-list
build_reference "$reference" tarvinex-list

# The reference's options for a format.
reference_options() {
  if "$reference_binary" --help | grep -q -- '--format'; then
    echo "--format $1"
  elif [[ $1 == dos ]]; then
    echo "--dos"
  fi
}

# Runs a binary with its options on a tree; leaves list, warnings and
# status under `out`.
run() {
  local out=$1 zone=$2 tree=$3 program=$4 status=0
  shift 4
  mkdir -p "$out"
  TZ=$zone "$program" "$@" "$tree" >"$out/list" 2>"$out/warnings" </dev/null ||
    status=$?
  echo "$status" >"$out/status"
}

failed=0
for tree in "${trees[@]}"; do
  for zone in UTC America/New_York; do
    for format in v2 dos; do
      read -r -a old_options <<<"$(reference_options "$format")"
      for attempt in 1 2 3 4 5; do
        run "$scratch/old" "$zone" "$tree" "$reference_binary" \
          ${old_options[@]+"${old_options[@]}"}
        run "$scratch/new" "$zone" "$tree" "$binary" --format "$format"
        cmp -s "$scratch/old/list" "$scratch/new/list" && break
        # Only the first line may differ, when a second passed in between.
        cmp -s <(tail -n +2 "$scratch/old/list") \
          <(tail -n +2 "$scratch/new/list") || break
      done
      result=same
      for part in list warnings status; do
        if ! cmp -s "$scratch/old/$part" "$scratch/new/$part"; then
          result="differs in its $part"
          failed=1
        fi
      done
      lines=$(wc -l <"$scratch/new/list")
      echo "$tree, TZ=$zone, $format: $lines lines, $result"
    done
  done
done
((failed == 0)) && echo "tarvinex-list writes what $reference wrote"
exit "$failed"
