#!/usr/bin/env bash
# Small ffmpeg-made movies as seeds for fuzz-movie; made once, kept in the given folder.
set -euo pipefail
out=$1
mkdir -p "$out"
make_seed() {
  local name=$1; shift
  [[ -s "$out/$name" ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out/$name.partial.${name##*.}"
  mv "$out/$name.partial.${name##*.}" "$out/$name"
}
v=(-f lavfi -i testsrc2=size=16x16:rate=5:duration=0.4)
a=(-f lavfi -i sine=duration=0.4:sample_rate=8000)
make_seed prores_pcm.mov "${v[@]}" "${a[@]}" -c:v prores_ks -profile:v 0 -c:a pcm_s16le -timecode 01:00:00:00
make_seed h264_aac.mp4 "${v[@]}" "${a[@]}" -c:v libx264 -bf 1 -c:a aac -b:a 16k
make_seed frag.mp4 "${v[@]}" -c:v libx264 -movflags frag_keyframe+empty_moov
make_seed mjpeg_alac.mov "${v[@]}" "${a[@]}" -c:v mjpeg -c:a alac
make_seed lpcm.mov "${a[@]}" -c:a pcm_f32le -ac 2
# The same movies with their 'moov' compressed, as old QuickTime writers stored it: one true,
# one whose 'cmvd' claims far more than any header needs.
compress_moov() {
  local from=$1 name=$2 claim=${3:-}
  [[ -s "$out/$name" ]] && return 0
  perl -MCompress::Zlib -e '
    my ($from, $to, $claim) = @ARGV;
    open(my $in, "<:raw", $from) or die; local $/; my $file = <$in>;
    my $at = 0;
    while ($at + 8 <= length $file) {
      my ($size, $type) = unpack("Na4", substr($file, $at, 8));
      last if $size < 8;
      if ($type eq "moov") {
        my $moov = substr($file, $at, $size);
        my $cmvd = pack("N", $claim eq "" ? length $moov : $claim) . compress($moov, 9);
        my $cmov = pack("Na4", 12, "dcom") . "zlib" . pack("Na4", 8 + length $cmvd, "cmvd") . $cmvd;
        $cmov = pack("Na4", 8 + length $cmov, "cmov") . $cmov;
        substr($file, $at, $size) = pack("Na4", 8 + length $cmov, "moov") . $cmov;
        open(my $out, ">:raw", $to) or die; print $out $file; exit 0;
      }
      $at += $size;
    }
    die "no moov in $from\n";' "$out/$from" "$out/$name.partial" "$claim"
  mv "$out/$name.partial" "$out/$name"
}
compress_moov prores_pcm.mov compressed_header.mov
compress_moov mjpeg_alac.mov compressed_header_claiming_2GiB.mov 2147483647
