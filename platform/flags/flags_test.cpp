/*
 * Checks the parser through a small server-like flag set and compares results, error lines and
 * usage text exactly. The table tests build a new set for each case, since values and set marks
 * persist between Parse calls. Accepted forms are checked through the flag pointers and the
 * leftover arguments, rejected ones through the outcome, the message and what Report writes.
 */
#include "platform/flags/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

struct ServerFlags {
  // Must stay the first member: members are initialised in declaration order, and the pointers
  // below come from calls on it.
  flags::FlagSet fs{"./server"};
  std::string* config = fs.String("config", "config.yaml", "Path to configuration file");
  bool* dev = fs.Bool("dev", false, "Enable development mode");
  std::string* level = fs.String("log-level", "info", "Log level (debug, info, warn, error)");
};

// The "dev" entry shows neither a type name nor a default, because booleans have no type name and
// false is the zero value.
const char* const kUsage =
    "Usage of ./server:\n"
    "  -config string\n"
    "    \tPath to configuration file (default \"config.yaml\")\n"
    "  -dev\n"
    "    \tEnable development mode\n"
    "  -log-level string\n"
    "    \tLog level (debug, info, warn, error) (default \"info\")\n";

TEST(FlagsTest, UsageListsFlagsInNameOrderWithDefaults) {
  ServerFlags f;
  EXPECT_EQ(f.fs.Usage(), kUsage);
}

TEST(FlagsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config, level;
    bool dev;
    std::vector<std::string> rest;
  };
  // Columns are the arguments, then the expected config, level, dev and leftovers. In the row with
  // "-dev=0" and "-dev=True" the last one wins, and a lone "-" ends the flags but stays among the
  // leftovers, unlike "--".
  const Case cases[] = {
      {{}, "config.yaml", "info", false, {}},
      {{"-config", "a.yaml"}, "a.yaml", "info", false, {}},
      {{"--config=b.yaml"}, "b.yaml", "info", false, {}},
      {{"-config="}, "", "info", false, {}},
      {{"-log-level", "WARN", "-dev"}, "config.yaml", "WARN", true, {}},
      {{"--dev=false"}, "config.yaml", "info", false, {}},
      {{"-dev=T"}, "config.yaml", "info", true, {}},
      {{"-dev=0", "-dev=True"}, "config.yaml", "info", true, {}},
      {{"-config", "-dev"}, "-dev", "info", false, {}},  // the value is taken as is
      {{"-dev", "serve", "-config", "x"}, "config.yaml", "info", true, {"serve", "-config", "x"}},
      {{"--", "-config", "x"}, "config.yaml", "info", false, {"-config", "x"}},
      {{"-", "-dev"}, "config.yaml", "info", false, {"-", "-dev"}},
      {{"-dev", "true"}, "config.yaml", "info", true, {"true"}},  // booleans never take the next argument
  };
  for (const Case& c : cases) {
    ServerFlags f;
    auto r = f.fs.Parse(c.args);
    // Adds the arguments to any failure below, so the failing row can be told apart.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(*f.config, c.config);
    EXPECT_EQ(*f.level, c.level);
    EXPECT_EQ(*f.dev, c.dev);
    EXPECT_EQ(f.fs.Args(), c.rest);
  }
}

TEST(FlagsTest, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    flags::Outcome outcome;
    std::string message;
    int exit;
  };
  // The "-help=1" row gives help because the value is cut off before the name is looked up.
  // Messages show one dash however many were typed, except for bad syntax, which repeats the
  // argument as given.
  const Case cases[] = {
      {{"-h"}, flags::Outcome::Help, "", 0},
      {{"--help"}, flags::Outcome::Help, "", 0},
      {{"-dev", "-help=1"}, flags::Outcome::Help, "", 0},
      {{"-port", "80"}, flags::Outcome::Error, "flag provided but not defined: -port", 2},
      {{"--verbose=1"}, flags::Outcome::Error, "flag provided but not defined: -verbose", 2},
      {{"-dev=yes"}, flags::Outcome::Error, "invalid boolean value \"yes\" for -dev: parse error", 2},
      {{"-config"}, flags::Outcome::Error, "flag needs an argument: -config", 2},
      {{"---config"}, flags::Outcome::Error, "bad flag syntax: ---config", 2},
      {{"-=x"}, flags::Outcome::Error, "bad flag syntax: -=x", 2},
  };
  for (const Case& c : cases) {
    ServerFlags f;
    auto r = f.fs.Parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    std::ostringstream err;
    auto code = f.fs.Report(r, err);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.exit);
    // Help carries no message, so only the usage is written; an error puts its line first.
    std::string expected = c.message.empty() ? std::string(kUsage) : c.message + "\n" + kUsage;
    EXPECT_EQ(err.str(), expected);
  }
}

TEST(FlagsTest, OkReportsNothing) {
  ServerFlags f;
  std::ostringstream err;
  auto r = f.fs.Parse({"-dev"});
  EXPECT_FALSE(f.fs.Report(r, err).has_value());
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(f.fs.IsSet("dev"));
  EXPECT_FALSE(f.fs.IsSet("config"));
}

TEST(FlagsTest, IntFlagsAndShortNames) {
  flags::FlagSet fs("prog");
  int64_t* n = fs.Int("n", 0, "count of `items`");
  int64_t* port = fs.Int("port", 8080, "port");
  // "n" has a default of 0 and so shows none, while "port" shows 8080; the back-quoted word
  // replaces "int" as the type name.
  EXPECT_EQ(fs.Usage(),
            "Usage of prog:\n"
            "  -n items\n    \tcount of items\n"
            "  -port int\n    \tport (default 8080)\n");
  ASSERT_TRUE(fs.Parse({"-n", "0x10", "--port=-1"}).ok());
  // "0x10" is read as hexadecimal: 16.
  EXPECT_EQ(*n, 16);
  EXPECT_EQ(*port, -1);
  auto r = fs.Parse({"-n=abc"});
  EXPECT_EQ(r.message, "invalid value \"abc\" for flag -n: parse error");
}

}  // namespace
