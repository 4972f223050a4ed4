// Fuzzes the command-line flag parser with the server's flags plus an integer
// flag. The input is the argument list, one argument per line. Parsing never
// crashes; an error has a message and exit status 2, help exit status 0; after
// a successful parse the arguments left are the tail of the input, and every
// value set parses back to itself when written as -name=value.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/flags.h"
#include "tests/fuzz/support/response_check.h"

namespace {

using fuzzing::Fail;

struct Set {
  flags::FlagSet fs{"server"};
  std::string* config = fs.String("config", "config.yaml", "Path to configuration file");
  bool* dev = fs.Bool("dev", false, "Enable development mode");
  std::string* level = fs.String("log-level", "info", "Log `level` (debug, info, warn, error)");
  int64_t* n = fs.Int("n", 7, "A number");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!in.empty()) {
    auto nl = in.find('\n');
    args.emplace_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }

  Set s;
  flags::ParseResult r = s.fs.Parse(args);
  std::ostringstream err;
  auto code = s.fs.Report(r, err);
  switch (r.outcome) {
    case flags::Outcome::Ok:
      if (code) Fail("exit status for a good parse");
      break;
    case flags::Outcome::Help:
      if (code != 0 || err.str().find("Usage of server:") == std::string::npos) Fail("help");
      return 0;
    case flags::Outcome::Error:
      if (code != 2 || r.message.empty() || err.str().find(r.message) != 0) Fail("error report", r.message);
      return 0;
  }

  const auto& rest = s.fs.Args();
  if (rest.size() > args.size() || !std::equal(rest.begin(), rest.end(), args.end() - rest.size()))
    Fail("arguments left are not the input's tail");

  Set again;
  std::vector<std::string> back = {"-config=" + *s.config, "-log-level=" + *s.level, "-n=" + std::to_string(*s.n),
                                   std::string("-dev=") + (*s.dev ? "true" : "false")};
  if (!again.fs.Parse(back).ok() || *again.config != *s.config || *again.level != *s.level || *again.n != *s.n ||
      *again.dev != *s.dev || !again.fs.Args().empty())
    Fail("values do not parse back");
  return 0;
}
