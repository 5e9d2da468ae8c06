#!/usr/bin/env bash
# Runs every libFuzzer target for the given seconds on its seed corpus; any crash fails.
set -euo pipefail
build=$1; seconds=${2:-60}
shopt -s nullglob
targets=("$build"/fuzz/fuzz-*)
if ((${#targets[@]} == 0)); then echo "no fuzz targets built"; exit 0; fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="$build/fuzz/seeds-$name"
  [[ -d "$seeds" ]] || seeds=""
  dict="$build/fuzz/$name.dict"
  dictarg=(); [[ -f "$dict" ]] && dictarg=(-dict="$dict")
  echo "fuzzing $name for ${seconds}s"
  "$t" "${dictarg[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" "$corpus" $seeds
done
