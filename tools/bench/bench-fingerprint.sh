#!/usr/bin/env bash
# Fingerprint throughput against sha256sum on a 2 GiB sparse file, one run each.
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool="$1/bin/moravel_qc_fingerprint"
require_program "$tool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/movie"
truncate -s 2G "$file"
printf 'end' >>"$file"

seconds_keeping_output() {  # runs the command, prints its wall time in seconds and keeps its output
  local start end
  start=$(date +%s.%N)
  "$@" >"$dir/out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

ours=$(seconds_keeping_output "$tool" "$file")
ours_digest=$(cut -d' ' -f1 "$dir/out")
theirs=$(seconds_keeping_output sha256sum "$file")
theirs_digest=$(cut -d' ' -f1 "$dir/out")
if [[ "$ours_digest" != "$theirs_digest" ]]; then
  echo "digests differ: $ours_digest vs $theirs_digest" >&2
  exit 1
fi
bytes=$(stat -c %s "$file")
awk -v b="$bytes" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "fingerprint %8.0f MiB/s, sha256sum %8.0f MiB/s: %.2f× sha256sum (goal ≥ 0.95×)\n",
         b / o / 1048576, b / t / 1048576, t / o
}'
