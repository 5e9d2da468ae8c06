#!/usr/bin/env bash
# Runs the Vite development server and the host built to load the page from it.
set -euo pipefail
build=${1:-build-dev}
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root/ui" && exec npx vite --port 1422 --strictPort) &
vite=$!
trap 'kill $vite 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/1422) 2>/dev/null && break
  sleep 0.1
done
"$root/$build/bin/moravel_qc"
