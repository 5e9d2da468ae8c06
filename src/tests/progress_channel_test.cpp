#include "commands/progress_channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_shell.hpp"

namespace moravel_qc::test {
namespace {

// The page hands progress on as it comes, so the order is the host's to keep: a scan's picture
// decoders and audio chunks report from threads of their own, and the shell must see each
// channel's indexes in the order they were given.
TEST(ProgressChannel, SendsFromManyThreadsReachTheShellInIndexOrder) {
  FakeShell shell;
  ProgressChannel channel(shell, 9);
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) channel.send(i);
    });
  for (auto& sender : senders) sender.join();
  ASSERT_EQ(shell.sent.size(), size_t{kThreads * kEach});
  for (uint64_t i = 0; i < shell.sent.size(); ++i) ASSERT_EQ(shell.sent[i].index, i) << "at position " << i;
}

}  // namespace
}  // namespace moravel_qc::test
