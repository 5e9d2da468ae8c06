#!/usr/bin/env bash
# The page's script time per presented frame while a 1080p movie plays in the real window
# (goal: at most 4 ms), and whether the playhead follows every frame.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/common.sh"
require_program "$build/bin/moravel_qc" "the application"
cd "$root/ui"
MORAVEL_QC_BUILD="$build" node e2e/bench/playhead.mjs
