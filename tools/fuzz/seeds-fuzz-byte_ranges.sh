#!/usr/bin/env bash
# Range header values, one per seed file, as seeds for fuzz-byte_ranges: what players send, and
# each way a value is cut, saturated or refused.
set -euo pipefail
out=$1
mkdir -p "$out"
n=0
while IFS= read -r value; do
  printf '%s' "$value" > "$out/range-$((n++))"
done <<'VALUES'
bytes=0-
bytes=100-
bytes=0-0
bytes=0-499
bytes=500-999,1000-1499
bytes=-500
bytes=-0
bytes=9500-
bytes=4194303-4194304
bytes=0-18446744073709551615
bytes=99999999999999999999999-
bytes=-99999999999999999999999
BYTES = 1-2 ,	, 3-
 bytes=0-1	
bytes= 0-1 ,	2-3	,
bytes=-
bytes=5
bytes=-x
bytes=,,0-1,
bytes=5-1
bytes=1-2-3
bytes=a-1
bytes=1-b
bytes=
bytes
items=0-1
bytes=0-0,-1,2-
VALUES
