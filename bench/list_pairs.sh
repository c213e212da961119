# Sourced by run_benchmarks.sh and compare_reports.sh, after they set `repo`:
# where the generated list pairs live and which list the real shape repeats.
#
# The real shape repeats the tree of a list file: by default the first list
# of the real source pair in the shared test data beside the checkout, which
# a fresh clone does not have. The generated shapes (wide, flat) need nothing.

pairs_dir=$repo/build-bench/lists
default_template=$(realpath -m \
  "$repo/../shared/testdata/git-v2.30-v2.45/list1.txt")

# pair_dir SHAPE SIZE SEED TEMPLATE [FORMAT]: prints the folder that holds list1.txt
# and list2.txt of the pair, generating them first when they are missing or
# were made from another template. TEMPLATE counts only for the real shape;
# a pair made from another list than the default one names it in the file
# `template` beside the lists.
pair_dir() {
  local shape=$1 size=$2 seed=$3 template=$4 format=${5:-first} dir other=""
  dir=$pairs_dir/$shape-$size-seed$seed
  if [[ $format != first ]]; then dir=$dir-$format; fi
  if [[ $shape == real && $(realpath "$template") != "$default_template" ]]; then
    other=$(realpath "$template")
  fi
  if [[ ! -s $dir/list2.txt || $(cat "$dir/template" 2>/dev/null) != "$other" ]]; then
    echo "generating $shape$([[ $format == first ]] || echo " ($format)"), $size lines" >&2
    rm -rf "$dir"
    python3 "$repo/bench/generate_lists.py" "$shape" "$size" "$dir" \
      --seed "$seed" ${other:+--template "$other"} \
      $([[ $format == first ]] || echo "--$format") >&2
    if [[ -n $other ]]; then printf '%s\n' "$other" >"$dir/template"; fi
  fi
  printf '%s\n' "$dir"
}

# usable_template TEMPLATE EXPLICIT: succeeds when the real shape can be
# made from TEMPLATE. When it cannot, says so in one line on standard error;
# EXPLICIT (1 when the user named the real shape or the template) makes that
# an error the caller should stop on rather than a shape left out.
usable_template() {
  local template=$1 explicit=$2
  [[ -s $template ]] && return 0
  if ((explicit)); then
    echo "no list for the real shape at $template (--template FILE names one)" >&2
  else
    echo "real shape left out: no list at $template to repeat" \
      "(--template FILE names one)" >&2
  fi
  return 1
}
