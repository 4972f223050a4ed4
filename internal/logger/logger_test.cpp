/*
 * Checks the logger through its public functions by catching finished lines in memory and
 * comparing them as regular expressions, parsed JSON or substrings. The fixture installs the
 * catching sink and a fixed time zone before each test and restores the defaults afterwards,
 * because logger state and TZ are shared by the whole process. Each test calls Init itself to
 * choose level and form, then reads what arrived through Lines.
 */
#include "internal/logger/logger.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX TZ strings count hours west of UTC as positive, so the minus sign means east. tzset
    // makes the C library take up the change.
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC: offset +02:00
    tzset();
    // The sink captures the fixture, so it must be removed before the fixture is destroyed;
    // TearDown does that.
    logger::SetOutput([this](std::string_view line) {
      // The logger calls the sink under its own lock, but Lines and Clear run outside that lock,
      // so the vector needs a mutex of its own.
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    logger::ResetOutputAndExit();
    logger::Init("info", false);
    unsetenv("TZ");
    tzset();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(LoggerTest, JSONLineHasSortedMembersAndEscapes) {
  logger::Init("info", false);
  logger::WithField("relay", "wss://r.example/?a=<b>&c")
      .WithField("error", errors::New("boom"))
      .WithField("count", 3)
      .Warn("Failed <x> & more");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  std::regex re(
      R"(^\{"count":3,"error":"boom","level":"warning","msg":"Failed \\u003cx\\u003e \\u0026 more",)"
      R"("relay":"wss://r.example/\?a=\\u003cb\\u003e\\u0026c","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+02:00"\}\n$)");
  EXPECT_TRUE(std::regex_match(l, re)) << l;
}

// The caller's "msg" and "level" must survive under the "fields." prefix while the plain names
// hold the entry's own values.
TEST_F(LoggerTest, FieldsNamedLikeMembersAreKept) {
  logger::Init("info", false);
  logger::WithField("msg", "mine").WithField("level", 1).Info("real");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["msg"], "real");
  EXPECT_EQ(j["level"], "info");
  EXPECT_EQ(j["fields.msg"], "mine");
  EXPECT_EQ(j["fields.level"], 1);
}

TEST_F(LoggerTest, LevelsFilterAndParse) {
  struct Case {
    std::string level;
    logger::Level want;
    bool warned;
  };
  const Case cases[] = {
      {"debug", logger::Level::Debug, false}, {"WARN", logger::Level::Warning, false},
      {"Warning", logger::Level::Warning, false}, {"error", logger::Level::Error, false},
      {"trace", logger::Level::Trace, false}, {"verbose", logger::Level::Info, true},
      {"", logger::Level::Info, true},
  };
  for (const Case& c : cases) {
    // Drops lines of the previous round, so the count below covers this Init alone.
    Clear();
    logger::Init(c.level, false);
    EXPECT_EQ(logger::GetLevel(), c.want) << c.level;
    auto lines = Lines();
    if (c.warned) {
      ASSERT_EQ(lines.size(), 1u) << c.level;
      auto j = nlohmann::json::parse(lines[0]);
      EXPECT_EQ(j["msg"], "Invalid log level '" + c.level + "', defaulting to INFO");
      EXPECT_EQ(j["level"], "warning");
    } else {
      // A known level must be accepted silently.
      EXPECT_TRUE(lines.empty()) << c.level;
    }
  }
  Clear();
  logger::Init("warn", false);
  logger::Info("hidden");
  logger::Debugf("hidden %d", 1);
  // The only line expected at warn: info and debug are less severe and are filtered out.
  logger::Errorf("shown %v", errors::New("x"));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "shown x");
}

TEST_F(LoggerTest, TextFormIsColouredAndPadded) {
  logger::Init("debug", true);
  logger::WithField("relay", "wss://a.example").WithField("b", "two words").WithField("n", 5).Info("Hello");
  logger::Debug("d");
  logger::Warn("w");
  logger::Error("e");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  // "Hello" is 5 characters, so 39 spaces bring it to the 44-character message column.
  std::string padded = "Hello" + std::string(39, ' ');
  // Fields print sorted (b, n, relay), not in the order they were added. The space forces quotes
  // on "two words" and the ':' does so on the address, while 5 stays bare.
  std::regex re("^\x1b\\[36mINFO\x1b\\[0m\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+02:00\\] " + padded +
                " \x1b\\[36mb\x1b\\[0m=\"two words\" \x1b\\[36mn\x1b\\[0m=5 \x1b\\[36mrelay\x1b\\[0m=\"wss://a.example\"\n$");
  EXPECT_TRUE(std::regex_match(lines[0], re)) << lines[0];
  // The first 14 bytes are the colour code (5), four level letters, the reset code (4) and '['.
  EXPECT_EQ(lines[1].substr(0, 14), "\x1b[37mDEBU\x1b[0m[");
  EXPECT_EQ(lines[2].substr(0, 14), "\x1b[33mWARN\x1b[0m[");
  EXPECT_EQ(lines[3].substr(0, 14), "\x1b[31mERRO\x1b[0m[");
}

TEST_F(LoggerTest, DurationsAreNanosecondsInJSONAndSpansInText) {
  struct Case {
    int64_t ns;
    std::string text;
  };
  const Case cases[] = {
      {0, "0s"},          {350, "350ns"},           {1500, "1.5\xc2\xb5s"},
      {1500000, "1.5ms"}, {2000123000, "2.000123s"}, {62000000000, "1m2s"},
      {3600000000000, "1h0m0s"}, {-1500000, "-1.5ms"},
  };
  // The cases cover each unit, the zero special case, whole minutes and hours, and a negative
  // span.
  for (const Case& c : cases) EXPECT_EQ(logger::FormatDuration(std::chrono::nanoseconds(c.ns)), c.text);

  // The same 1500 microseconds go out in both forms: 1500000 in JSON, "1.5ms" in text.
  logger::Init("info", false);
  logger::WithDuration("duration", std::chrono::microseconds(1500)).Info("req");
  logger::Init("info", true);
  logger::WithDuration("duration", std::chrono::microseconds(1500)).Info("req");
  // A later WithField under the same key replaces the span with the plain value.
  logger::WithDuration("duration", std::chrono::microseconds(1500)).WithField("duration", "x").Info("req");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["duration"], 1500000);
  EXPECT_NE(lines[1].find("\x1b[0m=1.5ms\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\x1b[0m=x\n"), std::string::npos) << lines[2];
}

