#!/usr/bin/env bash
# Installs only the Debian packages that are missing; safe to run on every make.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/debian-packages.txt"
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's tools: Node.js (Debian's when none is installed) and the locked npm packages.
if ! command -v node >/dev/null 2>&1; then
  echo "installing: nodejs npm"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
# The page's build tools (Vite 8, Vitest 4) need Node.js 20.19 or later. Where the system's is
# older (Debian 12 ships 18), a pinned Node.js comes from the npm registry into
# tools/deps/node/, checked against its lock file; the Makefile puts it first on PATH.
new_enough() {
  "$1" -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}
if ! new_enough node; then
  pinned="$here/node/node_modules/.bin/node"
  if [[ $(uname -m) != x86_64 ]]; then
    echo "Node.js $(node --version) is too old to build the page: Moravel QC needs Node.js 20.19 or later on PATH." >&2
    exit 1
  fi
  echo "Node.js $(node --version) is too old for the page's tools: installing the pinned Node.js 22"
  (cd "$here/node" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  if ! new_enough "$pinned"; then
    echo "The pinned Node.js in tools/deps/node did not install; Moravel QC needs Node.js 20.19 or later." >&2
    exit 1
  fi
  if [[ "$(command -v node)" != "$pinned" ]]; then
    export PATH="$here/node/node_modules/.bin:$PATH"
  fi
fi
ui="$here/../../ui"
if [[ ! -f "$ui/node_modules/.package-lock.json" || "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
