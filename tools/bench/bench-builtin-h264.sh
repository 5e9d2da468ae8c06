#!/usr/bin/env bash
# `qc-engine scan --method builtIn` on H.264 against `ffmpeg -threads 4` decoding the same
# video to nothing, at three frame sizes: a 10-minute 320 × 180 movie (15 000 small frames,
# where any cost per frame shows), 1080p and 2160p. The two commands of a size run one after
# the other, in turns, in alternating order; each turn's load average is printed. On a machine
# shared with other work one lucky turn can decide a fastest-of-n figure, so the ratio shown
# first is the median of the per-turn ratios. Goal: at most 1.1× for 320 × 180, at most 1.0×
# for 1080p and 2160p.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
engine="$build/bin/qc-engine"
require_program "$engine"
require_program /usr/bin/time "the time package"
movies="$build/bench-movies"
mkdir -p "$movies"
# A turn's ratio on the 320 × 180 movie ran from 0.93 to 1.33 in one sitting; five turns' medians
# of the same build gave 1.08 and 1.20.
turns=${BENCH_TURNS:-11}

# Black runs and single bright frames, so the detector has findings to record.
marks="drawbox=c=black:t=fill:enable='lt(mod(n\,500)\,12)+eq(mod(n\,97)\,0)'"
marks="$marks,drawbox=c=white:t=fill:enable='eq(mod(n\,131)\,60)'"
h264_movie() {  # name size seconds rate
  make_movie "$1" -f lavfi -i "testsrc2=size=$2:rate=$4:duration=$3,$marks" -an \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p
}
small=$(h264_movie h264-320x180-600s.mov 320x180 600 25)
hd=$(h264_movie h264-marks-1080p-30s.mov 1920x1080 30 24)
uhd=$(h264_movie h264-marks-2160p-20s.mov 3840x2160 20 24)
for movie in "$small" "$hd" "$uhd"; do  # a failing scan would time nothing; this also fills the page cache
  "$engine" scan --method builtIn "$movie" >/dev/null 2>&1 || { echo "scan failed: $movie" >&2; exit 1; }
done

# One run: "wall cpu" in seconds (cpu = user + system, children included).
timed() {
  /usr/bin/time -f '%e %U %S' -o "$movies/.timed" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$movies/.timed"
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors, shared with other work"
echo "ratio: median over turns of builtIn ÷ ffmpeg within the turn (the two run back to back,"
echo "in alternating order); fastest: fastest builtIn turn ÷ fastest ffmpeg turn; cpu: user + system"
printf '%-26s %6s %8s %6s   %s\n' movie ratio fastest cpu "turns: ffmpeg/builtIn wall s (cpu s) @load"
for movie in "$small" "$hd" "$uhd"; do
  walls="" cpus="" best_f="" best_e="" turns_text=""
  for ((t = 0; t < turns; t++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    run_f() { read -r fw fc < <(timed ffmpeg -nostdin -v error -threads 4 -i "$movie" -map 0:v -f null -); }
    run_e() { read -r ew ec < <(timed "$engine" scan --method builtIn "$movie"); }
    if ((t % 2)); then run_e; run_f; else run_f; run_e; fi
    walls+="$(awk -v a="$ew" -v b="$fw" 'BEGIN { print a / b }') "
    cpus+="$(awk -v a="$ec" -v b="$fc" 'BEGIN { print a / b }') "
    if [[ -z "$best_f" ]] || awk -v a="$fw" -v b="$best_f" 'BEGIN { exit !(a < b) }'; then best_f=$fw; fi
    if [[ -z "$best_e" ]] || awk -v a="$ew" -v b="$best_e" 'BEGIN { exit !(a < b) }'; then best_e=$ew; fi
    turns_text+="$fw/$ew ($fc/$ec) @$load  "
  done
  printf '%-26s %6.2f %8.2f %6.2f   %s\n' "$(basename "$movie")" "$(median <<<"$walls")" \
    "$(awk -v a="$best_e" -v b="$best_f" 'BEGIN { print a / b }')" "$(median <<<"$cpus")" "$turns_text"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
