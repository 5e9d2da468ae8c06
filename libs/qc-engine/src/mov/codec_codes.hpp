#pragma once
// The sample-description codes the engine knows, and what each one means to it: the codec's
// name, what the report calls it, whether the built-in scan takes it, how PCM reads.
#include <cstdint>
#include <string_view>

namespace qc_engine::mov {

enum class CodecFamily {
  ProRes,
  H264,
  Hevc,
  MotionJpeg,
  Av1,
  Vp9,
  Mpeg4Video,
  Png,
  DnxHd,
  V210,
  Mpeg4Audio,  // 'mp4a': the 'esds' names the coder
  Alac,
  Ac3,
  Eac3,
  Opus,
  Flac,
  Mp3,
  ALaw,
  MuLaw,
  ImaAdpcm,
  AmrNb,
  AmrWb,
  TrueHd,
  Pcm,
};

// How a PCM code's sample layout is read; each rule is named for the code that defines it.
enum class PcmRule { None, Raw, Twos, Sowt, In24, In32, Fl32, Fl64, Lpcm, Ipcm, Fpcm };

struct CodecCode {
  uint32_t code;
  CodecFamily family;
  std::string_view codec;    // the stream's codec name; empty where the description decides it
  std::string_view profile;  // the report's name for it; empty: none
  // Read as a picture's entry when the track has no handler to say so.
  bool visual_without_handler = false;
  bool built_in_scan = false;  // otherwise only FFmpeg scans it
  PcmRule pcm = PcmRule::None;
};

// Nothing for a code the engine does not know.
const CodecCode* find_codec(uint32_t code);
// By its text, exactly four characters as written in the movie.
const CodecCode* find_codec(std::string_view text);
bool is_family(uint32_t code, CodecFamily family);
inline bool is_prores(uint32_t code) { return is_family(code, CodecFamily::ProRes); }

}  // namespace qc_engine::mov
