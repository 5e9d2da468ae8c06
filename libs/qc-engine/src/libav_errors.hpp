#pragma once
// libavcodec's error codes in words a user can act on. The library's bare names ("Invalid
// argument", "Operation not permitted") do not say that the movie is at fault, so each text
// says what happened first and keeps the library's own name after it, in parentheses.
#include <string>

namespace qc_engine {

// libavcodec's own message for an error code.
std::string libav_message(int code);

// A frame the decoder refused or could not return.
std::string frame_failure_text(int code);

// A decoder that could not be opened on the track's configuration.
std::string open_failure_text(int code);

// A frame the decoder returned with its damage concealed.
std::string concealed_frame_text();

}  // namespace qc_engine
