/*
 * Checks loading, defaults, list splitting and the two separate checks of a Config, mostly through
 * tables of YAML text and expected results. Tests that need the file path go through TempFile and
 * LoadConfig; the others pass text straight to ParseConfig. Since loading refuses a text without a
 * wiki index, many cases put that key in front of the part they are about. Range and mode errors
 * are expected from CheckRanges and Validate, after a load that succeeded.
 */
#include "internal/config/config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Holds a file with the given text for as long as the object lives. Being a local of the test, it
// also removes the file when a failed ASSERT returns early.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // The process id keeps test processes running side by side apart, and the counter separates
    // the files within one process.
    path_ = fs::temp_directory_path() / ("config_test_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(counter_++) + ".yaml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path_) << text;
  }
  ~TempFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Only the required key is given, so each other value seen here comes from ApplyDefaults or from
// the struct's initial values.
TEST(ConfigTest, OnlyWikiIndexGetsEveryDefault) {
  TempFile f("wiki_index: naddr1abc\n");
  auto c = config::LoadConfig(f.path());
  // ASSERT rather than EXPECT, because the lines below dereference the result. The message after
  // it is evaluated only on failure, when there is an error to ask for.
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->WikiIndex, "naddr1abc");
  EXPECT_EQ(c->BlogIndex, "");
  EXPECT_EQ(c->RepoAnnouncement, "");
  EXPECT_EQ(c->Relays.Feeds, "wss://relay.tolvern.example");
  EXPECT_EQ(c->GetProfilesRelays(),
            (std::vector<std::string>{"wss://relay.tolvern.example", "wss://profiles.tolvern.example",
                                      "wss://contact.tolvern.example"}));
  auto contact = c->GetContactFormRelays();
  ASSERT_EQ(contact.size(), 4u);
  // The two default lists share a relay: the third for profiles is the first for the contact form.
  EXPECT_EQ(contact[0], c->GetProfilesRelays()[2]);
  EXPECT_EQ(c->LinkBaseURL, "https://viewer.tolvern.example");
  EXPECT_EQ(c->Cache.RefreshIntervalMinutes, 30);
  EXPECT_EQ(c->Feed.Relay, "wss://relay.tolvern.example");
  EXPECT_EQ(c->Feed.PollIntervalMinutes, 5);
  EXPECT_EQ(c->Feed.MaxEvents, 30);
  EXPECT_EQ(c->Feed.ViewerBaseURL, "https://viewer.tolvern.example");
  EXPECT_EQ(c->Server.Port, 8080);
  EXPECT_FALSE(c->Server.EnableCompression);
  EXPECT_EQ(c->Server.ScriptCDN, "https://cdn.tolvern.example");
  EXPECT_EQ(c->SEO.SiteName, "Tolvern");
  EXPECT_EQ(c->SEO.SiteURL, "https://tolvern.example");
  EXPECT_EQ(c->SEO.DefaultImage, "/static/Tolvern_Graphic_Landscape.png");
  EXPECT_EQ(c->Articles.Relay, "wss://relay.tolvern.example");
  EXPECT_EQ(c->Contact.Npub, config::kDefaultContactNpub);
  EXPECT_EQ(c->Conversion.TimeoutSeconds, 10);
  EXPECT_EQ(c->Conversion.Mode, "workers");
  // The default follows the number of cores of the machine, so only its lower bound can be tested.
  EXPECT_GE(c->Conversion.Workers, 1);
  EXPECT_EQ(c->Conversion.CacheMegabytes, 128);
  EXPECT_TRUE(c->Validate());
}

// Mixes given, zero, negative and unknown keys in one file: given values stay, zeros count as
// absent, and the unknown key does no harm.
TEST(ConfigTest, ExplicitValuesZerosAndNegatives) {
  TempFile f(R"(
wiki_index: naddr1w
blog_index: naddr1b
repo_announcement: naddr1r
unknown_key: 5
relays:
  feeds: wss://mine.example
cache:
  refresh_interval_minutes: -5
feed:
  max_events: 0
  poll_interval_minutes: 2
server:
  port: 0
  enable_compression: true
seo:
  site_name: Mine
articles:
  relay: wss://long.example
)");
  auto c = config::LoadConfig(f.path());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->BlogIndex, "naddr1b");
  EXPECT_EQ(c->RepoAnnouncement, "naddr1r");
  EXPECT_EQ(c->Relays.Feeds, "wss://mine.example");
  EXPECT_EQ(c->Feed.Relay, "wss://mine.example");  // follows the feeds relay
  // Loading keeps the negative number; refusing it is left to CheckRanges.
  EXPECT_EQ(c->Cache.RefreshIntervalMinutes, -5);
  // The file says 0, which is replaced just like a missing key.
  EXPECT_EQ(c->Feed.MaxEvents, 30);
  EXPECT_EQ(c->Feed.PollIntervalMinutes, 2);
  EXPECT_EQ(c->Server.Port, 8080);
  EXPECT_TRUE(c->Server.EnableCompression);
  EXPECT_EQ(c->SEO.SiteName, "Mine");
  EXPECT_EQ(c->Articles.Relay, "wss://long.example");
}

