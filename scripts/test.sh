#!/usr/bin/env bash
# Builds everything and runs all tests, in four parts:
#   - the release build (warnings as errors), the whole test suite, the
#      manual pages and Debian package checked, and the paired benchmark
#      runner tried on a tiny pair;
#   - the whole suite again built by clang++ under AddressSanitizer and
#      UndefinedBehaviorSanitizer, halting on the first report;
#   - the end-to-end runs and the threaded units built by clang++ under
#      ThreadSanitizer, halting on the first report;
#   - every libFuzzer target for a bounded time (TARVINEX_FUZZ_SECONDS,
#      30 by default), from its seed corpus in fuzz/corpus/.
# Any failure, sanitizer report or fuzzer finding fails the script. A line
# starting with "==" marks the start of each step; the script closes with one
# line for each skipped test, naming it and the reason it gave, and a last
# line that sums up every step (tests passed and skipped, fuzz inputs,
# seconds) or names the one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${TARVINEX_FUZZ_SECONDS:-30}
jobs=$(nproc)

# The figures of each finished step, for the closing line.
finished=()
step_name=""
step_figures=""
step_start=$SECONDS
finish_step() {
  if [[ -n $step_name ]]; then
    finished+=("$step_name ${step_figures:+$step_figures, }$((SECONDS - step_start)) s")
  fi
  step_name=""
  step_figures=""
}
start_step() {  # start_step NAME
  finish_step
  step_name=$1
  step_start=$SECONDS
  echo "== $1"
}
# The skipped tests of every step, one line each, for the closing lines.
skipped_tests=$(mktemp)
# "N passed, M skipped" from the output of a ctest run; notes each skipped
# test with the reason its skip gave, which ctest keeps in its full log
# (Testing/Temporary/LastTest.log beside LOG).
test_counts() {  # test_counts LOG
  local passed skipped
  passed=$(grep -cE ' Passed +[0-9.]+ sec$' "$1" || true)
  skipped=$(grep -cE '\*\*\*Skipped +[0-9.]+ sec$' "$1" || true)
  # GoogleTest prints "FILE:LINE: Skipped", the message, then "[  SKIPPED ]".
  awk -v step="$step_name" '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; skipping = 0; next }
    /^[^ ]+:[0-9]+: Skipped$/ { skipping = 1; reason = ""; next }
    skipping && /^\[  SKIPPED \] / {
      print step ": skipped " name ": " (reason == "" ? "(no reason given)" : reason)
      skipping = 0
      next
    }
    # A SCOPED_TRACE adds its lines after the message: they are not the reason.
    skipping && /^Google Test trace:$/ { skipping = 2; next }
    skipping == 1 && NF { reason = reason (reason == "" ? "" : " ") $0 }
  ' "$(dirname "$1")/Testing/Temporary/LastTest.log" >>"$skipped_tests"
  echo "$passed passed, $skipped skipped"
}
closing_line() {
  local code=$? failed=$step_name summary
  finish_step
  cat "$skipped_tests"
  rm -f "$skipped_tests"
  summary=$(printf '%s; ' "${finished[@]}")
  summary=${summary%; }
  if ((code == 0)); then
    echo "test.sh: passed in $SECONDS s: $summary"
  else
    echo "test.sh: FAILED in step '${failed:-setup}' (exit code $code)" \
      "after $SECONDS s${summary:+: $summary}"
  fi
}
trap closing_line EXIT

start_step dependencies
scripts/install-deps.sh clang libclang-rt-dev python3-matplotlib

# The release build and its tests.
start_step "release build"
cmake --preset release -DTARVINEX_WERROR=ON
cmake --build --preset release -j "$jobs"
start_step "release tests"
ctest --preset release | tee build/release/ctest.log
step_figures=$(test_counts build/release/ctest.log)
start_step packaging
scripts/check_packaging.sh build/release
start_step "benchmark runner"
# Two rounds on a pair of 2,000 lines and a scaling run over it and one of
# 4,000: every run is counted, the table has its rows, the picture is drawn.
bench_dir=build/release/paired-runs
rm -rf "$bench_dir"
for lines in 2000 4000; do
  python3 bench/generate_lists.py flat "$lines" "$bench_dir/flat$lines" >/dev/null
