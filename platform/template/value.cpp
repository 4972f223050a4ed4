/*
 * Gives template values their lookups, truth, plain text and JSON forms, with the float and UTF-8
 * routines these need. Several functions switch on the variant's index, from 0 for empty to 10 for
 * func, so a change in the order of alternatives must be carried through all of them. Both float
 * writers reduce the number to digits and a decimal point position, then choose fixed or exponent
 * form by their own limits. Output is appended to the caller's string, which lets nested values
 * build one buffer.
 */
#include "platform/template/value.h"

#include <charconv>
#include <cmath>

#include "platform/template/format.h"

namespace tmpl {

namespace {
// Get returns references to this object, so it needs static lifetime rather than being a local.
const Value kEmpty;
}  // namespace

const List* Value::AsList() const {
  if (auto* p = std::get_if<std::shared_ptr<const List>>(&v_)) return p->get();
  return nullptr;
}

const Map* Value::AsMap() const {
  if (auto* p = std::get_if<std::shared_ptr<const Map>>(&v_)) return p->get();
  return nullptr;
}

// A missing key and a value that is not a map both give the empty value, so lookups can be chained
// without checks. A reference to a found entry is good only while something still holds the map.
const Value& Value::Get(std::string_view key) const {
  const Map* m = AsMap();
  if (!m) return kEmpty;
  auto it = m->find(key);
  return it == m->end() ? kEmpty : it->second;
}

bool Value::Truth() const {
  struct V {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(int64_t i) const { return i != 0; }
    // NaN counts as true, since it compares unequal to 0; negative zero is false.
    bool operator()(double d) const { return d != 0; }
    bool operator()(const std::string& s) const { return !s.empty(); }
    bool operator()(const HTML& s) const { return !s.text.empty(); }
    bool operator()(const JS& s) const { return !s.text.empty(); }
    bool operator()(const URL& s) const { return !s.text.empty(); }
    bool operator()(const std::shared_ptr<const List>& l) const { return l && !l->empty(); }
    bool operator()(const std::shared_ptr<const Map>& m) const { return m && !m->empty(); }
    bool operator()(const std::shared_ptr<const Func>& f) const { return f != nullptr; }
  };
  return std::visit(V{}, v_);
}

const char* Value::TypeName() const {
  // Indexed by the variant's position, so the names must stay in the order of its alternatives.
  static const char* const kNames[] = {"nil",  "bool", "int",  "float", "string", "HTML",
                                       "JS",   "URL",  "list", "map",   "func"};
  return kNames[v_.index()];
}

namespace {
// An empty value prints nothing on its own but must be visible inside a container: a list of 1 and
// an empty value gives [1 <nil>].
void appendNested(const Value& v, std::string& out) {
  if (v.IsEmpty()) {
    out += "<nil>";
    return;
  }
  v.AppendTo(out);
}
}  // namespace

void Value::AppendTo(std::string& out) const {
  switch (v_.index()) {
    case 0: return;
    case 1: out += std::get<bool>(v_) ? "true" : "false"; return;
    case 2: {
      // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot
      // run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(v_));
      out.append(buf, r.ptr);
      return;
    }
    case 3: internal::AppendFloatG(std::get<double>(v_), out); return;
    case 4: out += std::get<std::string>(v_); return;
    case 5: out += std::get<HTML>(v_).text; return;
    case 6: out += std::get<JS>(v_).text; return;
    case 7: out += std::get<URL>(v_).text; return;
    case 8: {
      out += '[';
      bool first = true;
      for (const Value& e : *AsList()) {
        if (!first) out += ' ';
        first = false;
        appendNested(e, out);
      }
      out += ']';
      return;
    }
    case 9: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : *AsMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendNested(e, out);
      }
      out += ']';
      return;
    }
    default: out += "<func>"; return;
  }
}

std::string Value::String() const {
  std::string s;
  AppendTo(s);
  return s;
}

namespace internal {

namespace {
// Shortest round-trip digits of a finite, non-zero |d| and its decimal point position:
// |d| = 0.D1D2...Dn * 10^dp.
void shortestDigits(double d, std::string& digits, int& dp) {
  // With no precision given, to_chars writes the fewest digits that read back as the same number.
  // 1250 becomes 1.25e+03, which yields digits 125 and dp 4, as 0.125 * 10^4.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  int exp = 0;
  // from_chars accepts a minus but not a plus sign, so a plus is stepped over.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  dp = exp + 1;
}

// Digits 125 with dp 4 give 1.25e+03. The exponent is one less than dp because one digit stands
// before the point, and it is padded to at least two digits.
void fmtE(bool neg, const std::string& digits, int dp, std::string& out) {
  if (neg) out += '-';
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  int exp = dp - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// The point falls before, after or within the digits. Digits 25 with dp -1 give 0.025, digits 125
// with dp 4 are padded to 1250, and digits 25 with dp 1 give 2.5.
void fmtF(bool neg, const std::string& digits, int dp, std::string& out) {
  if (neg) out += '-';
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (static_cast<size_t>(dp) >= digits.size()) {
    out += digits;
    out.append(dp - digits.size(), '0');
  } else {
    out.append(digits, 0, dp);
    out += '.';
    out.append(digits, dp);
  }
}

bool nonFinite(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Inf" : "+Inf";
    return true;
  }
  return false;
}
}  // namespace

void AppendFloatG(double d, std::string& out) {
  if (nonFinite(d, out)) return;
  // Zero is handled apart because -0.0 < 0 is false, so the sign test used further down would lose
  // the minus.
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  std::string digits;
  int dp;
  shortestDigits(d, digits, dp);
  int exp = dp - 1;
  // Exponents from -4 to 5 are written in fixed form: 100000 stays as it is, while 1000000 becomes
  // 1e+06 and 0.00001 becomes 1e-05.
  if (exp < -4 || exp >= 6) fmtE(d < 0, digits, dp, out);
  else fmtF(d < 0, digits, dp, out);
}

// Returns false and leaves out untouched for NaN and infinities, which JSON cannot express. Fixed
// form reaches further than in AppendFloatG: 1e20 is written out with all its zeros, and 1e21
// switches to an exponent.
bool AppendFloatJSON(double d, std::string& out) {
  if (std::isnan(d) || std::isinf(d)) return false;
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return true;
  }
  std::string digits;
  int dp;
  shortestDigits(d, digits, dp);
  double a = std::fabs(d);
  if (a < 1e-6 || a >= 1e21) {
    size_t start = out.size();
    fmtE(d < 0, digits, dp, out);
    // e-09 -> e-9
    size_t n = out.size() - start;
    // fmtE pads the exponent to two digits, so 1e-09 loses its zero here while 1e-10 does not
    // match. Positive exponents start at 21 and have no padding to remove.
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
  } else {
    fmtF(d < 0, digits, dp, out);
  }
  return true;
}

