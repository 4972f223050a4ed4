/*
 * Tests the media cache against a real directory tree and the real logger. The fixture gives a
 * test its own root directory and afterwards puts the logger back. Sweeps are observed through
 * their log line, so the tests that count them lower the log level to debug and install their own
 * output function first.
 */
#include "internal/cache/media_cache.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "internal/logger/logger.h"

namespace {

namespace fs = std::filesystem;

// The root's name joins process id and test name, so parallel runs do not touch each other's
// files.
class MediaCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("media_cache_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The output functions installed by the tests capture local variables, so they must not stay
    // in place after the test.
    logger::ResetOutputAndExit();
    logger::SetLevel(logger::Level::Info);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(MediaCacheTest, CreatesDirectoryWithParentsAndReusesIt) {
  std::string dir = (root_ / "cache" / "media").string();
  ::umask(022);
  auto mc = cache::NewMediaCache(dir);
  ASSERT_TRUE(mc) << mc.error().message();
  EXPECT_EQ((*mc)->GetCacheDir(), dir);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The umask of 022 set above takes nothing away from 0755, so the exact mode can be compared.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The marker file shows that opening an existing directory keeps its contents.
  std::ofstream(dir + "/keep.png") << "x";
  auto again = cache::NewMediaCache(dir);
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(dir + "/keep.png"));
}

TEST_F(MediaCacheTest, FileInTheWayFails) {
  struct Case {
    std::string file;  // the regular file that blocks the path
  };
  // First the parent "cache" is a regular file, then only the last part "cache/media" is, so both
  // an early and a final mkdir step get to fail.
  for (const Case& c : {Case{"cache"}, Case{"cache/media"}}) {
    // The first case leaves a file named "cache", which has to go before the second can create a
    // directory there.
    fs::remove_all(root_ / "cache");
    if (c.file == "cache/media") fs::create_directories(root_ / "cache");
    std::ofstream(root_ / c.file) << "x";
    auto mc = cache::NewMediaCache((root_ / "cache" / "media").string());
    ASSERT_FALSE(mc) << c.file;
    EXPECT_EQ(mc.error().message().rfind("failed to create media cache directory: mkdir ", 0), 0u)
        << mc.error().message();
  }
}

TEST_F(MediaCacheTest, CleanupRemovesOnlyOldMarksAndLogs) {
  std::mutex mu;
  std::vector<std::string> lines;
  logger::Init("debug", false);
  logger::SetOutput([&](std::string_view l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(l);
  });
  // A period of zero starts no background sweep, so exactly the two explicit Cleanup calls below
  // write log lines.
  auto mc = cache::NewMediaCache((root_ / "m").string(), std::chrono::milliseconds(0));  // no task
  ASSERT_TRUE(mc);
  (*mc)->MarkActive("old");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  (*mc)->MarkActive("new");
  // "old" is at least 30 ms old by now and passes the 15 ms limit, while "new" was marked a moment
  // ago.
  EXPECT_EQ((*mc)->Cleanup(std::chrono::milliseconds(15)), 1u);
  EXPECT_FALSE((*mc)->IsActive("old"));
  EXPECT_TRUE((*mc)->IsActive("new"));
  // The default limit is 24 hours, so the remaining mark stays and the second line reports 0.
  EXPECT_EQ((*mc)->Cleanup(), 0u);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  auto j = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(j["msg"], "Cleaned up inactive events from media cache");
  EXPECT_EQ(j["removed_events"], 0);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["removed_events"], 1);
}

TEST_F(MediaCacheTest, PeriodicTaskSweepsAndStopsWithTheCache) {
  std::mutex mu;
  int sweeps = 0;
  logger::SetLevel(logger::Level::Debug);
  logger::SetOutput([&](std::string_view l) {
    if (l.find("Cleaned up inactive events") != std::string_view::npos) {
      std::lock_guard<std::mutex> lock(mu);
      ++sweeps;
    }
  });
  {
    auto mc = cache::NewMediaCache((root_ / "m").string(), std::chrono::milliseconds(20));
    ASSERT_TRUE(mc);
    // Waits up to about 2 seconds (200 times 10 ms) for two sweeps, so a slow machine does not
    // fail the test.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (sweeps >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return sweeps;
  };
  // A sweep already under way when the cache handle was dropped may still log; this pause lets it
  // finish before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  int after = count();
  EXPECT_GE(after, 2);
  // The cache is gone: no further sweeps run.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(count(), after);
}

}  // namespace
