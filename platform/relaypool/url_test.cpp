/*
 * Checks with Google Test that NormalizeURL turns different spellings of a relay address into one
 * form, and that ParseRelayURL splits an address into its parts or returns an error. The tests run
 * tables of literals through both functions and share no state.
 */
#include "platform/relaypool/url.h"

#include <gtest/gtest.h>

namespace relaypool {
namespace {

TEST(NormalizeURL, Forms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"  wss://Relay.Example.com/  ", "wss://relay.example.com"},
      {"relay.example.com", "wss://relay.example.com"},
      {"localhost:7777", "ws://localhost:7777"},
      {"127.0.0.1:7777/", "ws://127.0.0.1:7777"},
      {"https://relay.example.com/Path//", "wss://relay.example.com/Path"},
      {"http://relay.example.com:80", "ws://relay.example.com"},
      {"wss://relay.example.com:443/", "wss://relay.example.com"},
      {"wss://relay.example.com:4443", "wss://relay.example.com:4443"},
      {"WSS://[::1]:7000/x?y=1", "wss://[::1]:7000/x?y=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeURL(c.in), c.want) << c.in;
}

// Normalising is idempotent, so one relay never gets two connection keys; blanks
// and control characters inside a URL make it unusable.
TEST(NormalizeURL, IsIdempotentAndRefusesControlCharacters) {
  EXPECT_EQ(NormalizeURL("wss://relay.example/path\t/"), "");
  EXPECT_EQ(NormalizeURL("wss://relay.example/a b"), "");
  EXPECT_EQ(NormalizeURL("wss://relay.example/\x7f"), "");
  for (const char* in : {"wss://Relay.Example/", "relay.example//", "http://h:80/p/", "wss://[::1]:7000/x?y=1",
                         "localhost:7777/", "wss://relay.example/path\t/", "ws://h/#frag/"}) {
    // The entry with a tab gives an empty string, so this also checks that an empty result stays
    // empty.
    std::string once = NormalizeURL(in);
    EXPECT_EQ(NormalizeURL(once), once) << in;
  }
}

TEST(ParseRelayURL, SplitsAddress) {
  auto a = ParseRelayURL("wss://relay.example.com/nostr?x=1");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->tls);
  EXPECT_EQ(a->host, "relay.example.com");
  EXPECT_EQ(a->port, "443");
  EXPECT_EQ(a->target, "/nostr?x=1");
  // 443 is the default port of wss, so host_header omits it; the address below keeps its 7000.
  EXPECT_EQ(a->host_header, "relay.example.com");

  auto b = ParseRelayURL("ws://[::1]:7000");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->tls);
  // host loses the IPv6 brackets, while host_header needs them to set the address apart from the
  // port.
  EXPECT_EQ(b->host, "::1");
  EXPECT_EQ(b->port, "7000");
  EXPECT_EQ(b->target, "/");
  EXPECT_EQ(b->host_header, "[::1]:7000");
}

TEST(ParseRelayURL, Rejects) {
  for (const char* bad : {"http://x.example", "ftp://x.example", "ws://", "ws://user@host", "ws://host:99999",
                          "ws://host:abc", "not a url"}) {
    auto r = ParseRelayURL(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid relay URL \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace relaypool
