#!/usr/bin/env bash
# The player in the real window (ui/e2e/bench/player.mjs, then playhead.mjs): a 2160p ProRes
# 422 HQ movie to its end in three launches, the start of playback of 1080p ProRes against H.264,
# the longest frame gap while scrubbing, the web process's memory after 4 and 16 movies; then the
# page's script time per presented frame while a 1080p movie plays (goal: at most 4 ms) and
# whether the playhead follows every frame.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/common.sh"
require_program "$build/bin/moravel_qc" "the application"
cd "$root/ui"
for bench in player playhead; do
  MORAVEL_QC_BUILD="$build" node "e2e/bench/$bench.mjs"
done
