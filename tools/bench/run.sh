#!/usr/bin/env bash
# Runs every benchmark script in tools/bench/ against the given release build.
set -euo pipefail
build=$1
shopt -s nullglob
for b in "$(dirname "$0")"/bench-*.sh; do
  echo "== $(basename "$b" .sh)"
  "$b" "$build"
done
