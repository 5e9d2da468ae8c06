#!/usr/bin/env bash
# The page's own messages, one per seed file, as seeds for fuzz-page_bridge; then callers that
# are refused, messages too deep, and messages as wide as the bounds and one past them.
set -euo pipefail
out=$1
mkdir -p "$out"
n=0
while IFS= read -r message; do
  printf '%s' "$message" > "$out/message-$((n++))"
done <<'MESSAGES'
{"kind":"invoke","command":"scan_movie","args":{"method":"automatic","progress":{"__channel":1}}}
{"kind":"invoke","command":"identify_movie","args":{"progress":{"__channel":2}}}
{"kind":"invoke","command":"prepare_playback","args":{"progress":{"__channel":3}}}
{"kind":"invoke","command":"save_review","args":{"markdown":"# Review \ud83d\n"}}
{"kind":"invoke","command":"open_movie","args":{"droppedPath":"/films/a.mov"}}
{"kind":"invoke","command":"inspect_samples","args":{}}
{"kind":"invoke","command":"cancel_scan","args":{}}
{"kind":"invoke","command":"open_ffmpeg_install_help","args":{}}
{"kind":"invoke","command":"update_channel_ready"}
{"kind":"listen","event":"qc-check-for-updates"}
{"kind":"unlisten","event":"qc-check-for-updates"}
{"kind":"appVersion"}
{"kind":"mediaUrl","key":"movie-1"}
{"kind":"storageCheck"}
{"kind":"updaterCheck","timeoutMs":15000}
{"kind":"updaterInstall","rid":1}
{"kind":"resourceClose","rid":1}
{"kind":"restart"}
{"kind":"automationMenu","id":"qc-about"}
{"kind":"invoke","command":"scan_movie","args":{"method":"builtIn","method":"compatibility","progress":{"__channel":4}}}
MESSAGES

seed() { printf '%s' "$2" > "$out/$1"; }
# Callers the bridge refuses: "#LABEL PAGE-ADDRESS" on the first line.
seed caller-blank-page $'#main about:blank\n{"kind":"appVersion"}'
seed caller-other-origin $'#main https://example.com/index.html\n{"kind":"invoke","command":"cancel_scan","args":{}}'
seed caller-other-window $'#other moravel-qc://app/index.html\n{"kind":"storageCheck"}'

nested() {  # levels of arrays around a value
  local open close
  open=$(printf '%*s' "$1" '' | tr ' ' '[')
  close=$(printf '%*s' "$1" '' | tr ' ' ']')
  printf '%s%s%s' "$open" "$2" "$close"
}
members() {  # n members: "0":0,"1":0,... for an object, 0,0,... for an array
  local i
  for ((i = 0; i < $1; i++)); do
    ((i == 0)) || printf ','
    if [[ $2 == object ]]; then printf '"%d":0' "$i"; else printf '0'; fi
  done
}
seed deep-argument "{\"kind\":\"invoke\",\"command\":\"save_review\",\"args\":{\"markdown\":$(nested 70 '"x"')}}"
seed deepest-argument "{\"kind\":\"invoke\",\"command\":\"save_review\",\"args\":{\"markdown\":$(nested 62 '"x"')}}"
seed deep-channel "{\"kind\":\"invoke\",\"command\":\"scan_movie\",\"args\":{\"progress\":$(nested 70 '{"__channel":1}')}}"
seed deep-message "$(nested 70 '{"kind":"appVersion"}')"
seed deep-beyond-kept "{\"kind\":\"listen\",\"event\":\"x\",\"extra\":$(nested 200 "[$(members 3 array)]")}"
seed wide-object "{\"kind\":\"invoke\",\"command\":\"save_review\",\"args\":{\"markdown\":{$(members 1001 object)}}}"
seed wide-array "{\"kind\":\"listen\",\"event\":\"x\",\"extra\":[$(members 1001 array)]}"
seed widest "{\"kind\":\"listen\",\"event\":\"x\",\"extra\":{$(members 1000 object)}}"
many="{\"kind\":\"appVersion\""
for k in 1 2 3 4 5 6 7 8 9; do many+=",\"k$k\":[$(members 1000 array)]"; done
seed most-members "$many}"
seed too-many-members "$many,\"k10\":{$(members 1000 object)}}"
