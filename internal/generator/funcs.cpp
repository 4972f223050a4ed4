/*
 * Implements the functions that templates call and the text helpers beneath them. buildFuncs wraps
 * each one in a lambda that checks the argument count, unpacks the arguments with stringArg or
 * intArg, and passes a failure back as an error that names the function. The text work is in
 * Truncate, ShortenPubkey and Icon, which C++ code can also call directly. Both shortening
 * functions cut through the boundary helpers, so valid UTF-8 stays valid.
 */
#include "internal/generator/funcs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <variant>

#include "internal/generator/dates.h"
#include "internal/generator/jsonenc.h"
#include "internal/nostr/naddr.h"

namespace generator {
namespace {

using tmpl::Value;
using Args = std::span<const Value>;

// Gives the type name used in argument errors, mostly in Go's spelling, so an int64_t reads "int".
// The last branch catches whatever is not listed, so a new alternative in Value needs its own
// branch here or it is reported as "func".
const char* kindName(const Value& v) {
  return std::visit(
      [](const auto& x) -> const char* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "nil";
        else if constexpr (std::is_same_v<T, bool>) return "bool";
        else if constexpr (std::is_same_v<T, int64_t>) return "int";
        else if constexpr (std::is_same_v<T, double>) return "float64";
        else if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, tmpl::HTML>) return "template.HTML";
        else if constexpr (std::is_same_v<T, tmpl::JS>) return "template.JS";
        else if constexpr (std::is_same_v<T, tmpl::URL>) return "template.URL";
        else if constexpr (std::is_same_v<T, std::shared_ptr<const tmpl::List>>) return "list";
        else if constexpr (std::is_same_v<T, std::shared_ptr<const tmpl::Map>>) return "map";
        else return "func";
      },
      v.storage());
}

errors::Status wantArgs(std::string_view fn, Args args, size_t n) {
  if (args.size() != n) {
    return errors::Fail(errors::Sprintf("wrong number of args for %s: want %d got %d", std::string(fn),
                                        static_cast<int>(n), static_cast<int>(args.size())));
  }
  return errors::Ok();
}

// Accepts plain strings and the three typed texts, and returns a copy of the text alone. The type
// is lost on the way: truncating a tmpl::HTML yields an ordinary string value.
errors::Result<std::string> stringArg(std::string_view fn, const Value& v) {
  const auto& s = v.storage();
  if (auto p = std::get_if<std::string>(&s)) return *p;
  if (auto p = std::get_if<tmpl::HTML>(&s)) return p->text;
  if (auto p = std::get_if<tmpl::JS>(&s)) return p->text;
  if (auto p = std::get_if<tmpl::URL>(&s)) return p->text;
  return errors::Fail(
      errors::Sprintf("%s: expected string argument; found %s", std::string(fn), kindName(v)));
}

// There is no conversion: a double or a numeric string such as "3" is an error.
errors::Result<int64_t> intArg(std::string_view fn, const Value& v) {
  const auto& s = v.storage();
  if (auto p = std::get_if<int64_t>(&s)) return *p;
  return errors::Fail(errors::Sprintf("%s: expected integer argument; found %s", std::string(fn), kindName(v)));
}

std::map<std::string, tmpl::Func> buildFuncs() {
  std::map<std::string, tmpl::Func> f;
  f["year"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("year", args, 0); !st) return errors::Fail(st.error());
    return Value(CurrentLocalYear());
  };
  f["json"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("json", args, 1); !st) return errors::Fail(st.error());
    auto out = generator::EncodeJSON(args[0]);
    if (!out) return errors::Fail(out.error());
    return Value(std::move(*out));
  };
  f["hasPrefix"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("hasPrefix", args, 2); !st) return errors::Fail(st.error());
    auto s = stringArg("hasPrefix", args[0]);
    if (!s) return errors::Fail(s.error());
    auto prefix = stringArg("hasPrefix", args[1]);
    if (!prefix) return errors::Fail(prefix.error());
    return Value(s->starts_with(*prefix));
  };
  f["shortenPubkey"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("shortenPubkey", args, 1); !st) return errors::Fail(st.error());
    auto s = stringArg("shortenPubkey", args[0]);
    if (!s) return errors::Fail(s.error());
    return Value(ShortenPubkey(*s));
  };
  f["pubkeyToNpub"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("pubkeyToNpub", args, 1); !st) return errors::Fail(st.error());
    auto s = stringArg("pubkeyToNpub", args[0]);
    if (!s) return errors::Fail(s.error());
    auto npub = nostr::PubkeyToNpub(*s);
    // Text that cannot be converted is shown as it came, so a bad key does not fail the page.
    if (!npub) return Value(*s);
    return Value(std::move(*npub));
  };
  f["truncate"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("truncate", args, 2); !st) return errors::Fail(st.error());
    auto s = stringArg("truncate", args[0]);
    if (!s) return errors::Fail(s.error());
    auto n = intArg("truncate", args[1]);
    if (!n) return errors::Fail(n.error());
    auto out = Truncate(*s, *n);
    if (!out) return errors::Fail(out.error());
    return Value(std::move(*out));
  };
  f["icon"] = [](Args args) -> errors::Result<Value> {
    if (auto st = wantArgs("icon", args, 1); !st) return errors::Fail(st.error());
    auto s = stringArg("icon", args[0]);
    if (!s) return errors::Fail(s.error());
    return Value(Icon(*s));
  };
  f["dict"] = [](Args args) -> errors::Result<Value> {
    if (args.size() % 2 != 0) return errors::Fail("dict requires an even number of arguments");
    tmpl::Map m;
    for (size_t i = 0; i < args.size(); i += 2) {
      // Only a plain std::string serves as a key; HTML, JS and URL values are refused, unlike in
      // stringArg.
      const auto* key = std::get_if<std::string>(&args[i].storage());
      if (key == nullptr) return errors::Fail("dict keys must be strings");
      // A repeated key keeps its last value: dict "k" 1 "k" 2 holds only 2.
      m.insert_or_assign(*key, args[i + 1]);
    }
    return Value(std::move(m));
  };
  return f;
}

