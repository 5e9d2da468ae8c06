// Every reader of a movie opens it the same way: a path that names a FIFO or a folder is refused
// at once, where an open without O_NONBLOCK would wait for a writer that never comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "prores/scan.hpp"
#include "qc_engine/prores/audio_reader.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/audio_detector.hpp"
#include "qc_engine/scan/interframe.hpp"
#include "scan/ffmpeg/track_end.hpp"
#include "support/fixtures.hpp"

namespace qc_engine {
namespace {

using namespace std::chrono_literals;

// The reader's error text, or "read" when it took the path as a movie.
using Reader = std::function<std::string(const std::string& path)>;

std::string text_of(const Status& status) { return status ? "read" : status.error(); }

TEST(MovieFile, EveryReaderRefusesAFifoOrAFolderAtOnce) {
  const std::string dir = qc_test::scratch_dir("movie-file");
  const std::string fifo = dir + "/movie.mov";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::atomic<bool> cancel{false};
  const scan::PictureSink sink = [](scan::picture::Picture) { return success(); };
  const struct {
    const char* name;
    Reader read;
  } readers[] = {
      {"inspection",
       [](const std::string& path) {
         auto inspected = prores::open(path);
         return inspected ? std::string("read") : inspected.error();
       }},
      {"built-in ProRes route",
       [&](const std::string& path) { return text_of(prores::scan(path, 0, 16, 12, 1, cancel, sink)); }},
      {"in-process route",
       [&](const std::string& path) { return text_of(scan::interframe::scan(path, 0, false, 16, 12, cancel, sink)); }},
      {"audio reader",
       [&](const std::string& path) {
         scan::audio::Detector detector(std::nullopt, cancel);
         return text_of(prores::audio::scan(path, 0, false, cancel, detector, [](double) {}));
       }},
      {"track end",
       [](const std::string& path) {
         return scan::ffmpeg::presentation_end(path, 0) ? std::string("read") : std::string("none");
       }},
  };
  for (const auto& reader : readers) {
    for (const std::string& path : {fifo, dir}) {
      SCOPED_TRACE(std::string(reader.name) + " on " + path);
      auto answer = std::async(std::launch::async, reader.read, path);
      if (answer.wait_for(10s) != std::future_status::ready) {
        // Let the waiting open go, so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "still opening after 10 s";
        answer.wait();
        if (writer >= 0) ::close(writer);
        continue;
      }
      EXPECT_NE(answer.get(), "read");
    }
  }
}

}  // namespace
}  // namespace qc_engine
