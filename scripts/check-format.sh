#!/usr/bin/env bash
# Checks that every C++ file of the tree is as clang-format 14 writes it with
# the tree's .clang-format (the format of Debian 12, which scripts/bootstrap.sh
# installs). Prints each file that differs and exits 1 when there is one; exits
# 2 when clang-format 14 is missing. To format: clang-format-14 -i <file>...
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

formatter=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q 'version 14\.'; then
    formatter=$candidate
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "check-format: clang-format 14 is missing (Debian 12's clang-format-14; scripts/bootstrap.sh installs it)" >&2
  exit 2
fi

cd "$root"
if [ ! -f .clang-format ]; then
  echo "check-format: no .clang-format in $root" >&2
  exit 2
fi
# The tree's own C++ files: no build folders, no installed packages.
mapfile -d '' files < <(find . \( -name build -o -name node_modules -o -name .git \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no C++ files below $root" >&2
  exit 2
fi
differing=0
for file in "${files[@]}"; do
  if ! "$formatter" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "differs from .clang-format: ${file#./}"
    differing=$((differing + 1))
  fi
done
if [ "$differing" -gt 0 ]; then
  echo "check-format: $differing of ${#files[@]} files differ; $formatter -i <file> formats one"
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format writes them ($formatter)"
