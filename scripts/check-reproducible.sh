#!/usr/bin/env bash
# Builds ChenglanAssistant.exe of this tree (its files as they are now,
# committed or not) twice, from two copies of the source at different paths
# into two different build folders, signed with the test publisher, and
# compares the shipped (signed) exes, their unsigned forms and their debug
# files byte for byte. Prints the size and SHA-256 of each; exits
# non-zero when they differ. The dependencies are the ones scripts/bootstrap.sh
# built into its cache; run it first.
#
#   scripts/check-reproducible.sh [WORK_DIR]
#
# WORK_DIR (default: a new folder under ${TMPDIR:-/tmp}) receives both copies;
# it is removed afterwards when the builds agree and kept when they differ.
# SELVARINE_JOBS sets the parallel jobs of each build (default 8).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${SELVARINE_JOBS:-8}
exe=ChenglanAssistant.exe
if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/selvarine-repro.XXXXXX")
  keep=0
fi
work=$(cd "$work" && pwd)

note() { printf 'check-reproducible: %s\n' "$*" >&2; }

# copy_tree DEST: the tree's files that git tracks or would track, and the
# page's script libraries (installed by the bootstrap, not tracked).
copy_tree() {
  local dest=$1
  mkdir -p "$dest"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard \
     | tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$dest"
  cp -a "$top/page/node_modules" "$dest/page/node_modules"
}

# build NAME SOURCE BUILD: configures with the windows preset and builds the exe.
build() {
  local name=$1 src=$2 bld=$3
  note "build $name: source $src, build folder $bld"
  # Signed with the test publisher, at the build's fixed signing time.
  (cd "$src" && cmake --preset windows -B "$bld" -DSELVARINE_TEST_SIGNING=ON >"$work/$name-configure.log" 2>&1) \
    || { tail -30 "$work/$name-configure.log" >&2; return 1; }
  cmake --build "$bld" --target ChenglanAssistant -j"$jobs" >"$work/$name-build.log" 2>&1 \
    || { tail -30 "$work/$name-build.log" >&2; return 1; }
}

start=$(date +%s)
# Paths of different lengths, the build folder inside the source in one and
# beside it in the other.
copy_tree "$work/one/src"
copy_tree "$work/second-copy/source-tree"
# One after the other, so that anything taken from the clock (a time stamp, a
# date) differs between them.
build one "$work/one/src" "$work/one/src/build/windows"
build two "$work/second-copy/source-tree" "$work/second-copy/build-folder"
a=$work/one/src/build/windows/bin
b=$work/second-copy/build-folder/bin

status=0
for file in "$exe" "$exe.unsigned" "$exe.debug"; do
  for side in "$a" "$b"; do
    printf '%-22s %10s bytes  SHA-256 %s  (%s)\n' "$file" "$(stat -c %s "$side/$file")" \
      "$(sha256sum "$side/$file" | cut -d' ' -f1)" "${side#"$work"/}"
  done
  if cmp -s "$a/$file" "$b/$file"; then
    echo "same: $file"
  else
    echo "DIFFERENT: $file ($(cmp -l "$a/$file" "$b/$file" 2>/dev/null | wc -l) bytes differ)"
    status=1
  fi
done
echo "time: $(($(date +%s) - start)) s"

if [ "$status" -eq 0 ]; then
  echo "PASS: two builds of the tree made the same $exe"
  [ "$keep" -eq 1 ] || rm -rf "$work"
else
  echo "FAIL: two builds of the tree made different files; both are kept under $work"
fi
exit "$status"
