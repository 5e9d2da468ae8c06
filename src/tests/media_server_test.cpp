/*
 * Tests the media server's planning step and the readers behind it. parse_byte_ranges turns a
 * Range header into the ranges it names and those that fit the file, and media_key strips a
 * request target down to a key. plan_media_response picks the status, the headers and the byte
 * window without reading anything. read_media_body and read_media_chunk then read that window.
 * answer_media_request and resolve_media look the file up through a SharedSession, whose current
 * selection, generation and playback copy decide which keys resolve.
 */
#include "playback/media_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "playback/byte_ranges.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;

// The size unit of the cases: per the replies below, 4 MiB is the most a non-streamed ranged body
// carries, and a 10 MiB file is larger than that.
constexpr uint64_t MiB = 1024 * 1024;

TEST(ByteRanges, ParsesTheHttpForms) {
  using Set = std::vector<ByteRange>;
  const struct {
    const char* value;
    uint64_t len;
    // named counts every range the header lists, even ones that fit nothing. satisfiable keeps
    // only the ranges that overlap the file, cut at its end; a third value of true marks one
    // written without a last byte.
    std::optional<size_t> named;  // none: does not parse
    Set satisfiable;
  } cases[] = {
      {"bytes=0-99", 1000, 1, {{0, 100}}},
      {"bytes=100-", 1000, 1, {{100, 900, true}}},
      {"bytes=-100", 1000, 1, {{900, 100}}},
      {"bytes=-5000", 1000, 1, {{0, 1000}}},     // suffix longer than the file
      {"bytes=990-5000", 1000, 1, {{990, 10}}},  // last cut to the end
      {"bytes=0-999", 1000, 1, {{0, 1000}}},     // the whole file, but closed
      {"bytes=999-999", 1000, 1, {{999, 1}}},
      {"bytes=1000-", 1000, 1, {}},  // starts at the end
      {"bytes=5000-6000", 1000, 1, {}},
      {"bytes=-0", 1000, 1, {}},
      {"bytes=0-", 0, 1, {}},  // nothing in an empty file
      {"bytes=-10", 0, 1, {}},
      {"bytes=0-1,5-6", 1000, 2, {{0, 2}, {5, 2}}},
      {"bytes=0-1, 5000-", 1000, 2, {{0, 2}}},
      {"bytes=0-1, 7-", 1000, 2, {{0, 2}, {7, 993, true}}},
      {"BYTES=0-0", 1000, 1, {{0, 1}}},  // the unit ignores case
      {" bytes=0-0 ", 1000, 1, {{0, 1}}},
      {"bytes= 0-0 ,\t", 1000, 1, {{0, 1}}},         // empty list elements
      {"bytes=18446744073709551616-", 1000, 1, {}},  // saturates, past the end
      {"bytes=0-99999999999999999999999", 1000, 1, {{0, 1000}}},
      {"bytes=-99999999999999999999999", 1000, 1, {{0, 1000}}},
      {"bytes=5-4", 1000, std::nullopt, {}},  // last before first
      {"bytes=0-1,5-4", 1000, std::nullopt, {}},
      {"bytes=", 1000, std::nullopt, {}},
      {"bytes=,", 1000, std::nullopt, {}},
      {"bytes=-", 1000, std::nullopt, {}},
      {"bytes=abc", 1000, std::nullopt, {}},
      {"bytes=1-2-3", 1000, std::nullopt, {}},
      {"bytes=+1-2", 1000, std::nullopt, {}},
      {"bytes=0x10-", 1000, std::nullopt, {}},
      {"bytes 0-1", 1000, std::nullopt, {}},
      {"items=0-1", 1000, std::nullopt, {}},
      {"bytes =0-1", 1000, std::nullopt, {}},
      {"", 1000, std::nullopt, {}},
  };
  // Worked examples from the cases: "bytes=-100" on 1000 bytes starts at 1000 - 100 = 900 with
  // length 100. "bytes=990-5000" is cut to last byte 999, giving length 999 - 990 + 1 = 10. A
  // number too big for 64 bits saturates instead of failing, so it lands past the end or is cut to
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto set = parse_byte_ranges(c.value, c.len);
    // Syntax and fit are separate: a malformed header gives no value at all, while well-formed
    // ranges that miss the file still parse, with an empty satisfiable list.
    ASSERT_EQ(set.has_value(), c.named.has_value());
    if (!set) continue;
    EXPECT_EQ(set->named, *c.named);
    EXPECT_EQ(set->satisfiable, c.satisfiable);
  }
}

