#!/usr/bin/env bash
# The window: start to first render, idle memory, media-server throughput (ui/e2e/bench-window.mjs).
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
require_program "$build/bin/moravel_qc"
cd "$(dirname "$0")/../../ui"
MORAVEL_QC_BUILD="$build" node e2e/bench-window.mjs
