#!/usr/bin/env bash
# Picture detector throughput on a 240 × 135 grid, against real-time playback at 24 and 60 fps.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench="$1/bin/picture_detector_bench"
require_program "$bench" "is Google Benchmark installed?"
"$bench" --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null |
  awk -F, '
    $1 == "name" { for (i = 1; i <= NF; i++) col[$i] = i; next }
    col["items_per_second"] {
      name = $1; gsub(/"/, "", name); rate = $col["items_per_second"]
      printf "%-18s %10.0f pictures/s  = %6.0f× real time at 24 fps, %6.0f× at 60 fps\n",
             name, rate, rate / 24, rate / 60
    }'
