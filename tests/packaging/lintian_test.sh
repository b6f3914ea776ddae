#!/usr/bin/env bash
# lintian on the packages: no errors. Warnings are printed for the log.
#   lintian_test.sh DEB_DIR
set -euo pipefail
debs=("$1"/korvane*.deb)
[ ${#debs[@]} -eq 2 ] || { echo "FAILED: expected two packages in $1, found ${#debs[@]}"; exit 1; }
out=$(lintian --no-tag-display-limit "${debs[@]}" 2>&1) || true
printf '%s\n' "$out"
if grep -q '^E: ' <<<"$out"; then
  echo "FAILED: lintian reports errors"
  exit 1
fi
echo "PASSED: no lintian errors ($(grep -c '^W: ' <<<"$out" || true) warnings)"
