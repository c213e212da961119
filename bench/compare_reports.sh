#!/usr/bin/env bash
# Differential check: builds tarvinex at a reference commit in a temporary
# git worktree, runs it and the current build on generated list pairs, and
# fails unless the four reports, the console lines and the exit code of
# both are byte for byte the same.
#
# Usage: bench/compare_reports.sh REFERENCE_COMMIT [--binary PATH]
#          [--pairs "real:1000000 wide:100000 flat:1000000"] [--seed N]
#          [--template LIST] [--format first|long|v3]
# BUILD_JOBS caps the parallel build jobs (default: every core).
# The lists are the ones bench/run_benchmarks.sh generates, under
# build-bench/lists; missing ones are generated. The real pairs repeat the
# tree of LIST, by default the first list of the real source pair in
# ../shared/testdata; without it the default pairs leave them out and say so.
# --format writes the pairs in the long format (v2) or v3 instead of the
# first; a reference that reads no v3 makes every v3 pair differ.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/list_pairs.sh"
reference=${1:?usage: compare_reports.sh REFERENCE_COMMIT [options]}
shift
binary=""
pairs="real:1000000 real:4000000 wide:100000 wide:200000 flat:1000000 flat:4000000"
pairs_named=0
seed=1
template=$default_template
template_named=0
format=first
while (($# > 0)); do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    --pairs) pairs=$2; pairs_named=1; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --template) template=$2; template_named=1; shift 2 ;;
    --format) format=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

if [[ " $pairs" == *" real:"* ]]; then
  explicit=$((pairs_named || template_named))
  if ! usable_template "$template" "$explicit"; then
    ((explicit)) && exit 2
    pairs=$(tr ' ' '\n' <<<"$pairs" | grep -v '^real:' | tr '\n' ' ')
  fi
fi

source "$repo/bench/reference_build.sh"
build_current tarvinex
build_reference "$reference" tarvinex

# Runs one binary on a pair, in a new session so that the console lines go to
# standard error and can be kept; leaves the reports and console in `out`.
# The reports are named from inside `out`: an argument keeps 255 bytes.
run() {
  local program=$1 lists=$2 out=$3 status=0
  mkdir -p "$out"
  (cd "$out" && setsid "$program" "$lists/list1.txt" "$lists/list2.txt" \
    new,missing,same,changed </dev/null >stdout 2>console) || status=$?
  echo "$status" >"$out/status"
}

failed=0
for pair in $pairs; do
  shape=${pair%%:*}
  size=${pair#*:}
  lists=$(pair_dir "$shape" "$size" "$seed" "$template" "$format")
  run "$reference_binary" "$lists" "$scratch/reference"
  run "$binary" "$lists" "$scratch/current"
  # The console names the lists as given, which is the same for both runs.
  if diff -r -q "$scratch/reference" "$scratch/current" >/dev/null; then
    echo "same   $shape $size ($format): $(wc -l <"$scratch/current/same") same," \
      "$(wc -l <"$scratch/current/changed") changed," \
      "$(wc -l <"$scratch/current/missing") missing," \
      "$(wc -l <"$scratch/current/new") new"
  else
    echo "DIFFER $shape $size ($format):"
    diff -r -q "$scratch/reference" "$scratch/current" || true
    failed=1
  fi
  rm -rf "$scratch/reference" "$scratch/current"
done
exit "$failed"
