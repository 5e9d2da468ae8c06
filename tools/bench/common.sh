# Helpers the bench scripts source; not a bench of its own.

require_program() {  # path [hint]: stops the bench when the program was not built
  if [[ ! -x "$1" ]]; then
    echo "missing $1${2:+ ($2)}" >&2
    exit 1
  fi
}

seconds() {  # command...: wall-clock seconds of one run; its standard output is dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# Makes a bench movie once into $movies (set by the caller) and prints its path.
make_movie() {  # name, ffmpeg arguments between the inputs and the output…
  local out="$movies/$1"; shift
  if [[ ! -s "$out" ]]; then
    echo "making $(basename "$out") (once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out.partial.${out##*.}"
    mv "$out.partial.${out##*.}" "$out"
  fi
  echo "$out"
}
