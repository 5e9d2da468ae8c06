#!/usr/bin/env bash
# The window's share of a scan: a scan in the window against `qc-engine scan` with the same
# method, for a 10-minute 320×180 movie with 3,000 findings and a 2160p HEVC movie (goal:
# ≤ 1.05×); with the 3,000-finding report, all rows present within 500 ms of the first and a
# chosen row pressed and painted within 50 ms; and opening a 1080p ProRes movie with four PCM
# tracks, File details painted within 150 ms (ui/e2e/bench/window-scan.mjs).
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
engine="$build/bin/qc-engine"
require_program "$engine"
require_program "$build/bin/moravel_qc" "the application"
movies="$build/bench-movies"
mkdir -p "$movies"

# Every fifth frame black: 3,000 separate black pictures in 10 minutes, with stereo AAC.
many=$(make_movie window-3000-findings-320x180-600s.mp4 \
  -f lavfi -i color=c=gray:size=320x180:rate=25:duration=600 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
  -vf "drawbox=c=black:t=fill:enable='eq(mod(n,5),0)'" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest)
hevc=$(make_movie window-hevc-2160p-8s.mp4 \
  -f lavfi -i testsrc2=size=3840x2160:rate=24:duration=8 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 \
  -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p -x265-params log-level=none \
  -c:a aac -shortest)
prores=$(make_movie window-prores-1080p-4pcm.mov \
  -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -f lavfi -i sine=frequency=550:sample_rate=48000:duration=10 \
  -f lavfi -i sine=frequency=660:sample_rate=48000:duration=10 \
  -f lavfi -i sine=frequency=770:sample_rate=48000:duration=10 \
  -map 0:v -map 1:a -map 2:a -map 3:a -map 4:a \
  -c:v prores_ks -profile:v 3 -c:a pcm_s24le)
cat "$many" "$hevc" "$prores" >/dev/null  # every run reads from the page cache

cd "$root/ui"
MORAVEL_QC_BUILD="$build" node e2e/bench/window-scan.mjs "$engine" "$many" "$hevc" "$prores"
