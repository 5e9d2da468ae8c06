#!/usr/bin/env bash
# Loudness meter and audio detector against FFmpeg's ebur128 filter (true peak on) on the
# same 8 channels × 10 minutes at 48 kHz of raw f32le samples.
set -euo pipefail
build=$(cd "$1" && pwd)
rate=48000
channels=8
raw="$build/bench-data/loudness-8ch-600s.f32"
if [ ! -s "$raw" ]; then
  mkdir -p "$(dirname "$raw")"
  # Tones on seven channels, with a half-second hole every 37 s in two of them; silent LFE.
  expr="0.3*sin(2*PI*440*t)|0.3*sin(2*PI*554*t)*gt(mod(t\,37)\,0.5)|0.2*sin(2*PI*660*t)|0"
  expr="$expr|0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1200*t)*gt(mod(t\,37)\,0.5)|0.05*sin(2*PI*80*t)|0.05*sin(2*PI*3000*t)"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=$expr:s=$rate:d=600:c=7.1" -f f32le "$raw.partial"
  mv "$raw.partial" "$raw"
fi
cat "$raw" > /dev/null  # both runs read from the page cache

now() { date +%s.%N; }
t0=$(now)
"$build/bin/loudness_bench" "$raw" "$channels" "$rate"
t1=$(now)
ffmpeg -nostdin -hide_banner -nostats -f f32le -ar "$rate" -ch_layout 7.1 -i "$raw" \
  -af ebur128=peak=true -f null - 2>&1 | grep -E '^\s+(I|Peak):'
t2=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  ours = b - a; theirs = c - b;
  printf "ours %.2f s, ffmpeg ebur128 %.2f s: ours/ffmpeg %.2f, ffmpeg/ours %.2f\n", ours, theirs, ours / theirs, theirs / ours
}'
