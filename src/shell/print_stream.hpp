#pragma once
// A std::ostream whose lines go through GLib's g_printerr, so they reach standard error or
// whatever print handler the process set.
#include <ostream>
#include <streambuf>
#include <string>

namespace moravel_qc {

class PrintErrBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::string line_;
};

// Each line goes out whole, once its newline is written; a flush sends an unfinished one.
class PrintErrStream : public std::ostream {
 public:
  PrintErrStream() : std::ostream(&buffer_) {}

 private:
  PrintErrBuffer buffer_;
};

}  // namespace moravel_qc