TEST_F(LoggerTest, FatalLogsThenExitsWithOne) {
  logger::Init("info", false);
  int code = -1;
  // Throwing leaves Fatal without returning, as the hook's contract demands; if it returned, the
  // test process itself would exit.
  logger::SetExitFunc([&code](int c) {
    code = c;
    throw std::runtime_error("exit");
  });
  EXPECT_THROW(logger::Fatalf("Failed to load config: %v", errors::New("bad")), std::runtime_error);
  EXPECT_EQ(code, 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["msg"], "Failed to load config: bad");
}

// Eight threads write 200 lines each. A torn line would fail to parse, and a lost or repeated one
// would leave fewer than 1600 distinct (t, i) pairs.
TEST_F(LoggerTest, ConcurrentWritersProduceWholeLines) {
  logger::Init("info", false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logger::WithField("t", t).WithField("i", i).Info("line");
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1600u);
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    ASSERT_EQ(l.back(), '\n');
    auto j = nlohmann::json::parse(l);
    seen.insert({j["t"].get<int>(), j["i"].get<int>()});
  }
  EXPECT_EQ(seen.size(), 1600u);
}

TEST_F(LoggerTest, UTCTimesEndInZ) {
  // Overrides the zone from SetUp so that the offset is zero, the case written as "Z" instead of
  // "+00:00".
  setenv("TZ", "UTC", 1);
  tzset();
  logger::Init("info", false);
  logger::Info("x");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string t = nlohmann::json::parse(lines[0])["time"];
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << t;
}

}  // namespace
