#!/usr/bin/env bash
# Builds everything and runs all tests, in three steps:
#   1. the release build (warnings as errors), the whole test suite, and the
#      manual pages and Debian package checked;
#   2. the whole suite again built by clang++ under AddressSanitizer and
#      UndefinedBehaviorSanitizer, halting on the first report;
#   3. every libFuzzer target for a bounded time (TARVINEX_FUZZ_SECONDS,
#      30 by default), from its seed corpus in fuzz/corpus/.
# Any failure, sanitizer report or fuzzer finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${TARVINEX_FUZZ_SECONDS:-30}
jobs=$(nproc)

scripts/install-deps.sh clang libclang-rt-dev

# Step 1.
cmake --preset release -DTARVINEX_WERROR=ON
cmake --build --preset release -j "$jobs"
ctest --preset release
scripts/check_packaging.sh build/release

# Step 2, with leak detection on: all node memory stays reachable from the
# arena that holds it.
cmake --preset asan -DTARVINEX_WERROR=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# Step 3. The fuzzers run side by side; what they find is written next to
# their logs. Each starts from its seeds and the corpus of earlier runs.
# Every input frees its own arena, so leaks are looked for after each.
fuzz_dir=build/fuzz
cmake --preset fuzz -DTARVINEX_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
targets=(list_line_fuzzer file_index_fuzzer compare_fuzzer)
pids=()
for target in "${targets[@]}"; do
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
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' \
      "$fuzz_dir/$target.log" | cut -d' ' -f2) inputs, no finding"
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
