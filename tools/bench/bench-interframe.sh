#!/usr/bin/env bash
# In-process H.264 and HEVC scans of 20 s 1080p movies against FFmpeg decoding the same
# video with four threads, one run each; a ratio above 1 means the scan is slower.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$1
bench="$build/bin/interframe_scan_bench"
require_program "$bench" "is Google Benchmark installed?"
movies="$build/bench-movies"
mkdir -p "$movies"
make_movie() {  # name, encoder arguments…
  local out="$movies/$1"; shift
  if [[ ! -s "$out" ]]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=20 \
      -an "$@" "$out.partial.mov"
    mv "$out.partial.mov" "$out"
  fi
  echo "$out"
}
h264=$(make_movie h264-1080p-20s.mov -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p)
hevc=$(make_movie hevc-1080p-20s.mov -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p10le \
  -x265-params log-level=none)

for movie in "$h264" "$hevc"; do
  ffmpeg_s=$(seconds ffmpeg -nostdin -v error -threads 4 -i "$movie" -map 0:v -f null -)
  scan_s=$("$bench" "$movie" --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) col[$i] = i; next }
             col["real_time"] { print $col["real_time"] / 1000 }')
  printf "%-22s in-process %7.2f s   ffmpeg -threads 4 %7.2f s   ratio %5.2f\n" \
    "$(basename "$movie")" "$scan_s" "$ffmpeg_s" "$(awk -v a="$scan_s" -v b="$ffmpeg_s" 'BEGIN { print a / b }')"
done
