// Issue publishing against real relay processes; read back and checked with nostr-tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/nostr/client.h"
#include "internal/nostr/issues.h"
#include "internal/nostr/naddr.h"
#include "tests/support/test_relay.h"

namespace nostr {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::Signer;
using testsupport::TestRelay;

// Reads one event by id from the relay with nostr-tools and checks its signature
// there: {"event": {...}, "valid": bool}, or null when the relay does not have it.
nlohmann::json ReadBackWithNostrTools(const std::string& url, const std::string& id) {
  // Prints the stored result at EOSE, which a relay sends once its stored events are out, or after
  // 5000 ms if it stays silent. In both cases "found" is still null when no event came. The URL
  // and id arrive through the environment, so the script text stays constant. verifyEvent works on
  // a copy, which leaves the printed event as received.
  static const char* kScript = R"JS(
const WebSocket = require('ws');
const { verifyEvent } = require('nostr-tools/pure');
const ws = new WebSocket(process.env.RELAY_URL);
let found = null;
const done = () => { process.stdout.write(JSON.stringify(found)); process.exit(0); };
setTimeout(done, 5000);
ws.on('open', () => ws.send(JSON.stringify(['REQ', 'r', { ids: [process.env.EVENT_ID] }])));
ws.on('message', (data) => {
  const msg = JSON.parse(data.toString());
  if (msg[0] === 'EVENT') found = { event: msg[2], valid: verifyEvent({ ...msg[2] }) };
  if (msg[0] === 'EOSE') done();
});
)JS";
  // Part of the id goes into the name, so reading back different events normally uses different
  // files.
  std::string path = ::testing::TempDir() + "readback_" + id.substr(0, 8) + ".js";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    // Becomes a JSON null, the same answer as for an event that was not found; the caller's
    // is_object check then fails the test.
    if (!f) return nullptr;
    std::fputs(kScript, f);
    // Closing flushes the script to disk, which must happen before node is started on it.
    std::fclose(f);
  }
  // Ids and URLs are hex and loopback addresses made by the test itself.
  std::string cmd = "RELAY_URL='" + url + "' EVENT_ID='" + id + "' NODE_PATH=$PWD/node_modules node " + path;
  std::string out;
  // Reads until end of file, so output beyond 4096 bytes is pieced together. pclose then waits for
  // node to exit, and only after that is the script removed.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path.c_str());
  // With exceptions turned off, bad input gives a discarded value, which is turned into null.
  // Empty output, for example when node can't start, takes this path.
  auto j = nlohmann::json::parse(out, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

TEST(IssueRelayTest, PublishesToAnnouncedRelaysAndReadsBack) {
  auto relay = TestRelay::StartReal();
  ASSERT_TRUE(relay) << relay.error().message();
  const std::string url = (*relay)->Url();
  Signer owner, maintainer;
  // The announcement names the same relay it is stored on, so one relay serves the fetch, the
  // publishing and the reading back.
  auto ann = owner.Sign(30617, "",
                        {{"d", "site-repo"}, {"name", "Site"}, {"relays", url}, {"maintainers", maintainer.Pubkey()}});
  ASSERT_TRUE(testsupport::PublishAll(url, {ann}));

  // The URL is also the client's general relay, which is where FetchRepoAnnouncement looks.
  auto client = std::make_shared<Client>(url, std::vector<std::string>{}, std::vector<std::string>{});
  IssueService issues(client, 1621, 30617);
  ctx::Context bg = ctx::Context::Background();
  auto repo = issues.FetchRepoAnnouncement(bg, *CreateNaddr(30617, owner.Pubkey(), "site-repo", {}));
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_THAT((*repo)->Relays, ElementsAre(url));
  EXPECT_THAT((*repo)->Maintainers, ElementsAre(maintainer.Pubkey()));

  // The empty label in the middle must be missing from the tags read back.
  IssueRequest req{"Hello", "A message from the form", {"question", "", "help"}};
  // The same request is sent twice with no key. Each call signs with a fresh key, so the ids
  // differ even when both fall into the same second.
  auto first = issues.PublishIssue(bg, **repo, req, "");
  ASSERT_TRUE(first) << first.error().message();
  auto second = issues.PublishIssue(bg, **repo, req, "");
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_NE(*first, *second);

  auto a = ReadBackWithNostrTools(url, *first);
  auto b = ReadBackWithNostrTools(url, *second);
  ASSERT_TRUE(a.is_object()) << a.dump();
  ASSERT_TRUE(b.is_object()) << b.dump();
  EXPECT_EQ(a["valid"], true);
  EXPECT_EQ(b["valid"], true);
  const auto& e = a["event"];
  EXPECT_EQ(e["kind"], 1621);
  EXPECT_EQ(e["content"], "A message from the form");
  // Compares the whole array, so a change in the order of tags fails the test as much as a missing
  // one. The raw string pieces put the generated pubkeys into the expected JSON.
  EXPECT_EQ(e["tags"], nlohmann::json::parse(R"([["a","30617:)" + owner.Pubkey() + R"(:site-repo"],["p",")" +
                                             owner.Pubkey() + R"("],["p",")" + maintainer.Pubkey() +
                                             R"("],["subject","Hello"],["t","question"],["t","help"]])"));
  // The issues are signed by two different one-time keys, and neither is the repository owner's.
  EXPECT_NE(e["pubkey"], b["event"]["pubkey"]);
  EXPECT_NE(e["pubkey"], owner.Pubkey());
}

