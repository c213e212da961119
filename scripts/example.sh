#!/usr/bin/env bash
# Builds tarvinex and compares the two example lists; the four reports land
# in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release -DTARVINEX_WERROR=ON >/dev/null
cmake --build --preset release --target tarvinex -j "$(nproc)" >/dev/null

out=build/example
mkdir -p "$out"
set +e
build/release/tarvinex examples/old.lst examples/new.lst \
  "$out/new.txt,$out/missing.txt,$out/same.txt,$out/changed.txt"
code=$?
set -e
echo "exit code: $code"
for report in new missing same changed; do
  echo "== $report report: $out/$report.txt"
  cat "$out/$report.txt"
done
exit "$code"
