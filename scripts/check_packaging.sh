#!/usr/bin/env bash
# Checks the manual pages and the Debian package: renders both pages and
# fails on any warning, builds the package with CPack in BUILD_DIR (an
# already configured build tree), lists its contents and fails when a binary,
# a manual page, the README, a page of docs/ or the copyright file is missing
# or a binary is not stripped, runs lintian on it (installed when missing;
# any error fails), then runs the packaged binaries.
# Usage: scripts/check_packaging.sh BUILD_DIR
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/check_packaging.sh BUILD_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(cd "$1" && pwd)

scripts/install-deps.sh groff-base
# Without lintian (no package source at hand) the rest of the check still
# runs; the line below says it was skipped.
scripts/install-deps.sh lintian || true

fail() {
  echo "check_packaging: $*" >&2
  exit 1
}

# Renders one manual page read from standard input; any diagnostic fails.
render() {  # render LABEL
  local diagnostics
  diagnostics=$(groff -man -Tutf8 -ww -z 2>&1) || fail "$1: groff failed"
  if [[ -n $diagnostics ]]; then
    printf '%s\n' "$diagnostics" >&2
    fail "$1: groff warns"
  fi
}

pages=(tarvinex.1 tarvinex-list.1)
for page in "${pages[@]}"; do
  render "man/$page" <"man/$page"
  echo "rendered without warnings: man/$page"
done

cmake --build "$build" --target tarvinex tarvinex-list tarvinex_manual \
  -j "$(nproc)"

out=$build/package
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out"
shopt -s nullglob
debs=("$out"/*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || fail "expected one package in $out, found ${#debs[@]}"
deb=${debs[0]}

echo "== $deb"
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$contents"

# The path of every entry, without its leading "./".
paths=$(printf '%s\n' "$contents" | awk '{ print $6 }' | sed 's|^\./||')
has() { grep -qxF "$1" <<<"$paths"; }
for binary in tarvinex tarvinex-list; do
  has "usr/bin/$binary" || fail "package lacks usr/bin/$binary"
  printf '%s\n' "$contents" | awk -v p="./usr/bin/$binary" \
    '$6 == p && $1 ~ /^-rwxr-xr-x/ { found = 1 } END { exit !found }' ||
    fail "usr/bin/$binary is not an executable file"
done
for page in "${pages[@]}"; do
  has "usr/share/man/man1/$page.gz" || has "usr/share/man/man1/$page" ||
    fail "package lacks the manual page $page"
done
if [[ -f README.md ]]; then
  has usr/share/doc/tarvinex/README.md || fail "package lacks the README"
fi
# The README's links to docs/ hold in the package as in the checkout.
for page in docs/*.md; do
  [[ -f $page ]] || continue
  has "usr/share/doc/tarvinex/$page" || fail "package lacks $page"
done
has usr/share/doc/tarvinex/copyright || fail "package lacks its copyright file"

# Debian's own checker: an error or a warning fails the check. Its notes of
# lesser weight (hardening flags the build does not set, the compiler's
# .comment section) are not shown.
if command -v lintian >/dev/null; then
  echo "== lintian $deb"
  lintian --fail-on error,warning --display-level ">=warning" "$deb" ||
    fail "lintian reports errors or warnings"
  echo "lintian: no errors, no warnings"
else
  echo "lintian: not available, skipped"
fi

# What the package holds must work: its pages render as installed, and its
# binaries list a small tree and compare the list with itself.
root=$out/root
dpkg-deb --extract "$deb" "$root"
cmp -s "$root/usr/share/doc/tarvinex/copyright" LICENSE ||
  fail "the package's copyright file is not LICENSE"
for binary in tarvinex tarvinex-list; do
  # A stripped binary has no symbol table section left.
  if LC_ALL=C readelf -S "$root/usr/bin/$binary" | grep -q '\.symtab'; then
    fail "usr/bin/$binary is not stripped"
  fi
done
for page in "${pages[@]}"; do
  installed=$root/usr/share/man/man1/$page
  if [[ -f $installed.gz ]]; then
    gzip -dc "$installed.gz" | render "packaged $page"
  else
    render "packaged $page" <"$installed"
  fi
done
work=$out/run
mkdir -p "$work/tree/DATA"
printf 'hello\r\n' >"$work/tree/DATA/REPORT.TXT"
"$root/usr/bin/tarvinex-list" --format v2 "$work/tree" >"$work/old.lst" </dev/null ||
  fail "packaged tarvinex-list failed"
[[ $(sed -n 1p "$work/old.lst") == ';tarvinex v2 '* &&
  $(sed -n 2p "$work/old.lst") == 'C:\DATA\REPORT.TXT '*' 7 '* ]] ||
  fail "packaged tarvinex-list wrote an unexpected list: $(cat "$work/old.lst")"
(cd "$work" && setsid -w "$root/usr/bin/tarvinex" old.lst old.lst n,m,s,c \
  </dev/null 2>/dev/null) || fail "packaged tarvinex failed"
[[ $(cat "$work/s") == $'C:\\DATA\\REPORT.TXT\r' ]] ||
  fail "packaged tarvinex did not report the file as same"

cd "$source_dir"
echo "packaging check passed: $deb"