// UTF-8 continuation bytes have the bits 10xxxxxx: 0xA9 masks to 0x80 and matches, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of s of at most n bytes that does not end inside a character. A
// UTF-8 sequence has at most three continuation bytes; longer runs are no characters and
// are cut where they are.
size_t prefixOnBoundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  size_t k = n;
  // s[k] is the first byte left out, so the cut is good once that byte starts a character. For
  // "h\xC3\xA9llo" and n = 2, s[2] is a continuation byte, k steps back to 1 and only "h" is kept.
  // The early return above keeps s[k] in range.
  for (int i = 0; i < 3 && k > 0 && isContinuation(s[k]); ++i) --k;
  return isContinuation(s[k]) ? n : k;
}

// The start of the longest suffix of s of at most n bytes that begins on a character.
size_t suffixOnBoundary(std::string_view s, size_t n) {
  if (n >= s.size()) return 0;
  size_t k = s.size() - n;
  size_t start = k;
  // Moves forward, so the suffix shrinks and never exceeds n bytes. With six three-byte characters
  // (18 bytes) and n = 4, k starts at 14, the last byte of the fifth character, and stops at 15,
  // leaving one whole character.
  for (int i = 0; i < 3 && k < s.size() && isContinuation(s[k]); ++i) ++k;
  return k < s.size() && isContinuation(s[k]) ? start : k;
}

// Covers the six ASCII whitespace characters whatever the locale; bytes of multi-byte characters
// do not match.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const std::map<std::string, tmpl::Func>& TemplateFuncs() {
  // Built on the first call and constant afterwards. C++ makes this initialisation happen once
  // even when several threads arrive together.
  static const std::map<std::string, tmpl::Func> funcs = buildFuncs();
  return funcs;
}

errors::Result<std::string> Truncate(std::string_view s, int64_t maxLen) {
  // Must come before the cast below, which would turn a negative length into a huge one and return
  // s whole.
  if (maxLen < 0) {
    return errors::Fail(errors::Sprintf("truncate: negative length %d", static_cast<long long>(maxLen)));
  }
  if (s.size() <= static_cast<uint64_t>(maxLen)) return std::string(s);
  return std::string(s.substr(0, prefixOnBoundary(s, static_cast<size_t>(maxLen)))) + "...";
}

std::string ShortenPubkey(std::string_view pubkey) {
  auto npub = nostr::PubkeyToNpub(pubkey);
  // text may point into npub, so npub has to outlive each use of it.
  std::string_view text = npub ? std::string_view(*npub) : pubkey;
  // Twelve is 8 + 4: anything longer has a head and a tail that cannot overlap.
  if (text.size() <= 12) return std::string(text);
  return std::string(text.substr(0, prefixOnBoundary(text, 8))) + "..." +
         std::string(text.substr(suffixOnBoundary(text, 4)));
}

std::string CleanIconText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  // Trimming comes first so that the declaration is found at the very start. Everything before the
  // first "<svg" is then dropped, comments included. Text without a declaration, or without an
  // "<svg", is only trimmed.
  if (t.size() >= 5 && t.starts_with("<?xml")) {
    size_t pos = t.find("<svg");
    if (pos != std::string_view::npos && pos > 0) t = t.substr(pos);
  }
  return std::string(t);
}

tmpl::HTML Icon(std::string_view name) {
  std::filesystem::path p =
      (std::filesystem::path("static") / "icons" / (std::string(name) + ".svg")).lexically_normal();
  std::ifstream in(p, std::ios::binary);
  if (!in) return tmpl::HTML{};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return tmpl::HTML{};
  return tmpl::HTML{CleanIconText(buf.str())};
}

}  // namespace generator
