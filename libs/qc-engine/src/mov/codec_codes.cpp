/*
 * Holds one constant table of the sample-description codes the engine knows, and looks rows up in
 * it. Each row pairs a big-endian four-byte code with its family, the codec name passed on, the
 * report's profile name, whether it is a picture's entry without a handler, whether the built-in
 * scan takes it, and its PCM rule. Lookup is a linear search by number; the text overload packs
 * four characters first, and is_family builds on the numeric lookup. A compile-time check refuses
 * any code listed twice.
 */
#include "mov/codec_codes.hpp"

#include <algorithm>
#include <iterator>

#include "mov/movie.hpp"

namespace qc_engine::mov {
namespace {

using F = CodecFamily;
using P = PcmRule;

// clang-format off
constexpr CodecCode kCodes[] = {
  // code          family         codec           profile             visual built-in PCM
  {fourcc("ap4h"), F::ProRes,     "prores",       "ProRes 4444",      true,  true,  P::None},
  {fourcc("ap4x"), F::ProRes,     "prores",       "ProRes 4444 XQ",   true,  true,  P::None},
  {fourcc("apch"), F::ProRes,     "prores",       "ProRes 422 HQ",    true,  true,  P::None},
  {fourcc("apcn"), F::ProRes,     "prores",       "ProRes 422",       true,  true,  P::None},
  {fourcc("apco"), F::ProRes,     "prores",       "ProRes 422 Proxy", true,  true,  P::None},
  {fourcc("apcs"), F::ProRes,     "prores",       "ProRes 422 LT",    true,  true,  P::None},
  {fourcc("avc1"), F::H264,       "h264",         "H.264",            true,  true,  P::None},
  {fourcc("avc3"), F::H264,       "h264",         "H.264",            true,  true,  P::None},
  {fourcc("hvc1"), F::Hevc,       "hevc",         "HEVC",             true,  true,  P::None},
  {fourcc("hev1"), F::Hevc,       "hevc",         "HEVC",             true,  true,  P::None},
  {fourcc("jpeg"), F::MotionJpeg, "mjpeg",        "Motion JPEG",      true,  true,  P::None},
  {fourcc("mjpg"), F::MotionJpeg, "mjpeg",        "Motion JPEG",      true,  true,  P::None},
  {fourcc("MJPG"), F::MotionJpeg, "mjpeg",        "Motion JPEG",      true,  true,  P::None},
  {fourcc("mjpa"), F::MotionJpeg, "mjpeg",        "",                 false, false, P::None},
  {fourcc("av01"), F::Av1,        "av1",          "AV1",              true,  false, P::None},
  {fourcc("vp09"), F::Vp9,        "vp9",          "VP9",              true,  false, P::None},
  {fourcc("mp4v"), F::Mpeg4Video, "mpeg4",        "",                 true,  false, P::None},
  {fourcc("png "), F::Png,        "png",          "",                 false, false, P::None},
  {fourcc("AVdn"), F::DnxHd,      "dnxhd",        "",                 false, false, P::None},
  {fourcc("AVdh"), F::DnxHd,      "dnxhd",        "",                 false, false, P::None},
  {fourcc("v210"), F::V210,       "v210",         "",                 false, false, P::None},
  {fourcc("mp4a"), F::Mpeg4Audio, "",             "",                 false, false, P::None},
  {fourcc("alac"), F::Alac,       "alac",         "",                 false, false, P::None},
  {fourcc("ac-3"), F::Ac3,        "ac3",          "",                 false, false, P::None},
  {fourcc("ec-3"), F::Eac3,       "eac3",         "",                 false, false, P::None},
  {fourcc("Opus"), F::Opus,       "opus",         "",                 false, false, P::None},
  {fourcc("fLaC"), F::Flac,       "flac",         "",                 false, false, P::None},
  {fourcc(".mp3"), F::Mp3,        "mp3",          "",                 false, false, P::None},
  {fourcc("alaw"), F::ALaw,       "pcm_alaw",     "",                 false, false, P::None},
  {fourcc("ulaw"), F::MuLaw,      "pcm_mulaw",    "",                 false, false, P::None},
  {fourcc("ima4"), F::ImaAdpcm,   "adpcm_ima_qt", "",                 false, false, P::None},
  {fourcc("samr"), F::AmrNb,      "amr_nb",       "",                 false, false, P::None},
  {fourcc("sawb"), F::AmrWb,      "amr_wb",       "",                 false, false, P::None},
  {fourcc("mlpa"), F::TrueHd,     "truehd",       "",                 false, false, P::None},
  // The PCM layout names the codec.
  {fourcc("raw "), F::Pcm,        "",             "",                 false, false, P::Raw},
  {fourcc("twos"), F::Pcm,        "",             "",                 false, false, P::Twos},
  {fourcc("NONE"), F::Pcm,        "",             "",                 false, false, P::Twos},
  {fourcc("sowt"), F::Pcm,        "",             "",                 false, false, P::Sowt},
  {fourcc("in24"), F::Pcm,        "",             "",                 false, false, P::In24},
  {fourcc("in32"), F::Pcm,        "",             "",                 false, false, P::In32},
  {fourcc("fl32"), F::Pcm,        "",             "",                 false, false, P::Fl32},
  {fourcc("fl64"), F::Pcm,        "",             "",                 false, false, P::Fl64},
  {fourcc("lpcm"), F::Pcm,        "",             "",                 false, false, P::Lpcm},
  {fourcc("ipcm"), F::Pcm,        "",             "",                 false, false, P::Ipcm},
  {fourcc("fpcm"), F::Pcm,        "",             "",                 false, false, P::Fpcm},
};
// clang-format on

constexpr bool each_code_once() {
  // Each pair is compared once (j > i), so the 45 rows cost 45·44/2 = 990 comparisons, all at
  // compile time. The comparison is by number, so "mjpg" and "MJPG" count as different codes.
  for (size_t i = 0; i < std::size(kCodes); ++i) {
    for (size_t j = i + 1; j < std::size(kCodes); ++j) {
      if (kCodes[i].code == kCodes[j].code) return false;
    }
  }
  return true;
}
// find_if stops at the first match, so a duplicate's later row could never be found; the assert
// fails the build instead.
static_assert(each_code_once(), "a code listed twice would hide its second row");

}  // namespace

// Returns a pointer into the static table, which lives for the whole program, or nullptr for an
// unknown code.
const CodecCode* find_codec(uint32_t code) {
  const auto it =
      std::find_if(std::begin(kCodes), std::end(kCodes), [code](const CodecCode& c) { return c.code == code; });
  return it == std::end(kCodes) ? nullptr : &*it;
}

const CodecCode* find_codec(std::string_view text) {
  // Anything but exactly four bytes is refused before packing.
  if (text.size() != 4) return nullptr;
  uint32_t code = 0;
  // Each char goes through uint8_t first, so a byte above 0x7F cannot sign-extend into the higher
  // bits. "avc1" packs to the same number that fourcc("avc1") gives.
  for (const char c : text) code = code << 8 | uint8_t(c);
  return find_codec(code);
}

bool is_family(uint32_t code, CodecFamily family) {
  const CodecCode* found = find_codec(code);
  // False both for an unknown code and for a known code of another family.
  return found && found->family == family;
}

}  // namespace qc_engine::mov
