#!/usr/bin/env bash
# Whole `qc-engine` commands as users run them, each against the FFmpeg command that does the
# bare work: `scan --method builtIn|automatic|compatibility` against `ffmpeg -threads 4`
# decoding the video to nothing (ProRes 422 HQ 1080p and 2160p of 60 s, H.264 and HEVC
# 1080p), and against FFmpeg's ebur128 filter with true peak on for a movie whose work is
# its 8 × 10 min of 24-bit PCM; `inspect` against ffprobe. Automatic picks FFmpeg when it is
# installed, so it also runs without FFmpeg on the search path, where ProRes takes the
# parallel built-in route. Every command of a row runs once
# per turn, in turns, and the fastest of three turns counts. Peak memory counts the whole
# process tree, FFmpeg children included.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
engine="$build/bin/qc-engine"
peak="$build/bin/tree-peak"
require_program "$engine"
require_program "$peak"
movies="$build/bench-movies"
mkdir -p "$movies"
turns=${BENCH_TURNS:-3}

prores_movie() {  # name size
  make_movie "$1" -f lavfi -i "testsrc2=size=$2:rate=24:duration=60" \
    -pix_fmt yuv422p10le -c:v prores_ks -profile:v 3
}
hq1080=$(prores_movie commands-hq-1080p-60s.mov 1920x1080)
hq2160=$(prores_movie commands-hq-2160p-60s.mov 3840x2160)
h264=$(make_movie h264-1080p-20s.mov -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=20 -an \
  -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p)
hevc=$(make_movie hevc-1080p-20s.mov -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=20 -an \
  -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p10le -x265-params log-level=none)
# A one-frame-a-second thumbnail video leaves the scan's work to its 7.1 PCM track.
expr="0.3*sin(2*PI*440*t)|0.3*sin(2*PI*554*t)*gt(mod(t\,37)\,0.5)|0.2*sin(2*PI*660*t)|0"
expr="$expr|0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1200*t)|0.05*sin(2*PI*80*t)|0.05*sin(2*PI*3000*t)"
pcm=$(make_movie commands-pcm-8ch-600s.mov -f lavfi -i color=c=gray:size=64x36:rate=1:duration=600 \
  -f lavfi -i "aevalsrc=exprs=$expr:s=48000:d=600:c=7.1" -c:v prores_ks -profile:v 0 -c:a pcm_s24le)
cat "$hq1080" "$hq2160" "$h264" "$hevc" "$pcm" >/dev/null  # every run reads from the page cache


# Runs each labelled command once per turn, in turns; prints "label seconds MiB" per command,
# the fastest turn's time and the largest peak of any turn.
race() {  # label command ; label command ; …   (commands are words of one string)
  local -a labels=() commands=()
  while (($#)); do labels+=("$1"); commands+=("$2"); shift 2; done
  local -a best=() most=()
  for ((t = 0; t < turns; t++)); do
    for i in "${!commands[@]}"; do
      local seconds mib code
      # shellcheck disable=SC2086
      read -r seconds mib code < <("$peak" ${commands[$i]} 2>/dev/null)
      if [[ "$code" != 0 ]]; then echo "failed ($code): ${commands[$i]}" >&2; exit 1; fi
      if [[ -z "${best[$i]:-}" ]] || awk -v a="$seconds" -v b="${best[$i]}" 'BEGIN { exit !(a < b) }'; then
        best[$i]=$seconds
      fi
      if [[ -z "${most[$i]:-}" ]] || awk -v a="$mib" -v b="${most[$i]}" 'BEGIN { exit !(a > b) }'; then
        most[$i]=$mib
      fi
    done
  done
  for i in "${!commands[@]}"; do echo "${labels[$i]} ${best[$i]} ${most[$i]}"; done
}

# The first line is the reference; every other line is shown as a ratio to it.
table() {  # movie, then race's output on standard input
  local movie=$1 ref_s="" ref_mib=""
  while read -r label seconds mib; do
    if [[ -z "$ref_s" ]]; then
      ref_s=$seconds ref_mib=$mib
      printf '%-27s %-24s %7.2f s %5.0f MiB\n' "$movie" "$label" "$seconds" "$mib"
    else
      printf '%-27s %-24s %7.2f s %5.0f MiB   ratio %.2f\n' "" "$label" "$seconds" "$mib" \
        "$(awk -v a="$seconds" -v b="$ref_s" 'BEGIN { print a / b }')"
    fi
  done
}

echo "load average before: $(cat /proc/loadavg | cut -d' ' -f1-3)"
for movie in "$hq1080" "$hq2160" "$h264" "$hevc"; do
  race "ffmpeg-threads-4" "ffmpeg -nostdin -v error -threads 4 -i $movie -map 0:v -f null -" \
    "scan-builtIn" "$engine scan --method builtIn $movie" \
    "scan-automatic" "$engine scan --method automatic $movie" \
    "scan-automatic-no-ffmpeg" "env PATH=/nonexistent $engine scan --method automatic $movie" \
    "scan-compatibility" "$engine scan --method compatibility $movie" | table "$(basename "$movie")"
done
race "ffmpeg-ebur128-peak" "ffmpeg -nostdin -v error -i $pcm -map 0:a -af ebur128=peak=true -f null -" \
  "scan-builtIn" "$engine scan --method builtIn $pcm" \
  "scan-automatic" "$engine scan --method automatic $pcm" \
  "scan-compatibility" "$engine scan --method compatibility $pcm" | table "$(basename "$pcm")"
for movie in "$hq2160" "$pcm"; do
  race "ffprobe" "ffprobe -v error -show_format -show_streams $movie" \
    "inspect" "$engine inspect $movie" | table "$(basename "$movie")"
done
echo "load average after: $(cat /proc/loadavg | cut -d' ' -f1-3)"
