#!/usr/bin/env bash
# Seeds for fuzz-audio_decoders, made by ffmpeg: an AAC configuration (AudioSpecificConfig)
# and one of its packets, as the target reads them: [configuration size][configuration][packet].
# LC, Main and LTP, mono to 5.1, 8 to 48 kHz. Made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
seed() {
  local name=$1 rate=$2 channels=$3; shift 3
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=$rate:duration=0.5" \
    -ac "$channels" -c:a aac "$@" -f adts "$tmp/adts"
  # The third frame: the encoder's first ones hold its start-up silence.
  local at=0 frame length b2 b3 b4 b5
  for frame in 1 2 3; do
    b3=$(byte "$tmp/adts" $((at + 3))); b4=$(byte "$tmp/adts" $((at + 4))); b5=$(byte "$tmp/adts" $((at + 5)))
    length=$(((b3 & 3) << 11 | b4 << 3 | b5 >> 5))
    ((frame == 3)) || at=$((at + length))
  done
  # The ADTS header names what the configuration says: object type, rate index, channels.
  b2=$(byte "$tmp/adts" $((at + 2))); b3=$(byte "$tmp/adts" $((at + 3)))
  local config=$((((b2 >> 6) + 1) << 11 | ((b2 >> 2) & 15) << 7 | ((b2 & 1) << 2 | b3 >> 6) << 3))
  printf "\\x02\\x$(printf %02x $((config >> 8)))\\x$(printf %02x $((config & 255)))" > "$tmp/seed"
  tail -c +$((at + 8)) "$tmp/adts" | head -c $((length - 7)) >> "$tmp/seed"
  mv "$tmp/seed" "$out/$name"
}
seed lc-stereo-48k 48000 2
seed lc-mono-8k 8000 1
seed lc-5.1-44k 44100 6
seed main-stereo-48k 48000 2 -profile:a aac_main
seed ltp-stereo-48k 48000 2 -profile:a aac_ltp -strict -2
