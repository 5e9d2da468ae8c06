#!/usr/bin/env bash
# The FFmpeg-route scan against bare decoding and against FFmpeg's own blackdetect, on the same
# 20 s 1080p movies (ProRes 422 HQ and H.264), best of three runs each. Goal: scan ≤ 1.1 × decode.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
driver="$build/bin/qc-engine"
require_program "$driver"
movies="$build/bench-movies"
mkdir -p "$movies"

make_movie() {  # name, codec arguments...
  local out="$movies/$1"
  shift
  if [[ ! -s "$out" ]]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=24000/1001:d=20" \
      "$@" "$out.partial.${out##*.}"
    mv "$out.partial.${out##*.}" "$out"
  fi
  echo "$out"
}

best_of_three() {  # command...: prints the fastest wall time and the least CPU time, in seconds
  local best_wall="" best_cpu="" wall cpu
  for _ in 1 2 3; do
    read -r wall cpu < <( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1, $2 + $3 }')
    if [[ -z "$best_wall" ]] || (( $(echo "$wall < $best_wall" | bc -l) )); then best_wall=$wall; fi
    if [[ -z "$best_cpu" ]] || (( $(echo "$cpu < $best_cpu" | bc -l) )); then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

prores=$(make_movie prores-hq-1080p.mov -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le)
h264=$(make_movie h264-1080p.mp4 -c:v libx264 -preset fast -pix_fmt yuv420p)

ratio() { echo "$1 / $2" | bc -l; }

echo "(wall: elapsed time, fastest run; cpu: user + system time of the whole process tree, least run)"
for movie in "$prores" "$h264"; do
  read -r scan_wall scan_cpu < <(best_of_three "$driver" scan --method compatibility "$movie")
  read -r decode_wall decode_cpu < <(best_of_three ffmpeg -nostdin -threads 0 -i "$movie" -map 0:v -f null -)
  read -r black_wall black_cpu < <(best_of_three ffmpeg -nostdin -i "$movie" -vf blackdetect=d=0 -f null -)
  printf '%s\n  scan %.2f s (cpu %.2f s)  decode %.2f s (cpu %.2f s)  blackdetect %.2f s (cpu %.2f s)\n' \
    "$(basename "$movie")" "$scan_wall" "$scan_cpu" "$decode_wall" "$decode_cpu" "$black_wall" "$black_cpu"
  printf '  scan/decode %.2f× wall, %.2f× cpu   scan/blackdetect %.2f× wall, %.2f× cpu\n' \
    "$(ratio "$scan_wall" "$decode_wall")" "$(ratio "$scan_cpu" "$decode_cpu")" \
    "$(ratio "$scan_wall" "$black_wall")" "$(ratio "$scan_cpu" "$black_cpu")"
done
