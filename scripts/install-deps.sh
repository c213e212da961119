#!/usr/bin/env bash
# Installs the Debian packages that the build and tests need and that are
# missing. Usage: scripts/install-deps.sh [extra-package...]
#
# Always: cmake, g++ and make to build, libgtest-dev (GoogleTest) for the test
# binary that the presets configure. The scripts name what else they need:
#   scripts/test.sh             clang libclang-rt-dev (sanitizers, libFuzzer),
#                               python3-matplotlib (the benchmark runner)
#   scripts/check_packaging.sh  groff-base (manual pages), lintian (package)
#   bench/run_benchmarks.sh     hyperfine gawk mawk time python3-matplotlib
set -euo pipefail

missing=()
need() {  # need PACKAGE TEST-ARGS...
  local package=$1
  shift
  if ! "$@" >/dev/null 2>&1; then missing+=("$package"); fi
}

need cmake command -v cmake
need g++ command -v g++
need make command -v make
need libgtest-dev test -e /usr/include/gtest/gtest.h
for package in "$@"; do
  need "$package" dpkg -s "$package"
done

if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
