#!/usr/bin/env bash
# The in-process audio reader against the FFmpeg reader, each reading and measuring a
# 10-minute 8-channel PCM track and a 10-minute stereo AAC track; then the same readings
# without the loudness meter, which both readers share and which costs the most.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
bench="$build/bin/builtin_audio_bench"
require_program "$bench" "is Google Benchmark installed?"
data="$build/bench-data"
mkdir -p "$data"
pcm="$data/builtin-audio-pcm-8ch-600s.mov"
aac="$data/builtin-audio-aac-stereo-600s.mp4"
expr="0.3*sin(2*PI*440*t)|0.3*sin(2*PI*554*t)*gt(mod(t\,37)\,0.5)|0.2*sin(2*PI*660*t)|0"
expr="$expr|0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1200*t)|0.05*sin(2*PI*80*t)|0.05*sin(2*PI*3000*t)"
if [ ! -s "$pcm" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=exprs=$expr:s=48000:d=600:c=7.1" \
    -c:a pcm_s24le "$pcm.partial.mov"
  mv "$pcm.partial.mov" "$pcm"
fi
if [ ! -s "$aac" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)*gt(mod(t\,37)\,0.5):s=48000:d=600:c=stereo" \
    -c:a aac -b:a 192k "$aac.partial.mp4"
  mv "$aac.partial.mp4" "$aac"
fi
cat "$pcm" "$aac" > /dev/null  # every run reads from the page cache

run() { "$bench" "$1" 0 "$2" ${3:-}; }
report() {
  local name=$1 ours=$2 theirs=$3
  awk -v n="$name" -v a="$ours" -v b="$theirs" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%-36s built-in %5.2f s, ffmpeg %5.2f s: ffmpeg/built-in %.2f\n", n, x[1], y[1], y[1] / x[1]
  }'
}
for metered in "" unmetered; do
  label=${metered:-measured}
  report "PCM 8 ch 10 min, $label" "$(run "$pcm" builtin $metered)" "$(run "$pcm" ffmpeg $metered)"
  report "AAC stereo 10 min (FAAD2), $label" "$(run "$aac" builtin $metered)" "$(run "$aac" ffmpeg $metered)"
  report "AAC stereo 10 min (lavc), $label" "$(run "$aac" veldra $metered)" "$(run "$aac" ffmpeg $metered)"
done
