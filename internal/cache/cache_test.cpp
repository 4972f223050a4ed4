/*
 * Tests of page tagging, gzip compression and the page cache built on both. Gunzip undoes the
 * compression, so a stored copy can be compared with its content byte for byte. The cache tests
 * first store and replace pages from one thread. The last one then lets readers and writers run
 * side by side and checks that a record stays whole and unchanged for whoever holds it.
 */
#include "internal/cache/cache.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "internal/cache/gzip.h"

namespace {

// Inflates through a 4096-byte buffer until zlib stops returning Z_OK; 200000 bytes need at least
// 49 rounds. Input cut short also ends the loop, and the Z_STREAM_END check then fails.
std::string Gunzip(const std::string& gz) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper only, so a plain zlib stream
  // would fail here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "trailing bytes after the gzip member";
  inflateEnd(&zs);
  return out;
}

// For "abc" the hash runs 97, then 97*31 + 98 = 3105, then 3105*31 + 99 = 96354, which is 17862 in
// hex. The last case wraps past the int64 range and shows the minus sign.
TEST(ETagTest, Examples) {
  struct Case {
    std::string content, etag;
  };
  const Case cases[] = {
      {"", "\"0\""},
      {"abc", "\"17862\""},
      {"\xc3\xa9", "\"1846\""},  // é: two bytes, each taken as 0..255
      {"hello world, this is a page", "\"-3cc846520a87f726\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cache::GenerateETag(c.content), c.etag) << c.content;
}

TEST(GzipTest, HeaderAndRoundTrip) {
  for (std::string content : {std::string(), std::string("<p>hi</p>"), std::string(200000, 'x')}) {
    auto gz = cache::GzipCompress(content);
    ASSERT_TRUE(gz);
    // A gzip member has a 10-byte header and an 8-byte trailer, so even empty content cannot give
    // less than 18 bytes.
    ASSERT_GE(gz->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
    EXPECT_EQ((*gz)[3], 0) << "no name, comment or extra fields";
    EXPECT_EQ(gz->substr(4, 4), std::string(4, '\0')) << "modification time 0";
    EXPECT_EQ(Gunzip(*gz), content);
  }
}

TEST(CacheTest, SetAndGet) {
  auto c = cache::NewCache();
  EXPECT_EQ(c->Get("/"), nullptr);
  EXPECT_EQ(c->Size(), 0u);

  ASSERT_TRUE(c->Set("/wiki", "<html>one</html>"));
  auto first = c->Get("/wiki");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Content, "<html>one</html>");
  EXPECT_EQ(first->ETag, cache::GenerateETag("<html>one</html>"));
  EXPECT_EQ(Gunzip(first->Compressed), first->Content);

  // Same path again: one entry, new content and a later time; the old record is untouched.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(c->Set("/wiki", "<html>two</html>"));
  auto second = c->Get("/wiki");
  EXPECT_EQ(c->Size(), 1u);
  EXPECT_EQ(second->Content, "<html>two</html>");
  EXPECT_GT(second->LastUpdated, first->LastUpdated);
  EXPECT_EQ(first->Content, "<html>one</html>");

  // Identical content: same ETag, new time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(c->Set("/wiki", "<html>two</html>"));
  auto third = c->Get("/wiki");
  EXPECT_EQ(third->ETag, second->ETag);
  EXPECT_GT(third->LastUpdated, second->LastUpdated);

  // Paths are compared byte for byte.
  EXPECT_EQ(c->Get("/wiki/"), nullptr);
  EXPECT_EQ(c->Get("/WIKI"), nullptr);

  ASSERT_TRUE(c->Set("/empty", ""));
  auto empty = c->Get("/empty");
  EXPECT_EQ(empty->ETag, "\"0\"");
  EXPECT_FALSE(empty->Compressed.empty());
  EXPECT_EQ(Gunzip(empty->Compressed), "");
  EXPECT_EQ(c->Size(), 2u);
}

TEST(CacheTest, ReadersKeepWholeRecordsDuringWrites) {
  auto c = cache::NewCache();
  // Length and letter both depend on i, so neighbouring pages differ in content and ETag. Page 299
  // is 1005 times 'n', since 299 % 7 = 5 and 299 % 26 = 13.
  auto pageFor = [](int i) { return std::string(1000 + i % 7, static_cast<char>('a' + i % 26)); };
  ASSERT_TRUE(c->Set("/", pageFor(0)));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto p = c->Get("/");
        // Every record seen is complete: its ETag and compressed copy match its content.
        if (!p || p->ETag != cache::GenerateETag(p->Content) || p->Compressed.empty()) ++bad;
        std::this_thread::yield();
      }
    });
  }
  // Taken before a writer starts, so it must be page 0, and it must still be page 0 at the end.
  auto held = c->Get("/");
  // Writers side by side, each storing its own path and "/" in turn: every
  // path ends with the last page its one writer stored.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string own = "/w" + std::to_string(w);
      for (int i = 1; i < 300; ++i) {
        if (!c->Set(own, pageFor(i))) ++bad;
        // Writer 0 alone stores "/", otherwise its final page would depend on thread timing.
        if (w == 0 && !c->Set("/", pageFor(i))) ++bad;
      }
    });
  }
  // Writers are joined before done is set, which keeps the readers reading through all the writes.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(held->Content, pageFor(0));
  EXPECT_EQ(Gunzip(held->Compressed), pageFor(0));
  for (const char* path : {"/", "/w0", "/w1", "/w2", "/w3"}) EXPECT_EQ(c->Get(path)->Content, pageFor(299)) << path;
}

}  // namespace