done
for mode in paired scaling; do
  # A round: cat, tarvinex twice and the dictionary; with --scaling, the
  # first three for each pair.
  pairs=(flat:2000="$bench_dir/flat2000")
  scaling=()
  runs=4
  if [[ $mode == scaling ]]; then
    pairs+=(flat:4000="$bench_dir/flat4000")
    scaling=(--scaling)
    runs=6
  fi
  /usr/bin/python3 -B bench/paired_runs.py --binary build/release/tarvinex \
    --out "$bench_dir/$mode" --rounds 2 "${scaling[@]}" "${pairs[@]}" \
    >/dev/null 2>"$bench_dir/$mode.log" || { cat "$bench_dir/$mode.log" >&2; exit 1; }
  [[ $(wc -l <"$bench_dir/$mode/runs.tsv") == $((2 * runs + 1)) && \
     $(grep -c '^| flat | ' "$bench_dir/$mode/$mode.md") == $((${#pairs[@]} * 2)) && \
     $(head -c 5 "$bench_dir/$mode/$mode.svg") == "<?xml" ]] ||
    { echo "benchmark runner: $mode output incomplete in $bench_dir/$mode" >&2; exit 1; }
done
step_figures="2 runs"
start_step "sanitizer build"

# The sanitizer build, with leak detection on: all node memory stays reachable from the
# arena that holds it.
cmake --preset asan -DTARVINEX_WERROR=ON
cmake --build --preset asan -j "$jobs"
start_step "sanitizer tests"
ctest --preset asan | tee build/asan/ctest.log
step_figures=$(test_counts build/asan/ctest.log)
start_step "thread sanitizer build"

# The program and the tests under ThreadSanitizer, on the tests that
# run the helper threads (the tsan test preset). Left out by name there: the
# address-space and stack limit tests, which the sanitizer's own mappings
# and stacks do not fit, and the sweeps that make each counted operation
# fail in turn, hundreds of runs that take minutes each under it; the same
# threaded code runs in the tests kept. A run that ends while its helpers
# still work (a failure, a Ctrl-C) leaves them unjoined by design, so thread
# leaks are not reported.
cmake --preset tsan -DTARVINEX_WERROR=ON
cmake --build --preset tsan -j "$jobs"
start_step "thread sanitizer tests"
ctest --preset tsan | tee build/tsan/ctest.log
step_figures=$(test_counts build/tsan/ctest.log)
start_step "fuzz build"

# The fuzzers run side by side; what they find is written next to
# their logs. Each starts from its seeds and the corpus of earlier runs.
# Every input frees its own arena, so leaks are looked for after each.
fuzz_dir=build/fuzz
cmake --preset fuzz -DTARVINEX_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
start_step fuzzers
targets=(list_line_fuzzer long_line_fuzzer file_index_fuzzer compare_fuzzer)
pids=()
for target in "${targets[@]}"; do
  echo "== fuzz $target for $fuzz_seconds s"
  mkdir -p "$fuzz_dir/corpus/$target" "$fuzz_dir/findings"
  rm -f "$fuzz_dir/findings/$target-"*
  dictionary=()
  if [[ $target != file_index_fuzzer ]]; then dictionary=(-dict=fuzz/list.dict); fi
  "$fuzz_dir/fuzz/$target" -max_total_time="$fuzz_seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
    "${dictionary[@]}" \
    -artifact_prefix="$fuzz_dir/findings/$target-" \
    "$fuzz_dir/corpus/$target" "fuzz/corpus/$target" \
    >"$fuzz_dir/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}" && ! compgen -G "$fuzz_dir/findings/$target-*" >/dev/null; then
    inputs=$(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' \
      "$fuzz_dir/$target.log" | cut -d' ' -f2 || true)
    echo "fuzz $target: $inputs inputs, no finding"
    step_figures+="${step_figures:+, }$target $inputs inputs"
  else
    echo "fuzz $target: FINDING (log: $fuzz_dir/$target.log)"
    tail -n 60 "$fuzz_dir/$target.log"
    failed=1
  fi
done
if ((failed)); then
  echo "a fuzz target found a fault; its input is in $fuzz_dir/findings/"
  exit 1
fi
echo "fuzz targets: no finding"