TEST(IssueRelayTest, EveryRelayIsTried) {
  auto reject = TestRelay::StartBad("reject");
  auto accept = TestRelay::StartBad("normal");
  ASSERT_TRUE(reject && accept);
  const std::string refused = testsupport::ClosedPortUrl();

  // No relays of its own, so the client can't stand in for those of the announcement.
  auto client = std::make_shared<Client>("", std::vector<std::string>{}, std::vector<std::string>{});
  IssueService issues(client, 1621, 30617);
  RepoAnnouncement repo;
  repo.Pubkey = Signer().Pubkey();
  repo.DTag = "r";
  // The relay that accepts comes last, after one that refuses the connection and one that rejects
  // the event, so success shows that earlier failures don't end the attempt.
  repo.Relays = {refused, (*reject)->Url(), (*accept)->Url()};
  ctx::Context bg = ctx::Context::Background();

  auto id = issues.PublishIssue(bg, repo, {"", "hi", {}}, "");
  ASSERT_TRUE(id) << id.error().message();
  auto sentEvent = [&](const std::string& m) { return m.find("\"EVENT\"") != std::string::npos && m.find(*id) != std::string::npos; };
  // PublishIssue can return while other relays are still being served, so the test waits for the
  // message instead of looking once.
  EXPECT_TRUE((*reject)->WaitForReceived(sentEvent));
  EXPECT_TRUE((*accept)->WaitForReceived(sentEvent));

  // Nobody accepts: the last relay's error is the one reported.
  repo.Relays = {(*accept)->Url(), refused};
  // The relay that accepted before now rejects, which leaves nobody to take the event.
  ASSERT_TRUE((*accept)->SetMode("reject"));
  auto lastRefused = issues.PublishIssue(bg, repo, {"", "hi", {}}, "");
  ASSERT_FALSE(lastRefused);
  EXPECT_THAT(lastRefused.error().message(), StartsWith("failed to publish to any relay: failed to connect: "));

  // The order is turned round: with the rejecting relay last, its reason is expected where the
  // case above expects the connection error. Which error is reported thus follows the place in the
  // list.
  repo.Relays = {refused, (*reject)->Url()};
  auto lastRejected = issues.PublishIssue(bg, repo, {"", "hi", {}}, "");
  ASSERT_FALSE(lastRejected);
  EXPECT_THAT(lastRejected.error().message(), StartsWith("failed to publish to any relay: "));
  EXPECT_THAT(lastRejected.error().message(), HasSubstr("blocked: not allowed"));
}

TEST(IssueRelayTest, SignedIssueGoesToItsOwnRelays) {
  auto one = TestRelay::StartBad("normal");
  auto two = TestRelay::StartBad("normal");
  auto general = TestRelay::StartBad("normal");
  ASSERT_TRUE(one && two && general);
  // The general relay is a working one, so it would take the event if the service wrongly turned
  // to it.
  auto client = std::make_shared<Client>((*general)->Url(), std::vector<std::string>{}, std::vector<std::string>{});
  IssueService issues(client, 1621, 30617);
  Signer visitor;
  // One relays tag with two values; both must receive the event.
  auto e = visitor.Sign(1621, "signed in the browser", {{"relays", (*one)->Url(), (*two)->Url()}});
  auto id = issues.PublishSignedIssue(ctx::Context::Background(), *e);
  ASSERT_TRUE(id) << id.error().message();
  // The event is passed on as signed, so the id returned is the one the visitor's signature
  // covers.
  EXPECT_EQ(*id, e->id);
  auto sent = [&](const std::string& m) { return m.find(e->id) != std::string::npos; };
  EXPECT_TRUE((*one)->WaitForReceived(sent));
  EXPECT_TRUE((*two)->WaitForReceived(sent));
  // Looked at after both waits, when the event has been delivered. No connection at all shows that
  // the event's own relays replace the general one.
  EXPECT_EQ((*general)->Connections(), 0);
}

}  // namespace
}  // namespace nostr
