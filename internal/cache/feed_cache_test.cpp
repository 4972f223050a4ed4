/*
 * Checks that the feed cache hands out whole lists and never null. The first test replaces the
 * list step by step while holding an older one; the second reads while another thread keeps
 * replacing it.
 */
#include "internal/cache/feed_cache.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(FeedCacheTest, StartsEmptyAndReplacesWholeList) {
  auto fc = cache::NewFeedCache();
  ASSERT_NE(fc->Get(), nullptr);
  EXPECT_TRUE(fc->Get()->empty());

  auto first = std::make_shared<const std::vector<cache::FeedItem>>(
      std::vector<cache::FeedItem>{{.EventID = "a"}, {.EventID = "b"}});
  fc->Set(first);
  auto held = fc->Get();
  // Comparing addresses, not values, is what proves that the list itself is shared.
  EXPECT_EQ(held.get(), first.get()) << "stored without copying";

  fc->Set(std::make_shared<const std::vector<cache::FeedItem>>(std::vector<cache::FeedItem>{{.EventID = "c"}}));
  ASSERT_EQ(fc->Get()->size(), 1u);
  EXPECT_EQ((*fc->Get())[0].EventID, "c");
  ASSERT_EQ(held->size(), 2u);  // a reader keeps the list it obtained

  fc->Set(nullptr);
  ASSERT_NE(fc->Get(), nullptr);
  EXPECT_TRUE(fc->Get()->empty());
}

TEST(FeedCacheTest, ConcurrentSetAndGet) {
  auto fc = cache::NewFeedCache();
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) {
      fc->Set(std::make_shared<const std::vector<cache::FeedItem>>(std::vector<cache::FeedItem>(i % 5)));
    }
  });
  size_t seen = 0;
  for (int i = 0; i < 500; ++i) seen += fc->Get()->size();
  writer.join();
  // Lists hold i % 5 items, so at most 4, and 500 reads can add up to 2000 at most.
  EXPECT_LE(seen, 500u * 4);
}

}  // namespace
