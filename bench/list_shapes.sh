#!/usr/bin/env bash
# Times tarvinex on lists of odd shapes at one and at eight threads: lists
# with no line end at all, one huge line, only CRs, only LFs, a Ctrl-Z
# early with zeros behind it, a huge line among normal ones, and sparse
# tails of 10 GB. Cutting a list into pieces costs at most one pass over
# its bytes, so eight threads take about one thread's time or less on
# every shape. A benchmark, not a test: it prints a table and checks
# nothing but that the two runs of a shape end alike.
#
# Usage: bench/list_shapes.sh [--binary PATH]... [--shapes "NAME ..."]
#          [--limit SECONDS] [--dir DIR]
# Each --binary (default: build/release/tarvinex, built if missing) gets a
# column pair, headed by its folder's and its own name; a run still going
# after --limit seconds (default 300) is stopped and shown as killed. The lists are written to DIR (default
# build-bench/shapes), the sparse ones taking no room on disk; making them
# needs a file size limit (ulimit -f) that allows 10 GB files.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
binaries=()
shapes=""
limit=300
dir=$repo/build-bench/shapes
while (($# > 0)); do
  case $1 in
    --binary) binaries+=("$2"); shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if ((${#binaries[@]} == 0)); then
  if [[ ! -x $repo/build/release/tarvinex ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset programs -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
  fi
  binaries=("$repo/build/release/tarvinex")
fi
all_shapes="lf-only-68MB one-line-100MB one-line-500MB cr-only-68MB
  line-of-50MB-among-1M ctrl-z-then-2GB-zeros long-lf-only-68MB
  long-one-line-30MB second-lf-only-68MB second-one-line-100MB
  second-sparse-10GB first-sparse-10GB"
shapes=${shapes:-$all_shapes}
mkdir -p "$dir"
cd "$dir"

# Writes the lists of shape $1 as old.lst and new.lst in ./$1.
make_shape() {
  local shape=$1
  mkdir -p "$shape"
  [[ -f $shape/done ]] && return
  python3 - "$shape" <<'EOF'
import os, sys
shape = sys.argv[1]
os.chdir(shape)
header = b";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 +0000\r\n"

def lines(count, end=b"\r\n", long=False):
    out = []
    for i in range(count):
        path = b"C:\\DIR%d\\F%d.TXT" % (i // 1000, i)
        if long:
            out.append(path + b" 1234 09:05:00  17-03-1995" + end)
        else:
            out.append(path.ljust(40) + b"      1234 09:05  17-03-1995" + end)
    return b"".join(out)

small = lines(1000)
old, new, sparse_old, sparse_new = small, small, 0, 0
if shape == "lf-only-68MB":
    old = lines(1000000, b"\n")
elif shape == "cr-only-68MB":
    old = lines(1000000, b"\r")
elif shape.startswith("one-line-"):
    old = b"x" * (int(shape[9:-2]) << 20)
elif shape == "line-of-50MB-among-1M":
    many = lines(1000000)
    old = many[: len(many) // 2] + b"y" * (50 << 20) + b"\r\n" + many[len(many) // 2 :]
    new = many
elif shape == "ctrl-z-then-2GB-zeros":
    old, sparse_old = small + b"\x1a", 2 << 30
elif shape == "long-lf-only-68MB":
    old, new = header + lines(1000000, b"\n", True), header + lines(1000, b"\n", True)
elif shape == "long-one-line-30MB":
    old, new = header + b"z" * (30 << 20), header + lines(1000, b"\n", True)
elif shape == "second-lf-only-68MB":
    new = lines(1000000, b"\n")
elif shape == "second-one-line-100MB":
    new = b"w" * (100 << 20)
elif shape == "second-sparse-10GB":
    sparse_new = 10 << 30
elif shape == "first-sparse-10GB":
    sparse_old = 10 << 30
else:
    sys.exit("unknown shape " + shape)
for name, data, sparse in (("old.lst", old, sparse_old), ("new.lst", new, sparse_new)):
    with open(name, "wb") as f:
        f.write(data)
        if sparse:
            f.truncate(len(data) + sparse)
open("done", "w").close()
EOF
}

# Prints the seconds of one run of $1 at $2 threads in ./$3, or "killed".
time_run() {
  local binary=$1 threads=$2 shape=$3 start end code
  start=$(date +%s.%N)
  code=0
  (cd "$shape" && TARVINEX_THREADS=$threads timeout "$limit" \
    "$binary" old.lst new.lst "n$threads,m$threads,s$threads,c$threads" \
    >/dev/null 2>&1) || code=$?
  end=$(date +%s.%N)
  if ((code == 124)); then
    echo "killed"
  else
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
  fi
}

printf '%-26s' shape
for binary in "${binaries[@]}"; do
  printf ' | %-28s' "$(basename "$(dirname "$binary")")/$(basename "$binary")"
done
echo
printf '%-26s' ""
for _ in "${binaries[@]}"; do printf ' | %13s %14s' "1 thread (s)" "8 threads (s)"; done
echo
for shape in $shapes; do
  make_shape "$shape"
  printf '%-26s' "$shape"
  for binary in "${binaries[@]}"; do
    one=$(time_run "$binary" 1 "$shape")
    eight=$(time_run "$binary" 8 "$shape")
    same=""
    if [[ $eight != killed ]]; then
      for report in n m s c; do
        cmp -s "$shape/${report}1" "$shape/${report}8" || same=" (reports differ)"
      done
    fi
    printf ' | %13s %14s' "$one" "$eight$same"
  done
  echo
done
