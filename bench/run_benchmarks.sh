#!/usr/bin/env bash
# Times tarvinex on generated list pairs side by side with the tools users
# would pick instead (an awk hash join under gawk and mawk, a Python
# dictionary script, LC_ALL=C sort with join) and with the floor, cat of both
# lists; prints a markdown table of median wall time, peak memory and ratios,
# and draws the time per line of each tool as a picture.
#
# Usage: bench/run_benchmarks.sh [--shapes "real wide flat"]
#          [--sizes "1000000 4000000"] [--runs N] [--seed N] [--binary PATH]
#          [--template LIST] [--no-peers] [--plot PATH] [--lists-dir DIR]
#        bench/run_benchmarks.sh --paired | --scaling [--rounds N] [--v3]
#          [--table PATH] and the options above but --runs and --no-peers
# --paired times tarvinex (default threads and one), cat and the Python
# dictionary in rounds of a rotating order with bench/paired_runs.py and gives
# the ratios within each round (by default 1M lines per list, 11 rounds;
# --v3 adds the real pair in v3); --scaling does the same for tarvinex and cat
# on real at 1M, 4M and 16M lines per list, one round holding every size.
# --lists-dir DIR takes the pairs already made in DIR/SHAPESIZE/ (for example
# DIR/real1000000/list1.txt; the v3 one in DIR/real1000000-v3/) instead.
# The real shape repeats the tree of LIST, by default the first list of the
# real source pair in ../shared/testdata; without it the default run leaves
# that shape out and says so. BUILD_JOBS caps the parallel build jobs
# (default: every core).
# Everything a run writes stays in build-bench/: the lists, reports and raw
# timings in build-bench/lists, the picture as build-bench/benchmarks.svg.
# `--plot bench/benchmarks.svg` redraws the README's picture. --paired
# writes build-bench/paired/ (runs.tsv, paired.tsv, paired.md and paired.svg,
# the last two elsewhere with --table and --plot), --scaling
# build-bench/scaling/ (runs.tsv, scaling.tsv, scaling.md, scaling.svg).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/list_pairs.sh"
shapes="real wide flat"
shapes_named=0
sizes="1000000 4000000"
runs=5
seed=1
binary=""
template=$default_template
template_named=0
peers=1
plot=""
table=""
mode=hyperfine
sizes_named=0
rounds=11
v3=0
lists_dir=""
while (($# > 0)); do
  case $1 in
    --shapes) shapes=$2; shapes_named=1; shift 2 ;;
    --sizes) sizes=$2; sizes_named=1; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --template) template=$2; template_named=1; shift 2 ;;
    --no-peers) peers=0; shift ;;
    --plot) plot=$2; shift 2 ;;
    --table) table=$2; shift 2 ;;
    --paired) mode=paired; shift ;;
    --scaling) mode=scaling; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --v3) v3=1; shift ;;
    --lists-dir) lists_dir=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [[ $mode != hyperfine ]]; then
  ((sizes_named)) || sizes=1000000
  if [[ $mode == scaling ]]; then
    ((sizes_named)) || sizes="1000000 4000000 16000000"
    ((shapes_named)) || shapes=real
  fi
  # The v3 pair is one of real: --v3 asks for that shape.
  if ((v3)); then
    [[ " $shapes " == *" real "* ]] || shapes="real $shapes"
    shapes_named=1
  fi
fi
# The files' paths as given, from where the script was started.
if [[ -z $plot ]]; then
  plot=$repo/build-bench/benchmarks.svg
  [[ $mode == hyperfine ]] || plot=$repo/build-bench/$mode/$mode.svg
fi
plot=$(realpath -m "$plot")
[[ -z $table ]] || table=$(realpath -m "$table")
[[ -z $lists_dir ]] || lists_dir=$(realpath "$lists_dir")

