#!/usr/bin/env bash
# qc-engine inspect against ffprobe -show_format -show_streams on a 10-minute ProRes movie
# and its fragmented remux; prints each mean time and ffprobe's time ÷ ours.
set -euo pipefail
build=$(cd "$1" && pwd)
engine="$build/bin/qc-engine"
cache="$build/bench-cache"
runs=${BENCH_RUNS:-20}
mkdir -p "$cache"

movie="$cache/prores-10min.mov"
frag="$cache/prores-10min-frag.mov"
if [[ ! -s "$movie" ]]; then
  echo "making $movie (once)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=gray:size=64x36:rate=24000/1001:duration=600" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=600" \
    -c:v prores_ks -profile:v 0 -c:a pcm_s24le -ac 2 "$movie.partial.mov"
  mv "$movie.partial.mov" "$movie"
fi
if [[ ! -s "$frag" ]]; then
  echo "making $frag (once)"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$movie" -c copy \
    -movflags empty_moov+default_base_moof -frag_duration 1000000 "$frag.partial.mov"
  mv "$frag.partial.mov" "$frag"
fi

# Mean wall time of one run in milliseconds (float).
mean_ms() {
  local start end
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000 / $runs" | bc
}

for file in "$movie" "$frag"; do
  ours=$(mean_ms "$engine" inspect "$file")
  theirs=$(mean_ms ffprobe -v error -show_format -show_streams "$file")
  ratio=$(echo "scale=2; $theirs / $ours" | bc)
  printf '%-26s qc-engine inspect %8.3f ms   ffprobe %8.3f ms   ffprobe/qc-engine %sx\n' \
    "$(basename "$file")" "$ours" "$theirs" "$ratio"
done
