#!/usr/bin/env bash
# Launches the desktop application once it is built; until then says so plainly.
set -euo pipefail
build=${1:-build}
if [[ -x "$build/bin/moravel_qc" ]]; then
  exec "$build/bin/moravel_qc"
fi
echo "The Moravel QC window is not built yet. The engine is: try $build/bin/qc-engine inspect MOVIE." >&2
exit 1
