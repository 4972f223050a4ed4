#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/server/admission.h"
#include "internal/server/contact_form.h"
#include "internal/server/ratelimit.h"
#include "internal/server/recent_events.h"
#include "platform/http/wire.h"

namespace server {
namespace {

using namespace std::chrono_literals;

TEST(AdmissionTest, RunsQueuesAndTurnsAway) {
  Admission gate(2, 1);
  auto bg = ctx::Context::Background();
  Admission::Ticket a, b, c, d;
  EXPECT_EQ(gate.Enter(bg, a), Admission::Result::Admitted);
  EXPECT_EQ(gate.Enter(bg, b), Admission::Result::Admitted);
  // The third waits for a turn; the fourth finds both running and waiting places taken.
  std::atomic<int> third{-1};
  std::thread waiter([&] { third = static_cast<int>(gate.Enter(bg, c)); });
  while (gate.waiting() == 0) std::this_thread::yield();
  EXPECT_EQ(gate.Enter(bg, d), Admission::Result::Full);
  { Admission::Ticket gone = std::move(a); }  // a place frees up
  waiter.join();
  EXPECT_EQ(third, static_cast<int>(Admission::Result::Admitted));
  EXPECT_EQ(gate.running(), 2u);

  // A waiter whose context ends is cancelled and holds nothing.
  auto [shortCtx, cancel] = ctx::WithTimeout(bg, 20ms);
  Admission::Ticket e;
  EXPECT_EQ(gate.Enter(shortCtx, e), Admission::Result::Cancelled);
  EXPECT_EQ(gate.running(), 2u);
  EXPECT_EQ(gate.waiting(), 0u);
  b = Admission::Ticket();
  c = Admission::Ticket();
  EXPECT_EQ(gate.running(), 0u);
}

TEST(RateLimiterTest, BurstThenRate) {
  RateLimiter limit(6, 3, 2);  // one token every 10 s, three at most, two clients kept
  auto t0 = RateLimiter::Clock::time_point{} + 1h;
  struct Step {
    const char* client;
    std::chrono::seconds at;
    std::chrono::seconds wait;
  } steps[] = {
      {"a", 0s, 0s}, {"a", 0s, 0s}, {"a", 0s, 0s}, {"a", 0s, 10s},  // burst spent
      {"b", 0s, 0s},                                                 // another address has its own bucket
      {"a", 4s, 6s}, {"a", 10s, 0s}, {"a", 10s, 10s},                // refilled at the rate
      {"c", 11s, 0s},  // a third address: b's bucket, full again, makes room
      {"a", 200s, 0s}, {"a", 200s, 0s}, {"a", 200s, 0s}, {"a", 200s, 10s},  // never above the burst
  };
  for (const auto& s : steps) EXPECT_EQ(limit.Take(s.client, t0 + s.at), s.wait) << s.client << " at " << s.at.count();
  RateLimiter off(-1, 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.Take("a"), 0s);
}

TEST(ClientAddressTest, ForwardedOnlyFromTheTrustedProxy) {
  struct Case {
    const char* peer;
    std::vector<const char*> forwarded;
    const char* trusted;
    const char* want;
  } cases[] = {
      {"10.0.0.5:4000", {"1.2.3.4"}, "", "10.0.0.5"},                 // no proxy trusted: header ignored
      {"10.0.0.5:4000", {"1.2.3.4"}, "10.0.0.9", "10.0.0.5"},         // not from the proxy
      {"10.0.0.9:4000", {"6.6.6.6, 1.2.3.4"}, "10.0.0.9", "1.2.3.4"},  // the hop the proxy saw, not the forged one
      {"10.0.0.9:4000", {"6.6.6.6", "1.2.3.4"}, "10.0.0.9", "1.2.3.4"},
      {"10.0.0.9:4000", {}, "10.0.0.9", "10.0.0.9"},
      {"[::1]:4000", {"2001:db8::1"}, "::1", "2001:db8::1"},
      {"[::ffff:10.0.0.9]:4000", {"1.2.3.4"}, "10.0.0.9", "1.2.3.4"},  // IPv4 through a dual-stack socket
      {"[::ffff:10.0.0.5]:4000", {}, "", "10.0.0.5"},
  };
  for (const auto& c : cases) {
    http::Request r = http::NewRequest("POST", "/contact");
    r.remoteAddr = c.peer;
    for (const char* f : c.forwarded) r.header.Add("X-Forwarded-For", f);
    EXPECT_EQ(ClientAddress(r, c.trusted), c.want) << c.peer << " trusted " << c.trusted;
  }
}

TEST(ContactFormTest, OwnOriginOnly) {
  struct Case {
    const char* origin;   // nullptr: absent
    const char* referer;  // nullptr: absent
    bool ok;
  } cases[] = {
      {"https://site.example", nullptr, true},
      {"HTTPS://Site.Example:443", nullptr, true},
      {"http://127.0.0.1:8080", nullptr, true},  // the request's own Host
      {"https://evil.example", nullptr, false},
      {"https://site.example.evil.example", nullptr, false},
      {"null", nullptr, false},
      {"https://evil.example", "https://site.example/contact", false},  // Origin decides when present
      {nullptr, "https://site.example/contact?x", true},
      {nullptr, "https://evil.example/contact", false},
      {nullptr, "not a url", false},
      {nullptr, nullptr, true},  // no browser page sent it
  };
  for (const auto& c : cases) {
    http::Request r = http::NewRequest("POST", "/contact");
    r.host = "127.0.0.1:8080";
    if (c.origin) r.header.Set("Origin", c.origin);
    if (c.referer) r.header.Set("Referer", c.referer);
    EXPECT_EQ(FromOwnSite(r, "https://site.example"), c.ok)
        << (c.origin ? c.origin : "-") << " / " << (c.referer ? c.referer : "-");
  }
}

TEST(ContactFormTest, CleaningAndLimits) {
  EXPECT_EQ(StripControlCharacters(std::string("a\x07" "b\x1b[0m\r\nc\td\x7f\0e", 16)), "ab[0m\nc\td\x7f" "e");
  EXPECT_EQ(CountCharacters("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},        // never half a character
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateCharacters(c.in, c.max), c.want) << c.in;
}

TEST(RecentEventsTest, PublishedOnceFailedForgotten) {
  RecentEvents recent(2);
  EXPECT_EQ(recent.Begin("a"), RecentEvents::State::New);
  EXPECT_EQ(recent.Begin("a"), RecentEvents::State::Publishing);
  recent.Done("a", true);
  EXPECT_EQ(recent.Begin("a"), RecentEvents::State::Published);
  EXPECT_EQ(recent.Begin("b"), RecentEvents::State::New);
  recent.Done("b", false);
  EXPECT_EQ(recent.Begin("b"), RecentEvents::State::New);  // may be sent again
  recent.Done("b", true);
  EXPECT_EQ(recent.Begin("c"), RecentEvents::State::New);
  recent.Done("c", true);  // capacity 2: the oldest, a, is dropped
  EXPECT_EQ(recent.Begin("a"), RecentEvents::State::New);
}

}  // namespace
}  // namespace server
