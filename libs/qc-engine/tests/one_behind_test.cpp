#include "scan/one_behind.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qc_engine::fail;
using qc_engine::Status;
using qc_engine::success;
using qc_engine::scan::OneBehind;
using qc_engine::scan::picture::Picture;

// A job per frame number: "bad N" fails its reduction; the sink refuses frame `refuse_at`.
struct Script {
  int bad = -1;
  int refuse_at = -1;
  std::vector<int> delivered;

  qc_engine::scan::PictureSink sink() {
    return [this](Picture p) -> Status {
      const int n = int(p.time);
      if (n == refuse_at) return fail("refused " + std::to_string(n));
      delivered.push_back(n);
      return success();
    };
  }
  OneBehind::Job job(int n) const {
    const int bad_frame = bad;
    return [n, bad_frame]() -> qc_engine::Result<Picture> {
      if (n == bad_frame) return fail("bad " + std::to_string(n));
      Picture p;
      p.time = n;
      return p;
    };
  }
};

// Pushes frames 0…count−1, then settles with `ending`; the first failure ends the run.
Status run(OneBehind& behind, const Script& script, int count, Status ending) {
  for (int n = 0; n < count; ++n) {
    if (auto pushed = behind.push(script.job(n)); !pushed) return pushed;
  }
  return behind.settle(std::move(ending));
}

// Threaded or inline, the sink sees the same frames and the run ends with the same failure
// as when each frame is reduced and delivered before the next is pushed.
TEST(OneBehind, DeliversInOrderAndTheFirstFailureWins) {
  struct Case {
    const char* what;
    int bad;
    int refuse_at;
    const char* ending;  // the walk's own failure after the last push, or none
    std::vector<int> delivered;
    const char* error;  // none: success
  };
  const Case cases[] = {
      {"all delivered", -1, -1, nullptr, {0, 1, 2, 3}, nullptr},
      {"a bad frame stops the run", 2, -1, nullptr, {0, 1}, "bad 2"},
      {"the last frame's failure comes out at settle", 3, -1, nullptr, {0, 1, 2}, "bad 3"},
      {"the sink's refusal stops the run", -1, 1, nullptr, {0}, "refused 1"},
      {"the frame in flight is delivered before the walk's failure", -1, -1, "walk", {0, 1, 2, 3}, "walk"},
      {"and its failure wins over the walk's", 3, -1, "walk", {0, 1, 2}, "bad 3"},
      {"as does the sink's", -1, 3, "walk", {0, 1, 2}, "refused 3"},
  };
  for (const bool threaded : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (threaded ? ", threaded" : ", inline"));
      Script script;
      script.bad = c.bad;
      script.refuse_at = c.refuse_at;
      OneBehind behind(script.sink(), threaded);
      const Status ending = c.ending ? Status(fail(c.ending)) : success();
      const Status status = run(behind, script, 4, ending);
      EXPECT_EQ(script.delivered, c.delivered);
      if (c.error) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
      } else {
        EXPECT_TRUE(status.ok()) << status.error();
      }
    }
  }
}

TEST(OneBehind, AThrowingJobThrowsOnTheCallersThread) {
  Script script;
  OneBehind behind(script.sink());
  ASSERT_TRUE(behind.push([]() -> qc_engine::Result<Picture> { throw std::runtime_error("out of memory"); }).ok());
  EXPECT_THROW((void)behind.settle(success()), std::runtime_error);
  EXPECT_TRUE(behind.settle(success()).ok());  // nothing is left in flight
}

TEST(OneBehind, DroppingTheFrameInFlightNeverDeliversIt) {
  Script script;
  {
    OneBehind behind(script.sink());
    ASSERT_TRUE(behind.push(script.job(0)).ok());
    ASSERT_TRUE(behind.push(script.job(1)).ok());
  }
  EXPECT_EQ(script.delivered, std::vector<int>{0});
}

}  // namespace
