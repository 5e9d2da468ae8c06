#!/usr/bin/env bash
# Runs every libFuzzer target for the given seconds on its seed corpus; any crash fails.
# Each target is single-threaded, so as many run at once as there are cores (or $3).
set -euo pipefail
build=$1; seconds=${2:-60}; jobs=${3:-$(nproc)}
root=$(cd "$(dirname "$0")/../.." && pwd)
shopt -s nullglob
targets=("$build"/fuzz/fuzz-*)
if ((${#targets[@]} == 0)); then echo "no fuzz targets built"; exit 0; fi

fuzz_one() {
  local t=$1 name corpus seeds dict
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
  local dictarg=(); [[ -f "$dict" ]] && dictarg=(-dict="$dict")
  echo "fuzzing $name for ${seconds}s"
  "$t" "${dictarg[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" "$corpus" $seeds
}

declare -A running=()  # pid -> target name
failed=()
# Waits for one target to end, prints its log whole, and records a failure.
reap() {
  local pid status=0
  wait -n -p pid || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  cat "$build/fuzz/$name.log"
  ((status == 0)) || failed+=("$name")
}
for t in "${targets[@]}"; do
  # Dictionaries and findings share the prefix; only the programs are targets.
  [[ -f "$t" && -x "$t" ]] || continue
  name=$(basename "$t")
  ((${#running[@]} < jobs)) || reap
  fuzz_one "$t" > "$build/fuzz/$name.log" 2>&1 &
  running[$!]=$name
done
while ((${#running[@]} > 0)); do reap; done
if ((${#failed[@]} > 0)); then echo "fuzz targets that failed: ${failed[*]}"; exit 1; fi
