#!/usr/bin/env bash
# Small ffmpeg-made movies as seeds for fuzz-movie; made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
make_seed() {
  local name=$1; shift
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out/$name.partial.${name##*.}"
  mv "$out/$name.partial.${name##*.}" "$out/$name"
}
v=(-f lavfi -i testsrc2=size=16x16:rate=5:duration=0.4)
a=(-f lavfi -i sine=duration=0.4:sample_rate=8000)
make_seed prores_pcm.mov "${v[@]}" "${a[@]}" -c:v prores_ks -profile:v 0 -c:a pcm_s16le -timecode 01:00:00:00
make_seed h264_aac.mp4 "${v[@]}" "${a[@]}" -c:v libx264 -bf 1 -c:a aac -b:a 16k
make_seed frag.mp4 "${v[@]}" -c:v libx264 -movflags frag_keyframe+empty_moov
make_seed mjpeg_alac.mov "${v[@]}" "${a[@]}" -c:v mjpeg -c:a alac
make_seed lpcm.mov "${a[@]}" -c:a pcm_f32le -ac 2
