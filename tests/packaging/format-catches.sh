#!/usr/bin/env bash
# The format check fails on a file that differs from .clang-format and passes
# on one that does not: a scratch tree with the tree's .clang-format and one
# source of the tree, then the same source changed in one of several ways.
set -euo pipefail
root=$1
check=$root/scripts/check-format.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root/.clang-format" "$scratch/"
mkdir -p "$scratch/base/win"
source_file=base/win/ComScope.h

run() {
  set +e
  output=$("$check" "$scratch" 2>&1)
  code=$?
  set -e
}

cp "$root/$source_file" "$scratch/$source_file"
run
if [ "$code" -ne 0 ]; then
  echo "an untouched file fails (exit $code): $output"
  exit 1
fi

failures=0
# (what, sed expression that changes the file)
cases=(
  "indented by two instead of four|s/^    \[\[nodiscard\]\] HRESULT result/  [[nodiscard]] HRESULT result/"
  "a space before a semicolon|s/m_result;/m_result ;/"
  "the pointer beside the name|s/ComScope(const ComScope&) = delete;/ComScope(const ComScope \&) = delete;/"
  "two statements joined past the column limit|s/^    ~ComScope() {/    ~ComScope() { if (SUCCEEDED(m_result)) CoUninitialize(); if (SUCCEEDED(m_result)) CoUninitialize(); if (SUCCEEDED(m_result)) CoUninitialize(); }\n    void unused() {/"
)
for entry in "${cases[@]}"; do
  what=${entry%%|*}
  expression=${entry#*|}
  sed "$expression" "$root/$source_file" > "$scratch/$source_file"
  if cmp -s "$root/$source_file" "$scratch/$source_file"; then
    echo "case '$what' changed nothing: the fixture is out of date"
    failures=$((failures + 1))
    continue
  fi
  run
  if [ "$code" -eq 1 ] && grep -q "differs from .clang-format: $source_file" <<<"$output"; then
    echo "caught: $what"
  else
    echo "missed: $what (exit $code): $output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
