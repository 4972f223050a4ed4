/*
 * Keeps typed flag definitions in a set and fills them from an argument list. Defining a flag
 * stores its default and hands out a pointer into the entry; Parse later writes through the same
 * storage, so callers read results from the pointers they hold. Flags must be defined before
 * Parse, which rejects unknown names. Usage is built from the definitions alone, and Report turns
 * a parse result into output and an exit status.
 */
#include "platform/flags/flags.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace flags {

enum class Kind { String, Bool, Int };

struct FlagSet::Flag {
  std::string name;
  std::string usage;
  Kind kind = Kind::String;
  // The default as text, kept apart from the value so that Usage still shows it after Parse has
  // changed the value.
  std::string defText;
  bool set = false;
  std::string s;
  bool b = false;
  int64_t i = 0;
};

namespace {

// Go's %q for the characters a default is likely to hold.
std::string Quote(const std::string& v) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up out of the `c < 0x20` test, so UTF-8 text passes
  // through unescaped.
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Matches whole words exactly: "True" is accepted, while "yes" and "tRUE" give nullopt.
std::optional<bool> ParseBool(const std::string& v) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) if (v == t) return true;
  for (const char* f : kFalse) if (v == f) return false;
  return std::nullopt;
}

std::optional<int64_t> ParseInt(const std::string& v) {
  // Accepts decimal, 0x hex, 0o/0 octal and 0b binary with an optional sign, as Go's
  // strconv.ParseInt(v, 0, 64) does (underscores aside).
  std::string_view s = v;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" stays decimal. With more characters a leading zero picks the base: "0x10" is 16,
  // "010" is 8, and "08" fails because 8 is no octal digit.
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') { base = 16; s.remove_prefix(2); }
    else if (p == 'b' || p == 'B') { base = 2; s.remove_prefix(2); }
    else if (p == 'o' || p == 'O') { base = 8; s.remove_prefix(2); }
    else { base = 8; s.remove_prefix(1); }
  }
  // Catches input with no digits left, such as "", "-" or "0x".
  if (s.empty()) return std::nullopt;
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  // Trailing characters, as in "12a", and values beyond 64 bits fail here. So does a second sign,
  // since from_chars takes none for an unsigned type.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // The negative range reaches one further than the positive: a magnitude of 2^63 is allowed,
    // and the unsigned subtraction below turns it into INT64_MIN without signed overflow.
    if (u > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - u);
  }
  if (u > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(u);
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
// Defined here because destroying `flags_` needs the complete Flag type, which the header only
// declares.
FlagSet::~FlagSet() = default;

FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

FlagSet::Flag& FlagSet::add(const std::string& name, const std::string& usage) {
  if (Flag* existing = find(name)) return *existing;  // redefinition keeps one entry
  // Each entry has its own heap allocation, so pointers already handed out stay valid when the
  // vector grows.
  flags_.push_back(std::make_unique<Flag>());
  Flag& f = *flags_.back();
  f.name = name;
  f.usage = usage;
  return f;
}

std::string* FlagSet::String(const std::string& name, std::string def, const std::string& usage) {
  Flag& f = add(name, usage);
  f.kind = Kind::String;
  f.defText = def;
  f.s = std::move(def);
  return &f.s;
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  Flag& f = add(name, usage);
  f.kind = Kind::Bool;
  f.defText = def ? "true" : "false";
  f.b = def;
  return &f.b;
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& usage) {
  Flag& f = add(name, usage);
  f.kind = Kind::Int;
  f.defText = std::to_string(def);
  f.i = def;
  return &f.i;
}

bool FlagSet::IsSet(const std::string& name) const {
  Flag* f = find(name);
  return f != nullptr && f->set;
}

// Stores values as it goes: after an error, flags parsed earlier in the list keep their new
// values, and `rest_` stays empty. Values are not reset to their defaults at the start, so a
// second call builds on the first.
ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  auto fail = [](std::string msg) { return ParseResult{Outcome::Error, std::move(msg)}; };
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is an argument too
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Rejects a third dash ("---config") and a missing name ("-=x").
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::optional<std::string> value;
    // Splits at the first "=", so "-config=a=b" has the value "a=b". "-config=" yields an empty
    // but present value, which the optional tells apart from none.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Tested only after the lookup fails, so a program can define its own "help" or "h" flag.
      if (name == "help" || name == "h") return ParseResult{Outcome::Help, ""};
      return fail("flag provided but not defined: -" + name);
    }
    if (f->kind == Kind::Bool) {
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return fail("invalid boolean value " + Quote(*value) + " for -" + name + ": parse error");
        f->b = *b;
      } else {
        f->b = true;
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        // Takes the next argument even if it begins with a dash; the increment keeps the loop from
        // reading it again as a flag.
        value = args[++i];
      }
      if (f->kind == Kind::String) {
        f->s = *value;
      } else {
        auto n = ParseInt(*value);
        if (!n) return fail("invalid value " + Quote(*value) + " for flag -" + name + ": parse error");
        f->i = *n;
      }
    }
    // Reached only once the value has converted, so a rejected value does not mark the flag as
    // set.
    f->set = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return ParseResult{};
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  // Sorts pointers in a local list, leaving `flags_` in definition order.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + name_ + ":\n";
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // A back-quoted word in the usage names the value, as in Go.
    std::string usage = f->usage;
    std::string typeName = f->kind == Kind::String ? "string" : f->kind == Kind::Int ? "int" : "";
    if (size_t a = usage.find('`'); a != std::string::npos) {
      if (size_t b = usage.find('`', a + 1); b != std::string::npos) {
        // For "count of `items`" the type name becomes "items" and the text loses its quotes:
        // "count of items".
        typeName = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + typeName + usage.substr(b + 1);
      }
    }
    if (!typeName.empty()) line += " " + typeName;
    if (line.size() <= 4) {  // a one-letter flag without a type name keeps its help on the line
      line += "\t";
    } else {
      line += "\n    \t";
    }
    for (char c : usage) {
      if (c == '\n') line += "\n    \t";
      else line += c;
    }
    // A default equal to the type's zero value is left out of the text.
    bool zero = f->kind == Kind::Bool ? f->defText == "false"
                : f->kind == Kind::Int ? f->defText == "0"
                                       : f->defText.empty();
    if (!zero) {
      if (f->kind == Kind::String) line += " (default " + Quote(f->defText) + ")";
      else line += " (default " + f->defText + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::optional<int> FlagSet::Report(const ParseResult& r, std::ostream& err) const {
  switch (r.outcome) {
    case Outcome::Ok:
      return std::nullopt;
    case Outcome::Help:
      err << Usage();
      err.flush();
      return 0;
    case Outcome::Error:
      err << r.message << "\n" << Usage();
      err.flush();
      return 2;
  }
  return 2;
}

}  // namespace flags
