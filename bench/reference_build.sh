# Sourced by the differential checks: builds a target of this checkout and
# of a reference commit. Expects `repo` set; leaves a temporary folder in
# `scratch`, removed with the reference's worktree when the script exits.

# Sets `binary` to TARGET of this checkout, built in build-bench/, unless
# `binary` names one already.
build_current() {  # build_current TARGET
  if [[ -z $binary ]]; then
    echo "building $1 in build-bench/" >&2
    cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
      -DTARVINEX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$repo/build-bench" --target "$1" \
      -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
    binary=$repo/build-bench/$1
  fi
  binary=$(realpath "$binary")
}

# Sets `reference_binary` to TARGET built at COMMIT in a temporary worktree.
build_reference() {  # build_reference COMMIT TARGET
  scratch=$(mktemp -d)
  trap 'git -C "$repo" worktree remove --force "$scratch/source" \
    2>/dev/null || true; rm -rf "$scratch"' EXIT
  echo "building $2 at $1" >&2
  git -C "$repo" worktree add --detach "$scratch/source" "$1" >/dev/null
  cmake -S "$scratch/source" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
    -DTARVINEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$scratch/build" --target "$2" \
    -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
  reference_binary=$scratch/build/$2
}
