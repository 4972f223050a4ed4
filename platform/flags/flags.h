// A command-line flag parser with the conventions of Go's flag package.
//
//   flags::FlagSet fs(argv[0]);
//   std::string* config = fs.String("config", "config.yaml", "Path to configuration file");
//   bool* dev = fs.Bool("dev", false, "Enable development mode");
//   auto r = fs.Parse(std::vector<std::string>(argv + 1, argv + argc));
//   if (auto code = fs.Report(r, std::cerr)) return *code;   // help: 0, error: 2
//
// Flags take one or two dashes; a value follows after "=" or, for non-boolean
// flags, as the next argument. Parsing stops at the first non-flag argument or
// after "--". Nothing here exits the process: the caller decides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace flags {

enum class Outcome { Ok, Help, Error };

struct ParseResult {
  Outcome outcome = Outcome::Ok;
  std::string message;  // the one-line error for Outcome::Error
  bool ok() const { return outcome == Outcome::Ok; }
};

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns storage owned by the set, valid for its lifetime, holding the
  // default until Parse sets it.
  std::string* String(const std::string& name, std::string def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t def, const std::string& usage);

  // Parses the arguments that follow the program name.
  ParseResult Parse(const std::vector<std::string>& args);
  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the flag was given on the command line.
  bool IsSet(const std::string& name) const;

  // "Usage of <name>:\n" followed by one entry per flag in name order.
  std::string Usage() const;

  // For a result that is not Ok, writes the error line (if any) and the usage to
  // `err` and returns the exit status (0 for help, 2 for an error); nullopt for Ok.
  std::optional<int> Report(const ParseResult& r, std::ostream& err) const;

 private:
  struct Flag;
  Flag* find(const std::string& name) const;
  Flag& add(const std::string& name, const std::string& usage);

  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
};

}  // namespace flags
