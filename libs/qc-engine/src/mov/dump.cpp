// A readable listing of a parsed movie, for debugging and for tests.
#include <sstream>

#include "mov/movie.hpp"
#include "qc_engine/prores/inspection.hpp"

namespace qc_engine::mov {

std::string dump(const Movie& movie) {
  std::ostringstream out;
  // A missing major brand or movie duration prints as "-", so each field keeps its place in the
  // line.
  out << "movie brand=" << (movie.major_brand ? prores::fourcc(*movie.major_brand) : "-")
      << " timescale=" << movie.movie_timescale << " duration=";
  if (movie.movie_duration)
    out << *movie.movie_duration;
  else
    out << "-";
  // fragmented prints as 1 or 0, because the stream is not set to boolalpha.
  out << " fragmented=" << movie.fragmented << " tracks=" << movie.tracks.size() << "\n";
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const Track& t = movie.tracks[i];
    // samples shows the sample table's count and the fragment-sample count as "table+fragments";
    // for example, 120+0 for a track without fragments.
    out << "track " << i << " id=" << t.track_id << " handler=" << prores::fourcc(t.handler)
        << " flags=" << t.tkhd_flags << " timescale=" << t.media_timescale << " duration=" << t.media_duration
        << " samples=" << t.table.sample_count << "+" << t.fragment_samples.size() << " codec=" << t.stream.codec
        << " edits=" << t.edits.size() << "\n";
    for (const auto& d : t.descriptions) {
      out << "  stsd " << prores::fourcc(d.fourcc) << " dref=" << d.data_reference_index;
      // Sound entries show channels, rate and bits. All others show their size, which is 0x0 for
      // entries that are not visual.
      if (d.is_sound)
        out << " channels=" << d.channel_count << " rate=" << d.sample_rate << " bits=" << d.sample_size;
      else
        out << " size=" << d.width << "x" << d.height;
      // Shows bits, kind and byte order. A 24-bit signed little-endian layout reads "pcm=24sle";
      // float is tested before signedness.
      if (d.pcm)
        out << " pcm=" << d.pcm->bits
            << (d.pcm->is_float    ? "f"
                : d.pcm->is_signed ? "s"
                                   : "u")
            << (d.pcm->big_endian ? "be" : "le");
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace qc_engine::mov
