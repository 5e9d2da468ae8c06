#!/usr/bin/env bash
# Seeds for fuzz-audio_detector: ffmpeg-made PCM cut into the target's records,
# [pts i16 LE][rate choice][layout][sample width][format][length/16][bytes], one record per
# 960 frames at 48 kHz: steady sound, a dropout, a gap in time, a silent channel, float and
# big-endian 24-bit samples. Made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hex() { printf "\\x$(printf %02x $(($1 & 255)))"; }
# name, channels, layout byte, sample width, format byte, ffmpeg sample format, then per-record
# flags: "s" sound, "z" zeros, "g" sound after a gap of one record.
seed() {
  local name=$1 channels=$2 layout=$3 width=$4 format=$5 samples=$6 pattern=$7
  [[ -s "$out/$name" ]] && return 0
  local block=$((960 * channels * width))
  local mix="pan=${channels}c|c0=c0" gain=""  # every channel sounds, or the others are silent
  [[ $name == silent-channel* ]] && gain="0*"
  for ((c = 1; c < channels; c++)); do mix+="|c$c=${gain}c0"; done
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=700:sample_rate=48000:duration=1" \
    -af "$mix" -f "$samples" "$tmp/pcm"
  : > "$tmp/seed"
  local pts=0 i=0 flag
  for ((n = 0; n < ${#pattern}; n++)); do
    flag=${pattern:n:1}
    [[ $flag == g ]] && pts=$((pts + 15))
    { hex $pts; hex $((pts >> 8)); hex 4; hex "$layout"; hex "$width"; hex "$format"; hex $((block / 16)); } >> "$tmp/seed"
    if [[ $flag == z ]]; then head -c "$block" /dev/zero >> "$tmp/seed"
    else dd if="$tmp/pcm" bs="$block" skip=$i count=1 status=none >> "$tmp/seed"; fi
    pts=$((pts + 15)); i=$((i + 1))
  done
  mv "$tmp/seed" "$out/$name"
}
# Layout byte: channels << 3 | code choice (0 mono, 1 stereo). Format byte: bits/4 << 3 | flags
# (1 float, 2 signed, 4 big-endian).
seed steady-stereo-s16 2 $((2 << 3 | 1)) 2 $((4 << 3 | 2)) s16le ssssssssssssssssssss
seed dropout-stereo-s16 2 $((2 << 3 | 1)) 2 $((4 << 3 | 2)) s16le sssssssszssssssssss
seed gap-stereo-s16 2 $((2 << 3 | 1)) 2 $((4 << 3 | 2)) s16le ssssssgsssssssss
seed silent-channel-stereo-s16 2 $((2 << 3 | 1)) 2 $((4 << 3 | 2)) s16le ssssssssssssssssssss
seed steady-mono-f32 1 $((1 << 3 | 0)) 4 $((8 << 3 | 3)) f32le ssssssssssssssssssss
seed steady-mono-s24be 1 $((1 << 3 | 0)) 3 $((6 << 3 | 6)) s24be ssssssssssssssssssss
