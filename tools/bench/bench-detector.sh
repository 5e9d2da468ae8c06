#!/usr/bin/env bash
# Picture detector throughput on a 240 × 135 grid, against real-time playback at 24 and 60 fps.
set -euo pipefail
bench="$1/bin/picture_detector_bench"
if [[ ! -x "$bench" ]]; then
  echo "missing $bench (is Google Benchmark installed?)" >&2
  exit 1
fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_format=json --benchmark_min_time=0.5 >"$json"
jq -r '.benchmarks[] | [.name, .items_per_second] | @tsv' "$json" |
  while IFS=$'\t' read -r name rate; do
    awk -v name="$name" -v rate="$rate" 'BEGIN {
      printf "%-18s %10.0f pictures/s  = %6.0f× real time at 24 fps, %6.0f× at 60 fps\n",
             name, rate, rate / 24, rate / 60 }'
  done
