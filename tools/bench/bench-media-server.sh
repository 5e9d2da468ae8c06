#!/usr/bin/env bash
# Loopback media-server throughput for 4 MiB ranges against pread of the same 1 GiB file
# (in the page cache for both), best of three passes each, and a bare loopback socket fed by
# sendfile: the ceiling any server meets on this machine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool="$1/bin/moravel_qc_media_bench"
require_program "$tool"
cache="$1/bench-cache"
mkdir -p "$cache"
file="$cache/media-1g.mov"
if [[ ! -s "$file" ]]; then
  head -c 1G /dev/urandom >"$file.partial"
  mv "$file.partial" "$file"
fi
read -r ours direct bare < <("$tool" "$file" 3)
awk -v o="$ours" -v d="$direct" -v b="$bare" 'BEGIN {
  printf "media server %8.0f MiB/s, pread %8.0f MiB/s: %.2f× pread (goal ≥ 0.8×)\n", o, d, o / d
  printf "bare loopback socket, sendfile and no HTTP: %8.0f MiB/s, %.2f× pread (what any server could reach here)\n", b, b / d
}'