// Both spellings must give the same list. The quoted item " npub1b " loses its spaces because list
// items go through ParseRelayList as well, and the trailing comma of the text form adds no empty
// author.
TEST(ConfigTest, PublishedAuthorsListOrText) {
  struct Case {
    std::string yaml;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"published_authors: []\n", {}},
      {"published_authors:\n  - npub1a\n  - \" npub1b \"\n", {"npub1a", "npub1b"}},
      {"published_authors: \"npub1a, npub1b,\"\n", {"npub1a", "npub1b"}},
  };
  for (const auto& c : cases) {
    auto r = config::ParseConfig("wiki_index: x\n" + c.yaml);
    ASSERT_TRUE(r) << c.yaml << r.error().message();
    EXPECT_EQ(r->PublishedAuthors, c.want) << c.yaml;
  }
}

TEST(ConfigTest, Errors) {
  struct Case {
    std::string yaml;
    std::string prefix;
  };
  // The quoted port is refused for its quotes, not its digits. The mapping and the nested list
  // show that authors must be a text or a flat list of texts.
  const Case cases[] = {
      {"", "wiki_index is required"},
      {"blog_index: x\n", "wiki_index is required"},
      {"wiki_index: ''\n", "wiki_index is required"},
      {"wiki_index: [a\n", "failed to parse config file: "},
      {"wiki_index: x\nserver:\n  port: abc\n", "failed to parse config file: "},
      {"wiki_index: x\nserver:\n  port: 1.5\n", "failed to parse config file: "},
      {"wiki_index: x\nserver:\n  port: \"8080\"\n", "failed to parse config file: "},
      {"wiki_index: x\nserver:\n  enable_compression: maybe\n", "failed to parse config file: "},
      {"wiki_index: [a, b]\n", "failed to parse config file: "},
      {"wiki_index: x\nrelays: wss://a\n", "failed to parse config file: "},
      {"just text\n", "failed to parse config file: "},
      {"wiki_index: x\npublished_authors: {a: b}\n", "failed to parse config file: "},
      {"wiki_index: x\npublished_authors: [[a]]\n", "failed to parse config file: "},
  };
  for (const Case& c : cases) {
    TempFile f(c.yaml);
    auto r = config::LoadConfig(f.path());
    ASSERT_FALSE(r) << c.yaml;
    // A trailing space marks an expectation that is only a prefix, since the rest may be the YAML
    // library's own wording. The others must match in full.
    if (c.prefix.back() == ' ') {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // "starts with".
      EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
      // Some detail has to follow the prefix.
      EXPECT_GT(r.error().message().size(), c.prefix.size());
    } else {
      EXPECT_EQ(r.error().message(), c.prefix) << c.yaml;
    }
  }
  // The directory does not exist, so opening fails. The expected text also fixes the lower-case
  // start of the system's message.
  auto missing = config::LoadConfig("/nonexistent/dir/config.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to read config file: open /nonexistent/dir/config.yaml: no such file or directory");
}

TEST(ConfigTest, RelayListParsing) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,, ", {}},
      {"wss://a, wss://b ,wss://a", {"wss://a", "wss://b", "wss://a"}},
      {" \"wss://a\" ,'wss://b', \"'wss://c'\" ", {"wss://a", "wss://b", "wss://c"}},
      {"\" wss://a\"", {" wss://a"}},
      {"\"\",''", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::ParseRelayList(c.in), c.out) << c.in;
  }
  TempFile f("wiki_index: x\nrelays:\n  profiles: ' , , '\n  contactform: \"wss://c1, 'wss://c2'\"\n");
  auto c = config::LoadConfig(f.path());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->GetProfilesRelays().empty());  // only an empty value is replaced by the default
  EXPECT_EQ(c->GetContactFormRelays(), (std::vector<std::string>{"wss://c1", "wss://c2"}));
}

// Starts from a bare Config without defaults, so each rule fails in turn until its field is set.
// The mode is still empty at the end, and that is accepted.
TEST(ConfigTest, ValidateOrder) {
  config::Config c;
  EXPECT_EQ(c.Validate().error().message(), "wiki_index is required");
  c.WikiIndex = "x";
  EXPECT_EQ(c.Validate().error().message(), "relays.feeds is required");
  c.Relays.Feeds = "wss://a";
  EXPECT_TRUE(c.Validate());
}

