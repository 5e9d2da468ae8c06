#!/usr/bin/env bash
# A day's work in one window: sixteen movies dropped, scanned and played in one run of the
# application; the memory of the application, of its web process and of all its processes after
# 16 movies against after 4 (goal: ≤ 1.10× for each; ui/e2e/bench/long-session.mjs).
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
require_program "$build/bin/moravel_qc" "the application"
cd "$root/ui"
MORAVEL_QC_BUILD="$build" node e2e/bench/long-session.mjs
