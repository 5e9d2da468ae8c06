#!/usr/bin/env bash
# Runs every libFuzzer target for the given seconds on its seed corpus; any crash fails.
set -euo pipefail
build=$1; seconds=${2:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
shopt -s nullglob
targets=("$build"/fuzz/fuzz-*)
if ((${#targets[@]} == 0)); then echo "no fuzz targets built"; exit 0; fi
for t in "${targets[@]}"; do
  # Dictionaries and findings share the prefix; only the programs are targets.
  [[ -f "$t" && -x "$t" ]] || continue
  name=$(basename "$t")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="$build/fuzz/seeds-$name"
  # A target may bring a dictionary (next to its source) and a seed maker (tools/fuzz).
  for src_dict in "$root"/{libs/qc-engine,src}/fuzz/"${name//-/_}.dict"; do
    [[ -f "$src_dict" ]] && cp "$src_dict" "$build/fuzz/$name.dict"
  done
  [[ -x "$root/tools/fuzz/seeds-$name.sh" ]] && "$root/tools/fuzz/seeds-$name.sh" "$seeds"
  [[ -d "$seeds" ]] || seeds=""
  dict="$build/fuzz/$name.dict"
  dictarg=(); [[ -f "$dict" ]] && dictarg=(-dict="$dict")
  echo "fuzzing $name for ${seconds}s"
  "$t" "${dictarg[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" "$corpus" $seeds
done