void AppendJSONString(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // start marks the first byte not yet copied. Plain bytes only advance i; each escape first
  // copies the run from start to i, then moves start past the input it replaced.
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Escaping <, > and & as well keeps sequences such as a closing script tag out of JSON
      // placed in HTML.
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    // Width 1 marks a bad byte, which is replaced singly. The same code point correctly encoded in
    // the input has a larger width and is copied as it is.
    if (r == kRuneError && w == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // JSON allows these two separators in strings, but older JavaScript treats them as line ends,
    // which would break a string literal.
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.data() + start, i - start);
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += w;
      start = i;
      continue;
    }
    i += w;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

// Returns the code point and the bytes it used. Bad input gives kRuneError with width 1, so a
// caller that steps by the width moves on; only empty input gives width 0.
std::pair<char32_t, int> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return {c0, 1};
  // Yields the six payload bits of a continuation byte, or -1 when the input ends or the byte is
  // of another kind.
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
  };
  // C0 and C1 are left out because they could only encode values below 0x80 in overlong form. C3
  // A9 gives (3 << 6) | 0x29, which is U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | c1), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return {kRuneError, 1};
    char32_t r = ((c0 & 0x0F) << 12) | (c1 << 6) | c2;
    // Refuses overlong forms such as E0 80 80, and surrogates: ED A0 80 would decode to 0xD800.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return {kRuneError, 1};
    char32_t r = ((c0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    // F0 80 80 80 is overlong, and F4 90 80 80 would be 0x110000, just past the last code point.
    if (r < 0x10000 || r > 0x10FFFF) return {kRuneError, 1};
    return {r, 4};
  }
  return {kRuneError, 1};
}

void AppendRune(char32_t r, std::string& out) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // Surrogates have no valid UTF-8 form, so kRuneError is written in their place.
    if (r >= 0xD800 && r <= 0xDFFF) r = kRuneError;
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    AppendRune(kRuneError, out);
  }
}

// depth starts at 0 and grows by one per container, so the limit turns runaway nesting into an
// error before the stack is used up. On failure out keeps what was written so far, and the caller
// has to discard it.
errors::Status AppendJSON(const Value& v, std::string& out, int depth) {
  if (depth > 1000) return errors::Fail("json: value nested too deeply");
  const auto& st = v.storage();
  switch (st.index()) {
    case 0: out += "null"; return errors::Ok();
    case 1: out += std::get<bool>(st) ? "true" : "false"; return errors::Ok();
    case 2: v.AppendTo(out); return errors::Ok();
    case 3: {
      double d = std::get<double>(st);
      if (!AppendFloatJSON(d, out)) {
        std::string t;
        AppendFloatG(d, t);
        return errors::Fail("json: unsupported value: " + t);
      }
      return errors::Ok();
    }
    // The typed texts are encoded like plain strings, so the HTML, JS or URL marking is lost in
    // JSON.
    case 4: AppendJSONString(std::get<std::string>(st), out); return errors::Ok();
    case 5: AppendJSONString(std::get<HTML>(st).text, out); return errors::Ok();
    case 6: AppendJSONString(std::get<JS>(st).text, out); return errors::Ok();
    case 7: AppendJSONString(std::get<URL>(st).text, out); return errors::Ok();
    case 8: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.AsList()) {
        if (!first) out += ',';
        first = false;
        if (auto s = AppendJSON(e, out, depth + 1); !s) return s;
      }
      out += ']';
      return errors::Ok();
    }
    case 9: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.AsMap()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(k, out);
        out += ':';
        if (auto s = AppendJSON(e, out, depth + 1); !s) return s;
      }
      out += '}';
      return errors::Ok();
    }
    default: return errors::Fail("json: unsupported type: func");
  }
}

}  // namespace internal

std::string QuoteJSON(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  internal::AppendJSONString(s, out);
  return out;
}

// The partly filled string is dropped on error, so a caller gets either a complete document or the
// reason.
errors::Result<std::string> EncodeJSON(const Value& v) {
  std::string out;
  if (auto s = internal::AppendJSON(v, out, 0); !s) return errors::Fail(s.error());
  return out;
}

}  // namespace tmpl
