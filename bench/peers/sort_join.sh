#!/usr/bin/env bash
# Classifies the files of two list files by path: new, missing, same, changed.
# Usage: sort_join.sh LIST1 LIST2 OUT_DIR
# Both lists are sorted bytewise; join pairs them on the path (the first
# blank-separated word), comm finds the lines that are identical in both.
set -euo pipefail
export LC_ALL=C
out=$3
sort "$1" -o "$out/sorted1"
sort "$2" -o "$out/sorted2"
join -v 1 "$out/sorted1" "$out/sorted2" >"$out/missing"
join -v 2 "$out/sorted1" "$out/sorted2" >"$out/new"
comm -12 --nocheck-order "$out/sorted1" "$out/sorted2" >"$out/same_lines"
join -o 0 "$out/sorted1" "$out/sorted2" >"$out/matched"
cut -d ' ' -f 1 "$out/same_lines" >"$out/same"
comm -23 --nocheck-order "$out/matched" "$out/same" >"$out/changed"
