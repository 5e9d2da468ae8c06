#!/usr/bin/env bash
# Single ProRes frames made by ffmpeg as seeds for fuzz-prores_frame: each profile, 4:4:4 with
# and without alpha, and an interlaced frame. Made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
frame() {
  local name=$1; shift
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1 "$@" \
    -f rawvideo "$out/$name.partial"
  mv "$out/$name.partial" "$out/$name"
}
for profile in 0 1 2 3; do frame "ks-profile$profile" -c:v prores_ks -profile:v "$profile"; done
frame ks-4444 -c:v prores_ks -profile:v 4 -pix_fmt yuv444p10le
frame ks-4444-alpha -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le -alpha_bits 16
frame ks-interlaced -c:v prores_ks -profile:v 2 -flags +ildct
frame aw-hq -c:v prores_aw -profile:v 3
