#!/usr/bin/env bash
# Counts the instructions of each phase of one run under callgrind, which
# gives the same figure on a busy machine where wall times spread: the first
# pass per first-list line, the second pass per second-list line, the report
# walk per first-list line, and the whole run per line of both lists.
#
# Usage: bench/phase_instructions.sh BINARY LIST1 LIST2
# The phases are cut where the run closes a file: the first list after the
# first pass, the second list after the second pass, then the reports. The
# reports go to a temporary folder.
set -euo pipefail

binary=${1:?usage: phase_instructions.sh BINARY LIST1 LIST2}
list1=${2:?usage: phase_instructions.sh BINARY LIST1 LIST2}
list2=${3:?usage: phase_instructions.sh BINARY LIST1 LIST2}
command -v valgrind >/dev/null || {
  echo "valgrind is needed (apt-get install valgrind)" >&2
  exit 2
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/profile
valgrind --tool=callgrind --dump-before='tarvinex::ListReader::Close*' \
  --dump-before='tarvinex::ReportWriter::Close*' \
  --callgrind-out-file="$out" "$binary" "$list1" "$list2" \
  "$scratch/new,$scratch/missing,$scratch/same,$scratch/changed" \
  </dev/null >/dev/null 2>&1

# The summary line of one dump; 0 when the run ended before it.
summary() {
  if [[ -f $1 ]]; then awk '/^summary:/ {print $2; exit}' "$1"; else echo 0; fi
}
first_pass=$(summary "$out.1")
second_pass=$(summary "$out.2")
walk=0
for part in "$out.3" "$out.4" "$out.5" "$out.6" "$out"; do
  walk=$((walk + $(summary "$part")))
done
first_lines=$(grep -vc '^;' "$list1" || true)
second_lines=$(grep -vc '^;' "$list2" || true)

python3 - "$first_pass" "$second_pass" "$walk" "$first_lines" \
  "$second_lines" <<'PYTHON'
import sys
first, second, walk, lines1, lines2 = map(int, sys.argv[1:])
per = lambda count, lines: count / lines if lines else 0.0
print(f"first pass   {first:>14,} instructions  {per(first, lines1):7.0f} a line")
print(f"second pass  {second:>14,} instructions  {per(second, lines2):7.0f} a line")
print(f"report walk  {walk:>14,} instructions  {per(walk, lines1):7.0f} an entry")
total = first + second + walk
print(f"whole run    {total:>14,} instructions  "
      f"{per(total, lines1 + lines2):7.0f} a line of both lists")
PYTHON
