#!/usr/bin/env bash
# Built-in ProRes scan against `ffmpeg -threads 4` decoding the same movie to nothing:
# 30 s 1080p and 2160p 422 HQ movies, and a 2-minute 1080p one, where the scan's fixed
# start (warming four decoders, timing the first batch twice) weighs less; the fastest of
# three runs each, taken in turns so that both see the same machine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$1
bench="$build/bin/prores_scan_bench"
require_program "$bench" "is Google Benchmark installed?"
movies="$build/bench-movies"
mkdir -p "$movies"

make_movie() {  # name size seconds
  local out="$movies/$1.mov"
  if [[ ! -s "$out" ]]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=24:duration=$3" \
      -pix_fmt yuv422p10le -c:v prores_ks -profile:v 3 "$out.partial.mov"
    mv "$out.partial.mov" "$out"
  fi
  echo "$out"
}

for spec in "hq-1080p 1920x1080 30" "hq-2160p 3840x2160 30" "hq-1080p-2min 1920x1080 120"; do
  set -- $spec
  movie=$(make_movie "$1" "$2" "$3")
  builtin="" reference=""
  for _ in 1 2 3; do
    read -r frames ours < <("$bench" "$movie")
    theirs=$(seconds ffmpeg -nostdin -v error -threads 4 -i "$movie" -map 0:v -f null -)
    builtin=$(awk -v a="$ours" -v b="$builtin" 'BEGIN { print (b == "" || a < b) ? a : b }')
    reference=$(awk -v a="$theirs" -v b="$reference" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  printf '%-13s %4d frames  built-in %7.2f s  ffmpeg -threads 4 %7.2f s  ratio built-in/ffmpeg %.2f\n' \
    "$1" "$frames" "$builtin" "$reference" "$(awk -v a="$builtin" -v b="$reference" 'BEGIN { print a / b }')"
done
