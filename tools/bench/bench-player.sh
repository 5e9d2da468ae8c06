#!/usr/bin/env bash
# The player in the real window: a 2160p ProRes 422 HQ movie to its end in three launches, the
# start of playback of 1080p ProRes against H.264, the longest frame gap while scrubbing, and the
# web process's memory after 4 and 16 movies.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/common.sh"
require_program "$build/bin/moravel_qc" "the application"
cd "$root/ui"
MORAVEL_QC_BUILD="$build" node e2e/bench/player.mjs
