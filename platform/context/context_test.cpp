/*
 * Checks how contexts end, by cancel or by deadline, and what their children and callbacks then
 * see. The tests start from the background context, derive one or two contexts from it, end one
 * and read back the done state, error and callback count.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Context, BackgroundNeverEnds) {
  auto bg = ctx::Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(5ms));
}

TEST(Context, CancelEndsChildrenWithCanceled) {
  auto [parent, cancel_parent] = ctx::WithCancel(ctx::Context::Background());
  auto [child, cancel_child] = ctx::WithTimeout(parent, 1h);
  std::atomic<int> calls{0};
  // The registration has to stay in a named variable, because its destruction unregisters the
  // callback, as a later test shows.
  auto reg = child.OnDone([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  cancel_parent();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(ctx::Canceled()));
  EXPECT_EQ(calls.load(), 1);
  cancel_child();  // harmless after the end
  EXPECT_EQ(calls.load(), 1);
}

TEST(Context, DeadlineFiresAndEarlierParentDeadlineWins) {
  auto [parent, c1] = ctx::WithTimeout(ctx::Context::Background(), 30ms);
  auto [child, c2] = ctx::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  // The child asked for one hour but reports the parent's 30ms deadline, so the earlier of the two
  // holds.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(child.Err().Is(ctx::DeadlineExceeded()));
  EXPECT_EQ(child.Err().message(), "context deadline exceeded");
}

TEST(Context, PassedDeadlineIsDoneAtOnceAndOnDoneRunsInline) {
  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), -1s);
  EXPECT_TRUE(c.Done());
  bool ran = false;
  auto reg = c.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, RegistrationUnregisters) {
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  int calls = 0;
  {
    auto reg = c.OnDone([&] { ++calls; });
  }
  cancel();
  EXPECT_EQ(calls, 0);
}

TEST(Context, ConcurrentCancelAndWait) {
  for (int round = 0; round < 20; ++round) {
    auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
    std::vector<std::thread> waiters;
    // Each waiter captures its own copy of the context; if cancel failed to wake one, the join
    // below would hang.
    for (int i = 0; i < 4; ++i) waiters.emplace_back([c = c] { c.Wait(); });
    std::thread canceller([&cancel] { cancel(); });
    canceller.join();
    for (auto& t : waiters) t.join();
    EXPECT_TRUE(c.Done());
  }
}

}  // namespace