if [[ -z $lists_dir && " $shapes " == *" real "* ]]; then
  explicit=$((shapes_named || template_named))
  if ! usable_template "$template" "$explicit"; then
    ((explicit)) && exit 2
    shapes=${shapes//real/}
  fi
fi

if [[ $mode == hyperfine ]]; then
  "$repo/scripts/install-deps.sh" hyperfine gawk mawk time python3-matplotlib >&2
else
  "$repo/scripts/install-deps.sh" python3-matplotlib >&2
fi
# Debian's interpreter, the one that sees Debian's matplotlib.
plot_python=/usr/bin/python3

if [[ -z $binary ]]; then
  echo "building tarvinex in build-bench/" >&2
  cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
    -DTARVINEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" --target tarvinex -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
  binary=$repo/build-bench/tarvinex
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

# pair SHAPE SIZE [FORMAT]: the folder of the pair, generated or found in
# --lists-dir.
pair() {
  if [[ -z $lists_dir ]]; then
    pair_dir "$1" "$2" "$seed" "$template" "${3:-first}"
    return
  fi
  local dir=$lists_dir/$1$2${3:+-$3}
  if [[ ! -s $dir/list2.txt ]]; then
    echo "no pair in $dir" >&2
    return 1
  fi
  printf '%s\n' "$dir"
}

if [[ $mode != hyperfine ]]; then
  pairs=()
  for size in $sizes; do
    for shape in $shapes; do
      dir=$(pair "$shape" "$size")
      pairs+=("$shape:$size=$dir")
      if ((v3)) && [[ $shape == real ]]; then
        dir=$(pair real "$size" v3)
        pairs+=("real v3:$size=$dir")
      fi
    done
  done
  note="bench/run_benchmarks.sh --$mode --sizes '$sizes' --rounds $rounds,"
  note+=" $(date -u +%F), $(nproc) cores"
  scaling=()
  [[ $mode == paired ]] || scaling=(--scaling)
  # Debian's interpreter for matplotlib; -B: no bytecode left in bench/.
  exec "$plot_python" -B "$repo/bench/paired_runs.py" --binary "$binary" \
    --out "$repo/build-bench/$mode" --rounds "$rounds" "${scaling[@]}" \
    --plot "$plot" ${table:+--table "$table"} --note "$note" "${pairs[@]}"
fi

work=$pairs_dir
peers_dir=$repo/bench/peers
mkdir -p "$work"
results=$work/results.tsv
: >"$results"

# tool name, then the command with LIST1, LIST2 and OUT standing for the
# lists and the report folder. tarvinex keeps 255 bytes of an argument, so
# it names its reports from inside their folder, however deep the checkout.
commands=("tarvinex|cd OUT && $binary LIST1 LIST2 new,missing,same,changed")
if ((peers)); then
  for awk_binary in gawk mawk; do
    if command -v "$awk_binary" >/dev/null; then
      commands+=("$awk_binary|$awk_binary -v out=OUT -f $peers_dir/hash_join.awk LIST1 LIST2")
    fi
  done
  commands+=("python dict|python3 $peers_dir/dictionary.py LIST1 LIST2 OUT")
  commands+=("sort + join|$peers_dir/sort_join.sh LIST1 LIST2 OUT")
fi
commands+=("cat (floor)|cat LIST1 LIST2")

for size in $sizes; do
  for shape in $shapes; do
    lists=$(pair "$shape" "$size")
    hyperfine_args=()
    for entry in "${commands[@]}"; do
      name=${entry%%|*}
      out=$work/out/${name//[^a-z]/_}
      mkdir -p "$out"
      command=${entry#*|}
      command=${command//LIST1/$lists/list1.txt}
      command=${command//LIST2/$lists/list2.txt}
      command=${command//OUT/$out}
      hyperfine_args+=(-n "$name" "$command")
      # Peak memory: one more run under time, which reports the largest
      # resident set of the process and the children it waited for.
      /usr/bin/time -f %M -o "$work/peak" bash -c "$command" >/dev/null 2>&1
      printf '%s\t%s\t%s\tpeak_kb\t%s\n' "$shape" "$size" "$name" \
        "$(tail -n 1 "$work/peak")" >>"$results"
    done
    echo "timing $shape, $size lines" >&2
    hyperfine --style basic --warmup 1 --runs "$runs" \
      --export-json "$work/$shape-$size.json" "${hyperfine_args[@]}" >&2
    python3 - "$work/$shape-$size.json" "$shape" "$size" >>"$results" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
for result in data["results"]:
    print(f"{sys.argv[2]}\t{sys.argv[3]}\t{result['command']}\tmedian_s\t"
          f"{result['median']}")
EOF
    lines=$(($(grep -vc '^;' "$lists/list1.txt") + $(grep -vc '^;' "$lists/list2.txt")))
    first=$(grep -vc '^;' "$lists/list1.txt")
    bytes=$(($(stat -c %s "$lists/list1.txt") + $(stat -c %s "$lists/list2.txt")))
    printf '%s\t%s\t-\tlines\t%s\n%s\t%s\t-\tfirst\t%s\n%s\t%s\t-\tbytes\t%s\n' \
      "$shape" "$size" "$lines" "$shape" "$size" "$first" "$shape" "$size" \
      "$bytes" >>"$results"
  done
done

python3 -B "$repo/bench/format_table.py" "$results" | tee "$work/results.md"
note="bench/run_benchmarks.sh --sizes '$sizes' --runs $runs, $(date -u +%F),"
note+=" $(nproc) cores, shared with other jobs"
# -B: no bytecode of format_table.py left in bench/.
"$plot_python" -B "$repo/bench/plot_results.py" "$results" "$plot" --note "$note"
echo "picture: $plot" >&2
