/*
 * Runs FeedService through a real Client on top of a fake relay pool, so choosing, ordering and
 * deleting notes happen as they would in use, without a network. A test puts signed events into
 * the pool under a relay URL, then asks the service for that same URL and inspects the items. The
 * fixture is built anew for each test, so events added in one are not seen by another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/feed.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"
#include "platform/nip19/nip19.h"

namespace nostr {
namespace {

using ::testing::StartsWith;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

class FeedServiceTest : public ::testing::Test {
 protected:
  // Must stay declared before client: members are initialised in order of declaration, and client
  // takes the pool.
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  std::shared_ptr<Client> client =
      std::make_shared<Client>(pool, "ws://feeds.test", std::vector<std::string>{"ws://p.test"},
                               std::vector<std::string>{});
  ctx::Context bg = ctx::Context::Background();
  Author a;
};

TEST_F(FeedServiceTest, ItemsFromNotesNewestFirst) {
  // The bare title between the two full ones must neither win nor clear the value, so "Second" is
  // the result.
  auto titled = a.Signed(1, 300,
                         {{"title", "First"}, {"summary", "S"}, {"title"}, {"title", "Second"}, {"image", "i.png"}},
                         "hello");
  auto plain = a.Signed(1, 200, {{"Title", "not a title"}}, "plain");
  auto old = a.Signed(1, 100, {}, "old");
  // Added out of order and with a newer event of kind 30023. With kind 1 and a limit of 2, the
  // notes at 300 and 200 remain; 400 has the wrong kind and 100 is over the limit.
  pool->Add("ws://notes.test", {old, titled, plain, a.Signed(30023, 400, {{"d", "x"}})});

  FeedService feed(client, 1);
  // Has to exist before the fetch in order to catch the log line checked at the end.
  LogCapture logs;
  auto r = feed.FetchFeedItems(bg, "ws://notes.test", 2);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  const FeedItem& first = (*r)[0];
  EXPECT_EQ(first.EventID, titled->id);
  EXPECT_EQ(first.Author, a.pub());
  EXPECT_EQ(first.Content, "hello");
  EXPECT_EQ(first.Title, "Second");
  EXPECT_EQ(first.Summary, "S");
  EXPECT_EQ(first.Image, "i.png");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(first.Time.time_since_epoch()).count(), 300);
  const FeedItem& second = (*r)[1];
  // Tag names are matched by case, so "Title" leaves the field empty, and no other field fills in
  // for it.
  EXPECT_EQ(second.Title, "");
  EXPECT_EQ(second.Summary, "");
  EXPECT_EQ(second.Image, "");

  const std::string prefix = std::string(kDefaultFeedViewerBaseURL) + "/events?id=";
  ASSERT_THAT(first.Link, StartsWith(prefix));
  // Decoding what follows the prefix checks the id inside the link without tying the test to the
  // full encoded text.
  auto decoded = nip19::Decode(first.Link.substr(prefix.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->prefix, "nevent");
  // std::get throws when the variant holds another type, so the type is asserted first.
  ASSERT_TRUE(std::holds_alternative<nip19::EventPointer>(decoded->value));
  EXPECT_EQ(std::get<nip19::EventPointer>(decoded->value).id, titled->id);

  auto info = logs.With("Successfully fetched feed items");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["relay"], "ws://notes.test");
  EXPECT_EQ(info[0]["items"], 2);
}

TEST_F(FeedServiceTest, ViewerBaseIsConfigurable) {
  pool->Add("ws://notes.test", {a.Signed(1, 1)});
  FeedService feed(client, 1, "https://view.example.org");
  auto r = feed.FetchFeedItems(bg, "ws://notes.test", 10);
  ASSERT_TRUE(r);
  // "nevent1" is the bech32 prefix and its separator, which shows that the encoded form was used
  // and not the raw id.
  EXPECT_THAT((*r)[0].Link, StartsWith("https://view.example.org/events?id=nevent1"));
}

TEST_F(FeedServiceTest, Errors) {
  FeedService feed(client, 1);
  auto noRelay = feed.FetchFeedItems(bg, "", 10);
  ASSERT_FALSE(noRelay);
  EXPECT_EQ(noRelay.error().message(), "feed relay not configured");

  // Nothing was added under this URL. That is reported as a failed fetch, in contrast to the
  // deleted note below.
  auto empty = feed.FetchFeedItems(bg, "ws://empty.test", 10);
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().message(), StartsWith("failed to process feed events: failed to fetch events: "));

  // Every note deleted by its author: an empty list, no error.
  auto note = a.Signed(1, 10);
  pool->Add("ws://notes.test", {note});
  pool->Add("ws://p.test", {a.Signed(5, 20, {{"e", note->id}})});
  auto gone = feed.FetchFeedItems(bg, "ws://notes.test", 10);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

}  // namespace
}  // namespace nostr