TEST(MediaKey, IsThePathWithoutQueryOrLeadingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/movie-2", "movie-2"},
      {"///movie-2", "movie-2"},
      {"/movie-2?t=1&x=/", "movie-2"},
      {"movie-2", "movie-2"},
      {"/movie%2D2", "movie%2D2"},
      {"", ""},
      {"/", ""},
      {"?movie-2", ""},
      {"/a/movie-2", "a/movie-2"},
  };
  // Per the cases, media_key drops everything from the first '?' and all leading slashes, and
  // leaves percent escapes and inner slashes as they are.
  for (const auto& [target, key] : cases) EXPECT_EQ(media_key(target), key) << target;
}

// Sparse files of the sizes that matter, with a marker byte at a few offsets.
class MediaReplies : public testing::Test {
 protected:
  // Each test gets a fresh scratch folder, and TearDown removes it with every file made in it.
  void SetUp() override { dir_ = qc_test::scratch_dir("media_replies"); }
  void TearDown() override { fs::remove_all(dir_); }

  // ftruncate sets the length without writing data, so most bytes read back as zero. Markers go at
  // 0, 100, just before 4 MiB, just past 4 MiB and the last byte.
  std::string make(const std::string& name, uint64_t len) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(len)), 0);
    // Offsets at or past len are skipped, so a zero-length file gets no marker; there len - 1
    // wraps to the largest value and fails the test too.
    for (uint64_t at : {uint64_t{0}, uint64_t{100}, 4 * MiB - 1, 4 * MiB + 99, len - 1}) {
      if (at < len) {
        // Each marker depends on its offset. At 100 it is 'A' + 100 % 23 = 'A' + 8 = 'I', so a
        // body read from the wrong place shows a different byte.
        const char marker = static_cast<char>('A' + at % 23);
        EXPECT_EQ(pwrite(fd, &marker, 1, static_cast<off_t>(at)), 1);
      }
    }
    ::close(fd);
    return path;
  }

  // Wraps the opened MediaFile in the shared_ptr form that plan_media_response and the session
  // take.
  std::shared_ptr<MediaFile> open(const std::string& path) {
    auto opened = MediaFile::open(path);
    EXPECT_TRUE(opened.ok());
    return std::shared_ptr<MediaFile>(std::move(opened).value());
  }

  std::string dir_;
};

// A GET of "/movie-1" from the window labelled "main"; the header list stays empty unless a Range
// value is given.
MediaRequest get(std::string range = "") {
  MediaRequest request{"GET", "/movie-1", {}, "main"};
  if (!range.empty()) request.headers.emplace_back("Range", std::move(range));
  return request;
}

