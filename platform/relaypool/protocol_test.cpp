#include "platform/relaypool/protocol.h"

#include <gtest/gtest.h>

namespace relaypool::protocol {
namespace {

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

}  // namespace
}  // namespace relaypool::protocol
