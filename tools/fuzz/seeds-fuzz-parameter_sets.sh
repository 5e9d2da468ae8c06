#!/usr/bin/env bash
# Seeds for fuzz-parameter_sets, made by ffmpeg: H.264 and HEVC sequence parameter sets (8 and
# 10 bit, with and without colour signalling), the avcC and hvcC records that carry them, and
# a ProRes frame header. Made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
picture=(-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1)
colour=(-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv)
# The parameter set alone: ffmpeg keeps only that unit, and its start code goes.
sps() {
  local name=$1 type=$2 format=$3; shift 3
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "${picture[@]}" "$@" -bsf:v "filter_units=pass_types=$type" \
    -f "$format" "$tmp/units"
  tail -c +5 "$tmp/units" > "$out/$name"
}
# The payload of the first box of a type in an ffmpeg-made movie.
record() {
  local name=$1 type=$2; shift 2
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "${picture[@]}" "$@" "$tmp/movie.mp4"
  local at size
  at=$(grep -obUa "$type" "$tmp/movie.mp4" | head -1 | cut -d: -f1)
  size=$(od -An -tu4 --endian=big -j $((at - 4)) -N4 "$tmp/movie.mp4" | tr -d ' ')
  tail -c +$((at + 5)) "$tmp/movie.mp4" | head -c $((size - 8)) > "$out/$name"
}
x265=(-c:v libx265 -x265-params log-level=none)
sps h264-sps-high 7 h264 -c:v libx264
sps h264-sps-high10-colour 7 h264 -c:v libx264 -pix_fmt yuv420p10le "${colour[@]}"
sps h264-sps-baseline 7 h264 -c:v libx264 -profile:v baseline
sps hevc-sps-main 33 hevc "${x265[@]}"
sps hevc-sps-main10-colour 33 hevc "${x265[@]}" -pix_fmt yuv420p10le "${colour[@]}"
record h264-avcC avcC -c:v libx264 "${colour[@]}"
record hevc-hvcC hvcC "${x265[@]}" -tag:v hvc1 "${colour[@]}"
if [[ ! -s "$out/prores-header" ]]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y "${picture[@]}" -c:v prores_ks "${colour[@]}" -f rawvideo "$tmp/frame"
  tail -c +9 "$tmp/frame" | head -c 148 > "$out/prores-header"
fi
