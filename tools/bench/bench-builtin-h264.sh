#!/usr/bin/env bash
# `qc-engine scan --method builtIn` on H.264 against `ffmpeg -threads 4` decoding the same
# video to nothing, at three frame sizes: a 10-minute 320 × 180 movie (15 000 small frames,
# where any cost per frame shows), 1080p and 2160p. The two commands of a size run one after
# the other, in turns; each turn's load average is printed, and the fastest turn of each
# command counts, as the machine is shared with other work. Goal: at most 1.1× for 320 × 180,
# at most 1.0× for 1080p and 2160p.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
engine="$build/bin/qc-engine"
require_program "$engine"
movies="$build/bench-movies"
mkdir -p "$movies"
turns=${BENCH_TURNS:-5}

make_movie() {  # name, ffmpeg arguments between the inputs and the output…
  local out="$movies/$1"; shift
  if [[ ! -s "$out" ]]; then
    echo "making $(basename "$out") (once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out.partial.${out##*.}"
    mv "$out.partial.${out##*.}" "$out"
  fi
  echo "$out"
}

# Black runs and single bright frames, so the detector has findings to record.
marks="drawbox=c=black:t=fill:enable='lt(mod(n\,500)\,12)+eq(mod(n\,97)\,0)'"
marks="$marks,drawbox=c=white:t=fill:enable='eq(mod(n\,131)\,60)'"
h264_movie() {  # name size seconds rate
  make_movie "$1" -f lavfi -i "testsrc2=size=$2:rate=$4:duration=$3,$marks" -an \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p
}
small=$(h264_movie h264-320x180-600s.mov 320x180 600 25)
hd=$(h264_movie h264-marks-1080p-30s.mov 1920x1080 30 24)
uhd=$(h264_movie h264-marks-2160p-20s.mov 3840x2160 20 24)
for movie in "$small" "$hd" "$uhd"; do  # a failing scan would time nothing; this also fills the page cache
  "$engine" scan --method builtIn "$movie" >/dev/null 2>&1 || { echo "scan failed: $movie" >&2; exit 1; }
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors, shared with other work"
printf '%-26s %9s %9s %7s   %s\n' movie ffmpeg builtIn ratio "seconds per turn (ffmpeg/builtIn, load)"
for movie in "$small" "$hd" "$uhd"; do
  best_ffmpeg="" best_engine="" turns_text=""
  for ((t = 0; t < turns; t++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    f=$(seconds ffmpeg -nostdin -v error -threads 4 -i "$movie" -map 0:v -f null -)
    e=$(seconds "$engine" scan --method builtIn "$movie" 2>/dev/null)
    turns_text+="$f/$e@$load "
    if [[ -z "$best_ffmpeg" ]] || awk -v a="$f" -v b="$best_ffmpeg" 'BEGIN { exit !(a < b) }'; then best_ffmpeg=$f; fi
    if [[ -z "$best_engine" ]] || awk -v a="$e" -v b="$best_engine" 'BEGIN { exit !(a < b) }'; then best_engine=$e; fi
  done
  printf '%-26s %7.2f s %7.2f s %7.2f   %s\n' "$(basename "$movie")" "$best_ffmpeg" "$best_engine" \
    "$(awk -v a="$best_engine" -v b="$best_ffmpeg" 'BEGIN { print a / b }')" "$turns_text"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
