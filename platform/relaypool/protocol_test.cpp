/*
 * Checks the exact text of outgoing messages and the outcome of parsing valid, malformed and
 * oversized relay text. The shape limits are tested through Parse, which shows them as a refused
 * or accepted message.
 */
#include "platform/relaypool/protocol.h"

#include <gtest/gtest.h>

namespace relaypool::protocol {
namespace {

// A limit of 0 is left out of the filter's JSON, while 10 is written.
TEST(Protocol, ReqCarriesEveryFilterInOrder) {
  nostr::Filter a;
  a.kinds = {1};
  a.limit = 0;
  nostr::Filter b;
  b.authors = {"ab"};
  b.limit = 10;
  EXPECT_EQ(Req("s1", {a, b}), "[\"REQ\",\"s1\",{\"kinds\":[1]},{\"authors\":[\"ab\"],\"limit\":10}]");
  EXPECT_EQ(Close("s1"), "[\"CLOSE\",\"s1\"]");
}

// The "extra" member shows that unknown event fields are ignored.
TEST(Protocol, ParsesRelayMessages) {
  auto ev = Parse(R"(["EVENT","s",{"id":"i","pubkey":"p","created_at":5,"kind":1,"tags":[["e","x"]],"content":"c","sig":"g","extra":1}])");
  ASSERT_TRUE(ev);
  auto& e = std::get<EventMsg>(*ev);
  EXPECT_EQ(e.sub_id, "s");
  EXPECT_EQ(e.event.created_at, 5);
  EXPECT_EQ(e.event.tags, (nostr::Tags{{"e", "x"}}));

  auto ok = Parse(R"(["OK","id",false,"blocked: no"])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<OkMsg>(*ok).reason, "blocked: no");
  EXPECT_FALSE(std::get<OkMsg>(*ok).accepted);

  EXPECT_TRUE(std::holds_alternative<EoseMsg>(*Parse(R"(["EOSE","s"])")));
  EXPECT_EQ(std::get<ClosedMsg>(*Parse(R"(["CLOSED","s","auth-required: x"])")).reason, "auth-required: x");
  EXPECT_EQ(std::get<NoticeMsg>(*Parse(R"(["NOTICE","hi"])")).text, "hi");
}

// Covers a wrong top level, an unknown type, missing elements, wrongly typed fields such as
// created_at "5", and text cut off inside a string.
TEST(Protocol, RejectsMalformed) {
  for (const char* bad : {
           "", "not json", "{}", "[]", "[1]", R"(["WHAT","s"])", R"(["EVENT","s"])", R"(["EVENT",1,{}])",
           R"(["EVENT","s",{"id":"i"}])",
           R"(["EVENT","s",{"id":"i","pubkey":"p","created_at":"5","kind":1,"tags":[],"content":"c","sig":"g"}])",
           R"(["EVENT","s",{"id":"i","pubkey":"p","created_at":5,"kind":1,"tags":[[1]],"content":"c","sig":"g"}])",
           R"(["EOSE"])", R"(["OK","id"])", R"(["OK","id","true"])", R"(["EVENT","s",{"id":"tr)"}) {
    EXPECT_FALSE(Parse(bad)) << bad;
  }
}

// Messages that would cost far more memory parsed than their size are refused
// unparsed: deep nesting, or a flood of tiny values. Brackets and commas inside
// strings do not count.
TEST(Protocol, RefusesMessagesBeyondTheShapeLimits) {
  const std::string event_head = R"(["EVENT","s",{"id":"i","pubkey":"p","created_at":5,"kind":1,"content":"c","sig":"g","tags":)";
  EXPECT_FALSE(Parse(std::string(100000, '[')));
  // The message array and event object make depth 2, and the seven brackets here bring it to 9,
  // one past the limit.
  EXPECT_FALSE(Parse(event_head + "[[[[[[[\"x\"]]]]]]]}]"));
  std::string flood = "[\"NOTICE\",\"x\"";
  // Each round adds a comma and a brace, so 300,000 rounds count about 600,000 against a limit of
  // 262,144.
  for (int i = 0; i < 300000; ++i) flood += ",{}";
  flood += "]";
  EXPECT_FALSE(Parse(flood));

  std::string many_tags = event_head + "[";
  // Each tag counts about 4 (its bracket, two inner commas, one separator), so 10,000 tags stay
  // near 40,000 and pass.
  for (int i = 0; i < 10000; ++i) many_tags += std::string(i ? "," : "") + R"(["a","30818:p:d","wss://r"])";
  many_tags += "]}]";
  ASSERT_TRUE(Parse(many_tags));
  EXPECT_EQ(std::get<EventMsg>(*Parse(many_tags)).event.tags.size(), 10000u);
  // Counted as structure, these ten brackets would break the depth limit.
  auto brackets = Parse(event_head + R"([["t","[[[[[[[[[[,,,,{{{{"]]}])");
  ASSERT_TRUE(brackets);
  EXPECT_EQ(std::get<EventMsg>(*brackets).event.tags[0][1], "[[[[[[[[[[,,,,{{{{");
}

}  // namespace
}  // namespace relaypool::protocol
