#!/usr/bin/env bash
# Three stills of a 2160p ProRes movie: `qc-engine inspect --stills` against the real window,
# from the click on "Preview frames" to the stills painted (ui/e2e/bench/stills.mjs); the
# fastest of three runs each. The window should stay within 1.5 × the engine's time.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/common.sh"
engine="$build/bin/qc-engine"
require_program "$engine"
require_program "$build/bin/moravel_qc" "the application"
movies="$build/bench-movies"
mkdir -p "$movies"

movie="$movies/hq-2160p-stills.mov"
if [[ ! -s "$movie" ]]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24:duration=10" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=10" \
    -pix_fmt yuv422p10le -c:v prores_ks -profile:v 3 -c:a pcm_s24le -ac 2 "$movie.partial.mov"
  mv "$movie.partial.mov" "$movie"
fi

engine_s=""
for _ in 1 2 3; do
  s=$(seconds "$engine" inspect --stills "$movie")
  engine_s=$(awk -v a="$s" -v b="$engine_s" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
window_ms=$(cd "$root/ui" && MORAVEL_QC_BUILD="$build" RUNS=3 node e2e/bench/stills.mjs "$movie")
engine_ms=$(awk -v s="$engine_s" 'BEGIN { printf "%.1f", s * 1000 }')
ratio=$(awk -v a="$window_ms" -v b="$engine_ms" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? "within 1.5×" : "OVER 1.5×" }')
printf 'stills 2160p  qc-engine inspect --stills %7.1f ms  window %7.1f ms  window/engine %s (%s)\n' \
  "$engine_ms" "$window_ms" "$ratio" "$verdict"
