/*
 * Buffers what is written until a newline, then prints the whole line with g_printerr; sync sends
 * a partial line too.
 */
#include "shell/print_stream.hpp"

#include <glib.h>

namespace moravel_qc {

PrintErrBuffer::int_type PrintErrBuffer::overflow(int_type c) {
  // EOF is no character: nothing is buffered and success is reported.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  xsputn(&one, 1);
  return c;
}

std::streamsize PrintErrBuffer::xsputn(const char* text, std::streamsize count) {
  for (std::streamsize i = 0; i < count; ++i) {
    line_ += text[i];
    // Several newlines in one write print as separate lines.
    if (text[i] == '\n') sync();
  }
  return count;
}

int PrintErrBuffer::sync() {
  // The text is data, never a format.
  if (!line_.empty()) g_printerr("%s", line_.c_str());
  line_.clear();
  return 0;
}

}  // namespace moravel_qc