TEST(ConfigTest, NumbersOutOfRangeNameTheirKey) {
  struct Case {
    std::string yaml;
    std::string error;  // "" when accepted
  };
  // Covers the values on and just past the limits. The port 4294995721 is 4294967296 + 28425: cut
  // to 32 bits it would look like the valid port 28425, so the check has to see the full 64-bit
  // number. A port of 0 passes because it has become 8080 before the check.
  const Case cases[] = {
      {"", ""},
      {"server:\n  port: 1\n", ""},
      {"server:\n  port: 65535\n", ""},
      {"server:\n  port: 0\n", ""},  // the default
      {"server:\n  port: 65536\n", "server.port must be between 1 and 65535, got 65536"},
      {"server:\n  port: 4294995721\n", "server.port must be between 1 and 65535, got 4294995721"},
      {"server:\n  port: -1\n", "server.port must be between 1 and 65535, got -1"},
      {"conversion:\n  timeout_seconds: 5\n", ""},
      {"conversion:\n  timeout_seconds: -3\n",
       "conversion.timeout_seconds must be a number of seconds between 1 and 316224000, got -3"},
      {"conversion:\n  timeout_seconds: 9223372036854775807\n",
       "conversion.timeout_seconds must be a number of seconds between 1 and 316224000, got 9223372036854775807"},
      {"cache:\n  refresh_interval_minutes: -5\n",
       "cache.refresh_interval_minutes must be a number of minutes between 1 and 5270400, got -5"},
      {"feed:\n  poll_interval_minutes: 5270401\n",
       "feed.poll_interval_minutes must be a number of minutes between 1 and 5270400, got 5270401"},
  };
  for (const Case& c : cases) {
    auto cfg = config::ParseConfig("wiki_index: x\n" + c.yaml);
    // Even the out-of-range cases must load; the error is due only from CheckRanges.
    ASSERT_TRUE(cfg) << c.yaml;
    auto st = cfg->CheckRanges();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.yaml << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.yaml;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

// Booleans get no default after reading, so the initial true must hold when the key is absent and
// a written false must survive. The limit of -1 stays because only zero is replaced.
TEST(ConfigTest, AccessLogAndConnectionLimit) {
  auto d = config::ParseConfig("wiki_index: x\n");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Server.AccessLog);
  EXPECT_EQ(d->Server.MaxConnectionsPerAddress, config::kDefaultMaxConnectionsPerAddress);
  auto c = config::ParseConfig("wiki_index: x\nserver:\n  access_log: false\n  max_connections_per_address: -1\n");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Server.AccessLog);
  EXPECT_EQ(c->Server.MaxConnectionsPerAddress, -1);
}

TEST(ConfigTest, ConversionSettings) {
  struct Case {
    const char* yaml;
    const char* mode;
    int64_t workers;
    // Compared with the full message of Validate.
    const char* validation;  // empty: valid
  } cases[] = {
      {"wiki_index: x\nconversion:\n  mode: process\n  workers: 3\n", "process", 3, ""},
      {"wiki_index: x\nconversion:\n  mode: threads\n", "threads", 0,
       "conversion.mode must be \"workers\" or \"process\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto c = config::ParseConfig(tc.yaml);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->Conversion.Mode, tc.mode);
    // Zero in the table means "not compared", as the default depends on the machine.
    if (tc.workers) EXPECT_EQ(c->Conversion.Workers, tc.workers);
    auto st = c->Validate();
    // The error is asked for only when the check failed; success is turned into an empty string to
    // match the table.
    EXPECT_EQ(st ? std::string() : st.error().message(), tc.validation);
  }
}

TEST(ConfigTest, ExampleFileLoads) {
  // A relative path: the test has to run in the directory that holds this file.
  auto c = config::LoadConfig("config.example.yaml");
  ASSERT_TRUE(c) << c.error().message();
  // Builds the expected values from the wiki index alone, so the example may leave out the
  // settings compared below or repeat their defaults, but not differ from them.
  config::Config defaults;
  defaults.WikiIndex = c->WikiIndex;
  config::ApplyDefaults(defaults);
  EXPECT_EQ(c->Relays.Profiles, defaults.Relays.Profiles);
  EXPECT_EQ(c->Relays.ContactForm, defaults.Relays.ContactForm);
  EXPECT_EQ(c->Server.ScriptCDN, defaults.Server.ScriptCDN);
  EXPECT_EQ(c->Contact.Npub, defaults.Contact.Npub);
  EXPECT_EQ(c->Conversion.TimeoutSeconds, defaults.Conversion.TimeoutSeconds);
  EXPECT_EQ(c->Conversion.Mode, defaults.Conversion.Mode);
  EXPECT_EQ(c->Conversion.CacheMegabytes, defaults.Conversion.CacheMegabytes);
  // Both sides fall back to the feeds relay, so changing relays.feeds in the example fails here
  // too, unless the example sets articles.relay itself.
  EXPECT_EQ(c->Articles.Relay, defaults.Articles.Relay);
  EXPECT_EQ(c->Feed.ViewerBaseURL, defaults.Feed.ViewerBaseURL);
  EXPECT_EQ(c->Server.AccessLog, defaults.Server.AccessLog);
  EXPECT_EQ(c->Server.MaxConnectionsPerAddress, defaults.Server.MaxConnectionsPerAddress);
}

}  // namespace
