#pragma once
// libavutil's pixel formats, as the decoders of this route report them.
extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qc_engine::scan::interframe {

// Planar 8-bit Y′CbCr marked full range by the format itself (4:2:0, 4:2:2, 4:4:4).
bool is_full_range_8bit(int format);
// Planar Y′CbCr 4:4:4 at any depth the decoders give.
bool is_planar_444(int format);

}  // namespace qc_engine::scan::interframe
