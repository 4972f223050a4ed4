/*
 * Exercises the query state without any network: the tests play the connections by calling Push,
 * PartEnded and WaitForSpace, and play the reader by calling Next. Apart from the blocked-reader
 * test, everything runs on one thread, so callback counts can be checked right after each call.
 */
#include "platform/relaypool/query.h"

#include <gtest/gtest.h>

#include <thread>

namespace relaypool::detail {
namespace {

// Only the id is set, as Push looks at nothing else in the event.
nostr::EventPtr Ev(const std::string& id) {
  auto e = std::make_shared<nostr::Event>();
  e->id = id;
  return e;
}

// The second "1" is dropped although it comes from another relay, and the event keeps the name of
// the relay that was first.
TEST(QueryState, DeliversEachIdOnceAndEndsWhenEveryPartHas) {
  auto q = std::make_shared<QueryState>(std::vector<nostr::Filter>{}, 16);
  auto a = q->AddPart(q, "ws://a");
  auto b = q->AddPart(q, "ws://b");
  EXPECT_EQ(q->Push(*a, Ev("1")), QueryState::PushResult::Queued);
  EXPECT_EQ(q->Push(*b, Ev("1")), QueryState::PushResult::Duplicate);
  EXPECT_EQ(q->Push(*b, Ev("2")), QueryState::PushResult::Queued);
  q->Completed(*a);
  q->PartEnded(*a, "closed: late");  // only the first end counts
  EXPECT_EQ(q->Push(*a, Ev("3")), QueryState::PushResult::Ended);
  q->PartEnded(*b, "closed: rate-limited");
  auto first = q->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event->id, "1");
  EXPECT_EQ(first->relay, "ws://a");
  EXPECT_EQ(q->Next()->relay, "ws://b");
  EXPECT_FALSE(q->Next());
}

// EndAll must give its reason only to the part still running; the two that ended before keep their
// results.
TEST(QueryState, ResultsSayHowEachPartEnded) {
  auto q = std::make_shared<QueryState>(std::vector<nostr::Filter>{}, 16);
  auto eose = q->AddPart(q, "ws://eose");
  auto closed = q->AddPart(q, "ws://closed");
  auto running = q->AddPart(q, "ws://running");
  q->Completed(*eose);
  q->PartEnded(*closed, "closed: rate-limited");
  q->EndAll("deadline passed");
  struct Want {
    const char* relay;
    bool complete;
    const char* reason;
  };
  const Want want[] = {{"ws://eose", true, ""}, {"ws://closed", false, "closed: rate-limited"},
                       {"ws://running", false, "deadline passed"}};
  auto results = q->Results();
  ASSERT_EQ(results.size(), std::size(want));
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].relay, want[i].relay);
    EXPECT_EQ(results[i].complete, want[i].complete) << want[i].relay;
    EXPECT_EQ(results[i].reason, want[i].reason) << want[i].relay;
  }
}

// With a capacity of 4, a paused connection is released when 2 events are left, not at the first
// free place.
TEST(QueryState, FullQueuePausesUntilReaderMakesRoom) {
  auto q = std::make_shared<QueryState>(std::vector<nostr::Filter>{}, 4);
  auto p = q->AddPart(q, "ws://a");
  int resumed = 0;
  for (int i = 0; i < 3; ++i) q->Push(*p, Ev(std::to_string(i)));
  EXPECT_FALSE(q->WaitForSpace([&] { ++resumed; }));  // room left
  q->Push(*p, Ev("3"));
  EXPECT_TRUE(q->WaitForSpace([&] { ++resumed; }));
  q->Next();  // 3 left: above half
  EXPECT_EQ(resumed, 0);
  q->Next();  // 2 left: half
  EXPECT_EQ(resumed, 1);
  // Two more events bring the queue from 2 back to 4, so the next WaitForSpace pauses again.
  q->Push(*p, Ev("4"));
  q->Push(*p, Ev("5"));
  EXPECT_TRUE(q->WaitForSpace([&] { ++resumed; }));
  q->EndAll();  // the end also releases a paused connection
  EXPECT_EQ(resumed, 2);
  EXPECT_FALSE(q->WaitForSpace([&] { ++resumed; }));
  int left = 0;
  while (q->Next()) ++left;
  EXPECT_EQ(left, 4);  // queued events survive the end
}

// The sleep gives the reader time to block in Next; if it is slower, Next finds the query ended
// and the test still passes.
TEST(QueryState, EndAllWakesBlockedReader) {
  auto q = std::make_shared<QueryState>(std::vector<nostr::Filter>{}, 4);
  q->AddPart(q, "ws://a");
  std::thread t([&] { EXPECT_FALSE(q->Next()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q->EndAll();
  t.join();
}

}  // namespace
}  // namespace relaypool::detail
