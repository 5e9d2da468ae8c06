#!/usr/bin/env bash
# The page's own messages, one per seed file, as seeds for fuzz-page_bridge.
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
{"kind":"updaterCheck","timeoutMs":15000}
{"kind":"updaterInstall","rid":1}
{"kind":"resourceClose","rid":1}
{"kind":"restart"}
{"kind":"automationMenu","id":"qc-about"}
MESSAGES
