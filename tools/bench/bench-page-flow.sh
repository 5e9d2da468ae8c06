#!/usr/bin/env bash
# The page in the real window: a 5,000-finding report's layout time and the work per progress message.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(realpath "$1")
if [[ ! -x "$build/bin/moravel_qc" || ! -f "$(dirname "$0")/../../ui/e2e/harness.mjs" ]]; then
  echo "page: skipped, the application window or its end-to-end harness is not built"
  exit 0
fi
cd "$(dirname "$0")/../../ui"
MORAVEL_QC_BUILD="$build" node e2e/bench/page-flow.bench.mjs