TEST_F(MediaReplies, StatusHeadersAndPartForEachRequest) {
  const auto empty = open(make("empty.mov", 0));
  const auto exact = open(make("exact.MOV", 4 * MiB));
  const auto large = open(make("large.m4v", 10 * MiB));
  const HeaderList qt = {
      {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}, {"Content-Type", "video/quicktime"}};
  const HeaderList mp4 = {{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}, {"Content-Type", "video/mp4"}};
  const auto with = [](HeaderList base, HeaderList more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::string unsatisfiable_large = "bytes */10485760";

  MediaRequest head = get("bytes=0-1,5-6");  // a HEAD never looks at Range
  head.method = "HEAD";
  MediaRequest post = get();
  post.method = "POST";
  // Methods are compared exactly, so a lower-case "get" is answered 405 like POST.
  MediaRequest lower_get = get();
  lower_get.method = "get";
  MediaRequest lower_range = get();
  // Header names are matched without regard to case, so this lower-case "range" is honoured.
  lower_range.headers.emplace_back("range", "bytes=10-19");

  const struct {
    const char* name;
    std::shared_ptr<MediaFile> file;
    MediaRequest request;
    int status;
    HeaderList headers;
    uint64_t offset, count;
  } cases[] = {
      {"large without Range", large, get(), 206,
       with(mp4, {{"Content-Length", "4194304"}, {"Content-Range", "bytes 0-4194303/10485760"}}), 0, 4 * MiB},
      {"exact without Range", exact, get(), 200, with(qt, {{"Content-Length", "4194304"}}), 0, 4 * MiB},
      {"empty without Range", empty, get(), 200, with(qt, {{"Content-Length", "0"}}), 0, 0},
      {"HEAD", large, head, 200, with(mp4, {{"Content-Length", "10485760"}}), 0, 0},
      {"HEAD of an empty file", empty, head, 200, with(qt, {{"Content-Length", "0"}}), 0, 0},
      {"first-", large, get("bytes=100-"), 206,
       with(mp4, {{"Content-Length", "4194304"}, {"Content-Range", "bytes 100-4194403/10485760"}}), 100, 4 * MiB},
      {"first-last", large, get("bytes=0-99"), 206,
       with(mp4, {{"Content-Length", "100"}, {"Content-Range", "bytes 0-99/10485760"}}), 0, 100},
      {"first-last of the whole small file", exact, get("bytes=0-4194303"), 206,
       with(qt, {{"Content-Length", "4194304"}, {"Content-Range", "bytes 0-4194303/4194304"}}), 0, 4 * MiB},
      {"last past the end", large, get("bytes=10485700-99999999"), 206,
       with(mp4, {{"Content-Length", "60"}, {"Content-Range", "bytes 10485700-10485759/10485760"}}), 10485700, 60},
      {"suffix", large, get("bytes=-500"), 206,
       with(mp4, {{"Content-Length", "500"}, {"Content-Range", "bytes 10485260-10485759/10485760"}}), 10485260, 500},
      {"suffix longer than the cap", large, get("bytes=-6291456"), 206,
       with(mp4, {{"Content-Length", "4194304"}, {"Content-Range", "bytes 4194304-8388607/10485760"}}), 4 * MiB,
       4 * MiB},
      {"lower-case Range name", large, lower_range, 206,
       with(mp4, {{"Content-Length", "10"}, {"Content-Range", "bytes 10-19/10485760"}}), 10, 10},
      {"several ranges", large, get("bytes=0-1,5-6"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"one good of several", large, get("bytes=0-1,99999999-"), 416,
       with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"starts at the end", large, get("bytes=10485760-"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0,
       0},
      {"zero suffix", large, get("bytes=-0"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"does not parse", large, get("bytes=abc"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"last before first", large, get("bytes=9-1"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"other unit", large, get("pages=1-2"), 416, with(mp4, {{"Content-Range", unsatisfiable_large}}), 0, 0},
      {"any range of an empty file", empty, get("bytes=0-"), 416, with(qt, {{"Content-Range", "bytes */0"}}), 0, 0},
      {"POST", large, post, 405, {}, 0, 0},
      {"lower-case method", large, lower_get, 405, {}, 0, 0},
      {"no file", nullptr, get(), 404, {}, 0, 0},
  };
  // Worked examples from the cases: with no Range, the 10 MiB file gets 206 for bytes 0-4194303
  // because it exceeds the 4 MiB cap, while the exactly 4 MiB file fits and gets 200.
  // "bytes=-6291456" starts at 10485760 - 6291456 = 4194304 and is cut to 4 MiB, ending at
  // 8388607. More than one range gives 416 even when each one fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaResponse response = plan_media_response(c.file, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers, c.headers);
    const bool has_body = c.status == 200 || c.status == 206;
    // Only a GET answered 200 or 206 carries a file to read; a HEAD gets the length in its headers
    // but no body.
    EXPECT_EQ(response.file != nullptr, has_body && c.request.method == "GET");
    if (!response.file) continue;
    EXPECT_EQ(response.offset, c.offset);
    EXPECT_EQ(response.count, c.count);
    // Reading happens only here, so the status is checked again: a failed read can still turn it
    // into 500, as a later test shows.
    const auto body = read_media_body(response);
    EXPECT_EQ(response.status, c.status);
    ASSERT_EQ(body.size(), c.count);
    // The body is the file's bytes from the offset: compare against a fresh read.
    if (c.count > 0) {
      // Reads the same window straight from the file, which also checks that each marker byte
      // landed at the right place in the body.
      auto expected = c.file->read_at(c.offset, c.count);
      ASSERT_TRUE(expected.ok());
      EXPECT_TRUE(body == *expected);
    }
  }
}

TEST_F(MediaReplies, StreamedShapeSendsTheRestForOpenEndedRequests) {
  const auto empty = open(make("empty.mp4", 0));
  const auto exact = open(make("exact.mp4", 4 * MiB));
  const auto large = open(make("large.mp4", 10 * MiB));
  MediaRequest head = get();
  head.method = "HEAD";
  const struct {
    const char* name;
    std::shared_ptr<MediaFile> file;
    MediaRequest request;
    int status;
    std::string length;
    std::optional<std::string> content_range;
    uint64_t offset, count;
    bool streamed;
  } cases[] = {
      {"large without Range", large, get(), 200, "10485760", std::nullopt, 0, 10 * MiB, true},
      {"open-ended", large, get("bytes=100-"), 206, "10485660", "bytes 100-10485759/10485760", 100, 10 * MiB - 100,
       true},
      {"open-ended rest within the cap", large, get("bytes=6291456-"), 206, "4194304",
       "bytes 6291456-10485759/10485760", 6 * MiB, 4 * MiB, false},
      {"closed range past the cap", large, get("bytes=0-5242879"), 206, "4194304", "bytes 0-4194303/10485760", 0,
       4 * MiB, false},
      {"closed range cut to the end", large, get("bytes=100-99999999"), 206, "4194304", "bytes 100-4194403/10485760",
       100, 4 * MiB, false},
      {"suffix past the cap", large, get("bytes=-6291456"), 206, "4194304", "bytes 4194304-8388607/10485760", 4 * MiB,
       4 * MiB, false},
      {"exact without Range", exact, get(), 200, "4194304", std::nullopt, 0, 4 * MiB, false},
      {"empty without Range", empty, get(), 200, "0", std::nullopt, 0, 0, false},
      {"HEAD", large, head, 200, "10485760", std::nullopt, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With StreamOpenEnded, a request with no last byte, or with no Range, whose rest exceeds the
    // cap is marked streamed and sent whole. From byte 100 that is 10485760 - 100 = 10485660
    // bytes. A rest of exactly 4 MiB, closed ranges and suffixes keep the cap and are not
    // streamed.
    const MediaResponse response = plan_media_response(c.file, c.request, ReplyShape::StreamOpenEnded);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(find_header(response.headers, "Content-Length"), c.length);
    EXPECT_EQ(find_header(response.headers, "Content-Range"), c.content_range);
    EXPECT_EQ(find_header(response.headers, "Cache-Control"), "no-store");
    EXPECT_EQ(response.offset, c.offset);
    EXPECT_EQ(response.count, c.count);
    EXPECT_EQ(response.streamed, c.streamed);
  }
  // The statuses without a body do not change with the shape.
  for (const char* range : {"bytes=0-1,5-6", "bytes=10485760-", "bytes=x"}) {
    EXPECT_EQ(plan_media_response(large, get(range), ReplyShape::StreamOpenEnded).status, 416) << range;
  }
}

TEST_F(MediaReplies, ChunksOfAStreamedBodyAreTheFileInOrder) {
  const std::string path = make("large.mov", 10 * MiB);
  const auto large = open(path);
  const MediaResponse response = plan_media_response(large, get("bytes=100-"), ReplyShape::StreamOpenEnded);
  std::vector<uint8_t> whole;
  // Reads the streamed window in kMediaStreamChunk pieces. done is the position inside the window,
  // not in the file, so the first chunk starts at file byte 100.
  for (uint64_t done = 0; done < response.count;) {
    auto chunk = read_media_chunk(response, done, kMediaStreamChunk);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    // Each chunk is full except the last, which holds only what remains of the window.
    ASSERT_EQ(chunk->size, std::min(kMediaStreamChunk, response.count - done));
    whole.insert(whole.end(), chunk->data.get(), chunk->data.get() + chunk->size);
    done += chunk->size;
  }
  auto expected = large->read_at(100, 10 * MiB - 100);
  ASSERT_TRUE(expected.ok());
  EXPECT_TRUE(whole == *expected);
  // Asking at the window's end gives an empty chunk rather than an error.
  EXPECT_EQ(read_media_chunk(response, response.count, kMediaStreamChunk)->size, 0u);

  // A file cut short under a running stream: the next chunk fails instead of coming up short.
  fs::resize_file(path, 3 * MiB);
  // Window offset 0 is file byte 100, still inside the shortened 3 MiB file.
  EXPECT_TRUE(read_media_chunk(response, 0, kMediaStreamChunk).ok());
  // Window offset 3 MiB is file byte 3 MiB + 100, past the new end, so this chunk fails instead of
  // coming back short.
  const auto past = read_media_chunk(response, 3 * MiB, kMediaStreamChunk);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "unexpected end of file");
}

TEST_F(MediaReplies, BodyStartsAtTheRequestedByte) {
  const auto large = open(make("large.mp4", 10 * MiB));
  MediaResponse response = plan_media_response(large, get("bytes=100-"));
  const auto body = read_media_body(response);
  ASSERT_EQ(body.size(), 4 * MiB);
  // Body byte 0 is file byte 100 with its marker. The last body byte is file byte 100 + 4 MiB - 1,
  // where the marker at 4 MiB + 99 sits.
  EXPECT_EQ(body.front(), 'A' + 100 % 23);
  EXPECT_EQ(body.back(), 'A' + (4 * MiB + 99) % 23);
  // File byte 101 was never written, so the sparse file reads zero there.
  EXPECT_EQ(body[1], 0);
}

TEST_F(MediaReplies, AFileTruncatedAfterOpeningGivesABare500) {
  const std::string path = make("large.mov", 10 * MiB);
  const auto large = open(path);
  fs::resize_file(path, 1 * MiB);
  // Planning reads nothing, so a start past the new 1 MiB end is still answered 206 here.
  MediaResponse response = plan_media_response(large, get("bytes=2000000-"));
  EXPECT_EQ(response.status, 206);
  const auto body = read_media_body(response);
  // The read fails and read_media_body turns the response into a bare 500: headers cleared and
  // file released.
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(response.file, nullptr);
  // The same truncation makes check_path report the changed-on-disk text.
  EXPECT_EQ(large->check_path(path).error(), kChangedOnDiskText);
}

TEST_F(MediaReplies, KeysResolveOnlyForTheCurrentGenerationAndTheMainWindow) {
  SharedSession shared;
  // With nothing selected, every request is a 404 with no headers.
  const auto nothing_open = answer_media_request(shared, get());
  EXPECT_EQ(nothing_open.status, 404);
  EXPECT_TRUE(nothing_open.headers.empty());

  const auto first = open(make("first.mov", 4 * MiB));
  const auto second = open(make("second.mp4", 10 * MiB));
  const auto copy = open(make("copy.mp4", 1000));
  // Per the cases, the selection from the n-th install_selection answers to "movie-" plus n. A
  // playback copy stored since then answers to "preview-" plus the same n.
  shared.lock()->install_selection("first.mov", first, nullptr);
  // A reply that started under generation 1 keeps its file after the next opening.
  MediaResponse started = answer_media_request(shared, get("bytes=0-9"));
  ASSERT_EQ(started.status, 206);
  // Generation 2 begins, and from here "movie-1" no longer resolves.
  shared.lock()->install_selection("second.mp4", second, nullptr);

  const auto request = [](std::string target, std::string label = "main") {
    MediaRequest r = get();
    r.target = std::move(target);
    r.window_label = std::move(label);
    return r;
  };
  const struct {
    MediaRequest request;
    std::shared_ptr<MediaFile> before_copy, after_copy;
  } cases[] = {
      {request("/movie-2"), second, second},
      {request("///movie-2"), second, second},
      {request("/movie-2?start=10"), second, second},
      {request("movie-2"), second, second},
      {request("/movie%2D2"), nullptr, nullptr},
      {request("/Movie-2"), nullptr, nullptr},
      {request("/movie-02"), nullptr, nullptr},
      {request("/movie-2/"), nullptr, nullptr},
      {request("/movie-1"), nullptr, nullptr},
      {request("/preview-1"), nullptr, nullptr},
      {request("/preview-2"), nullptr, copy},
      {request("/"), nullptr, nullptr},
      {request(""), nullptr, nullptr},
      {request("/movie-2", "settings"), nullptr, nullptr},
      {request("/movie-2", ""), nullptr, nullptr},
      {request("/preview-2", "Main"), nullptr, nullptr},
  };
  // Each case runs twice, before and after store_playback. "/movie-2" resolves to second both
  // times, but "/preview-2" only once the copy is stored. Both resolve only for the window
  // labelled exactly "main"; changed case, a leading zero or a trailing slash all miss.
  for (bool with_copy : {false, true}) {
    // The copy is stored under the current generation, so only "preview-2" starts resolving.
    if (with_copy) shared.lock()->store_playback(copy);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request.window_label + " " + c.request.target + (with_copy ? " (copy)" : ""));
      const auto expected = with_copy ? c.after_copy : c.before_copy;
      EXPECT_EQ(resolve_media(shared, c.request), expected);
      const auto response = answer_media_request(shared, c.request);
      EXPECT_EQ(response.file, expected);
      // A key that does not resolve gives 404 with no headers, and a resolved key never gives 404.
      EXPECT_EQ(response.status == 404, expected == nullptr);
      if (!expected) {
        EXPECT_TRUE(response.headers.empty());
      }
    }
  }

  // The reply planned under generation 1 still holds first, so its body reads 10 bytes from first
  // even though generation 2 is current.
  const auto body = read_media_body(started);
  EXPECT_EQ(started.status, 206);
  EXPECT_EQ(body.size(), 10u);
  EXPECT_EQ(started.file, first);
}

}  // namespace
}  // namespace moravel_qc
