/*
 * Evaluates the template functions that take ready argument values, such as comparison, indexing,
 * slicing, printing and escaping. CallBuiltin switches on the function, checks the argument count,
 * and either fills the caller's result and returns its address or, when indexing, may return a
 * pointer into an argument. The helpers above it first sort a value into a small Kind, so that the
 * code that follows reads only the variant alternative that is really there. Wrong counts and
 * types come back as errors, while Sprintf writes its complaints into the output text.
 */
#include "platform/template/builtins.h"

#include <cinttypes>
#include <cstdio>

#include "platform/template/escapers.h"
#include "platform/template/format.h"

namespace tmpl::internal {

namespace {

enum class Kind { Invalid, Bool, Int, Float, String, Complex };

// The numbers are positions in the variant that Value stores, so reordering its alternatives means
// changing this switch and stringOf together. The four string-like alternatives (plain, HTML, JS,
// URL) share one Kind and therefore compare and print alike.
Kind kindOf(const Value& v) {
  switch (v.storage().index()) {
    case 0: return Kind::Invalid;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::Float;
    case 4: case 5: case 6: case 7: return Kind::String;
    default: return Kind::Complex;
  }
}

// The view points into v and is valid only while v lives unchanged. A value that is not
// string-like gives an empty view, so callers test for Kind::String first when that difference
// matters.
std::string_view stringOf(const Value& v) {
  const auto& st = v.storage();
  switch (st.index()) {
    case 4: return std::get<std::string>(st);
    case 5: return std::get<HTML>(st).text;
    case 6: return std::get<JS>(st).text;
    case 7: return std::get<URL>(st).text;
    default: return {};
  }
}

// Callers must have established Int or Float: std::get throws for any other alternative.
double numOf(const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v.storage())) return static_cast<double>(*i);
  return std::get<double>(v.storage());
}

errors::Error argCount(const char* name, size_t want, size_t got) {
  return errors::Errorf("wrong number of args for %s: want %d got %d", name, int(want), int(got));
}

errors::Result<bool> equal(const Value& a, const Value& b) {
  Kind ka = kindOf(a), kb = kindOf(b);
  // Complex is tested before Invalid, so comparing a list with nil is an error and not simply
  // false.
  if (ka == Kind::Complex || kb == Kind::Complex) return errors::Fail("non-comparable type");
  if (ka == Kind::Invalid || kb == Kind::Invalid) return ka == kb;
  if (ka != kb) {
    // A mixed Int and Float pair is compared as doubles, so 1 equals 1.0. Other mixed kinds are an
    // error, not an unequal result.
    if ((ka == Kind::Int || ka == Kind::Float) && (kb == Kind::Int || kb == Kind::Float))
      return numOf(a) == numOf(b);
    return errors::Fail("incompatible types for comparison");
  }
  switch (ka) {
    case Kind::Bool: return std::get<bool>(a.storage()) == std::get<bool>(b.storage());
    case Kind::Int: return std::get<int64_t>(a.storage()) == std::get<int64_t>(b.storage());
    case Kind::Float: return numOf(a) == numOf(b);
    default: return stringOf(a) == stringOf(b);
  }
}

// Bool, nil and complex values have no order and fail here, although equal accepts the first two.
// Strings are ordered byte by byte, so "Z" comes before "a".
errors::Result<bool> less(const Value& a, const Value& b) {
  Kind ka = kindOf(a), kb = kindOf(b);
  auto ordered = [](Kind k) { return k == Kind::Int || k == Kind::Float || k == Kind::String; };
  if (!ordered(ka) || !ordered(kb)) return errors::Fail("invalid type for comparison");
  if (ka != kb) {
    if (ka != Kind::String && kb != Kind::String) return numOf(a) < numOf(b);
    return errors::Fail("incompatible types for comparison");
  }
  if (ka == Kind::Int) return std::get<int64_t>(a.storage()) < std::get<int64_t>(b.storage());
  if (ka == Kind::Float) return numOf(a) < numOf(b);
  return stringOf(a) < stringOf(b);
}

// An index equal to cap passes, because a slice bound may sit just past the last element. Callers
// that read an element must reject that one value themselves, as the Index case does. The sign is
// tested first, since a negative number cast to unsigned would become huge.
errors::Result<int64_t> indexArg(const Value& v, size_t cap) {
  const int64_t* i = std::get_if<int64_t>(&v.storage());
  if (!i) return errors::Fail(errors::Sprintf("cannot index slice/array with type %s", v.TypeName()));
  if (*i < 0 || static_cast<uint64_t>(*i) > cap) return errors::Fail(errors::Sprintf("index out of range: %d", (long long)*i));
  return *i;
}

// Writes s as a double-quoted literal, working on bytes below 0x80 one at a time and on longer
// UTF-8 sequences as a unit. Valid non-ASCII text is copied unchanged.
void appendQuoted(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default:
          // Control bytes without a short escape become two hex digits: 0x1b gives c >> 4 = 1 and
          // c & 15 = 11, so \x1b.
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    // A width of 1 marks a byte that does not decode, which is written as hex. A replacement
    // character that is really in the text is three bytes wide and takes the copying branch.
    if (r == kRuneError && w == 1) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  out += '"';
}

// Pads the text written since offset start up to width, so earlier output is left alone. With
// width 5 and "ab" written, n is 3. Left alignment fills with blanks even when zero is set, as
// zeros after a number would change its value.
void pad(std::string& out, size_t start, int width, bool left, bool zero) {
  size_t len = out.size() - start;
  if (width <= 0 || len >= static_cast<size_t>(width)) return;
  size_t n = width - len;
  if (left) out.append(n, ' ');
  else out.insert(start, n, zero ? '0' : ' ');
}

}  // namespace

// A lone plain string is copied directly. HTML, JS and URL values are other alternatives of the
// variant and go through Sprint even when alone.
void EvalArgs(std::span<const Value* const> args, std::string& out) {
  if (args.size() == 1) {
    if (auto* s = std::get_if<std::string>(&args[0]->storage())) {
      out += *s;
      return;
    }
  }
  Sprint(args, false, out);
}

void Sprint(std::span<const Value* const> args, bool ln, std::string& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    bool isStr = kindOf(*args[i]) == Kind::String;
    if (i > 0) {
      bool prevStr = kindOf(*args[i - 1]) == Kind::String;
      // Without ln a blank goes only between two neighbours that are both not strings: 1, 2, "a",
      // 3 gives "1 2a3". With ln every neighbouring pair is separated.
      if (ln || (!isStr && !prevStr)) out += ' ';
    }
    args[i]->AppendTo(out);
  }
  if (ln) out += '\n';
}

// Reads each directive as flags, width, precision and verb, in that order, and takes one argument
// per verb. Problems never stop the output: they appear in the text as "%!" notes. Each verb's
// branch ends with continue, which moves on to the next piece of the format.
void Sprintf(std::string_view f, std::span<const Value* const> args, std::string& out) {
  size_t argi = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    bool left = false, plus = false, space = false, zero = false, sharp = false;
    // Flags may repeat and come in any order. A leading 0 is taken here, so "%05d" sets zero and
    // then reads width 5.
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-') left = true;
      else if (fl == '+') plus = true;
      else if (fl == ' ') space = true;
      else if (fl == '0') zero = true;
      else if (fl == '#') sharp = true;
      else break;
    }
    // -1 means not given, which differs from 0: "%.f" sets prec to 0, while "%f" leaves the choice
    // to the formatter.
    int width = -1, prec = -1;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      width = (width < 0 ? 0 : width) * 10 + (f[i] - '0');
      // Clamping after each digit keeps the next step at 10009 or less, so a long run of digits
      // cannot overflow the int. Precision is held down the same way.
      if (width > 1000) width = 1000;
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        prec = prec * 10 + (f[i] - '0');
        if (prec > 1000) prec = 1000;
        ++i;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      // This leaves the format loop, not the function, so unused arguments are still reported
      // below.
      break;
    }
    char verb = f[i++];
    // "%%" is handled before an argument is taken, so it uses none up.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Value& v = *args[argi++];
    Kind k = kindOf(v);
    size_t start = out.size();
    // Writes the note for a verb that does not suit its argument, in the form "%!d(type=value)",
    // or "%!d(<nil>)" for nil. It takes no padding.
    auto bad = [&] {
      out += "%!";
      out += verb;
      out += '(';
      out += k == Kind::Invalid ? "<nil>" : std::string(v.TypeName()) + "=" + v.String();
      out += ')';
    };
    char spec[32];
    // Rebuilds the directive for snprintf from the parsed flags instead of copying the template's
    // text. At its longest it has one '%', four flags (0 is dropped beside -), four width digits,
    // five precision characters, "ll", the verb and the ending zero: 18 bytes of the 32.
    auto cspec = [&](const char* len, char conv) {
      int n = 0;
      spec[n++] = '%';
      if (left) spec[n++] = '-';
      if (plus) spec[n++] = '+';
      if (space) spec[n++] = ' ';
      if (zero && !left) spec[n++] = '0';
      if (sharp) spec[n++] = '#';
      if (width >= 0) n += std::snprintf(spec + n, sizeof spec - n, "%d", width);
      if (prec >= 0) n += std::snprintf(spec + n, sizeof spec - n, ".%d", prec);
      for (const char* l = len; *l; ++l) spec[n++] = *l;
      spec[n++] = conv;
      spec[n] = 0;
    };
    char buf[1200];
    switch (verb) {
      case 'v': case 's': {
        if (k == Kind::Invalid) {
          // Both %v and %s print nil this way, without a "%!" note, and the width still applies.
          out += "<nil>";
        } else if (verb == 's' && (k == Kind::Int || k == Kind::Float || k == Kind::Bool)) {
          bad();
          continue;
        } else {
          std::string t = v.String();
          // Precision cuts the text before padding: "%5.2s" of "abc" first becomes "ab" and then
          // gets three blanks in front.
          if (prec >= 0 && static_cast<size_t>(prec) < t.size()) t.resize(prec);
          out += t;
        }
        pad(out, start, width, left, false);
        continue;
      }
      case 'q': {
        if (k == Kind::String) appendQuoted(stringOf(v), out);
        else if (k == Kind::Int) {
          std::string s;
          AppendRune(static_cast<char32_t>(std::get<int64_t>(v.storage())), s);
          out += '\'';
          out += s;
          out += '\'';
        } else {
          bad();
          continue;
        }
        pad(out, start, width, left, false);
        continue;
      }
      case 't':
        if (k != Kind::Bool) {
          bad();
          continue;
        }
        out += std::get<bool>(v.storage()) ? "true" : "false";
        pad(out, start, width, left, false);
        continue;
      case 'c':
        if (k != Kind::Int) {
          bad();
          continue;
        }
        AppendRune(static_cast<char32_t>(std::get<int64_t>(v.storage())), out);
        pad(out, start, width, left, false);
        continue;
      case 'd': case 'x': case 'X': case 'o': case 'b':
        if (k == Kind::Int) {
          int64_t n = std::get<int64_t>(v.storage());
          if (verb == 'b') {
            // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude
            // of 2^63 does not fit in a signed value.
            uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
            std::string bits;
            // Bits are added in front, lowest first: 5 gives "1", "01", "101". The do loop runs
            // once even for zero, which therefore prints "0".
            do {
              bits.insert(bits.begin(), static_cast<char>('0' + (u & 1)));
              u >>= 1;
            } while (u);
            if (n < 0) out += '-';
            out += bits;
            pad(out, start, width, left, zero);
            continue;
          }
          if (verb == 'd') {
            cspec("ll", 'd');
            // The cast must agree with the "ll" given to cspec, since snprintf reads the argument
            // by that length.
            std::snprintf(buf, sizeof buf, spec, static_cast<long long>(n));
          } else {
            // Go prints negative hex/octal with a minus sign.
            uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
            bool savedPlus = plus;
            cspec("ll", verb);
            plus = savedPlus;
            std::snprintf(buf, sizeof buf, spec, static_cast<unsigned long long>(u));
            if (n < 0) out += '-';
          }
          out += buf;
          continue;
        }
        if (k == Kind::String && (verb == 'x' || verb == 'X')) {
          const char* hex = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          // Each byte gives two digits, so "hi" prints as 6869. The loop variable is unsigned so
          // that bytes from 0x80 up do not index the digits with a negative number.
          for (unsigned char ch : stringOf(v)) {
            out += hex[ch >> 4];
            out += hex[ch & 15];
          }
          pad(out, start, width, left, false);
          continue;
        }
        bad();
        continue;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
        if (k != Kind::Float && k != Kind::Int) {
          bad();
          continue;
        }
        // Integers are not converted for the floating-point verbs: "%f" with 3 is reported as a
        // mismatch.
        if (k == Kind::Int) {
          bad();
          continue;
        }
        double d = numOf(v);
        // Without a precision the shared float formatter is used, since C's %g would cut the
        // number to six significant digits. The plus sign and padding then have to be added by
        // hand.
        if ((verb == 'g' || verb == 'G') && prec < 0) {
          std::string t;
          AppendFloatG(d, t);
          if (plus && d >= 0) out += '+';
          out += t;
          pad(out, start, width, left, zero);
          continue;
        }
        cspec("", verb);
        std::snprintf(buf, sizeof buf, spec, d);
        out += buf;
        continue;
      }
      default: bad(); continue;
    }
  }
  // Arguments that no verb used are listed at the end, separated by commas, in the form "%!(EXTRA
  // type=value)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += args[k]->TypeName();
      out += '=';
      args[k]->AppendTo(out);
    }
    out += ')';
  }
}

// The returned pointer may lead into an argument's list or map, so both args and result must
// outlive its use.
errors::Result<const Value*> CallBuiltin(Builtin b, std::span<const Value* const> args, Value& result) {
  size_t n = args.size();
  switch (b) {
    case Builtin::Not:
      if (n != 1) return errors::Fail(argCount("not", 1, n));
      result = Value(!args[0]->Truth());
      return &result;
    case Builtin::Len: {
      if (n != 1) return errors::Fail(argCount("len", 1, n));
      const Value& v = *args[0];
      // A string's length is counted in bytes, so "é" in UTF-8 gives 2.
      if (kindOf(v) == Kind::String) result = Value(static_cast<int64_t>(stringOf(v).size()));
      else if (auto* l = v.AsList()) result = Value(static_cast<int64_t>(l->size()));
      else if (auto* m = v.AsMap()) result = Value(static_cast<int64_t>(m->size()));
      else return errors::Fail(errors::Sprintf("len of type %s", v.TypeName()));
      return &result;
    }
    case Builtin::Index: {
      if (n < 1) return errors::Fail(argCount("index", 1, n));
      // Follows the indexes one by one, each applied to what the previous one found. Without
      // indexes the first argument itself is returned.
      const Value* cur = args[0];
      for (size_t i = 1; i < n; ++i) {
        const Value& idx = *args[i];
        // An empty value ends the walk and is returned at once, with the remaining indexes left
        // unchecked.
        if (cur->IsEmpty()) return cur;
        if (auto* l = cur->AsList()) {
          auto k = indexArg(idx, l->size());
          if (!k) return errors::Fail(k.error());
          if (static_cast<size_t>(*k) >= l->size())
            return errors::Fail(errors::Sprintf("index out of range: %d", (long long)*k));
          cur = &(*l)[*k];
        } else if (cur->AsMap()) {
          if (kindOf(idx) != Kind::String)
            return errors::Fail(errors::Sprintf("value has type %s; should be string", idx.TypeName()));
          cur = &cur->Get(stringOf(idx));
        } else if (kindOf(*cur) == Kind::String) {
          std::string_view s = stringOf(*cur);
          auto k = indexArg(idx, s.size());
          if (!k) return errors::Fail(k.error());
          if (static_cast<size_t>(*k) >= s.size())
            return errors::Fail(errors::Sprintf("index out of range: %d", (long long)*k));
          // Indexing a string gives the byte as an integer from 0 to 255, so index 0 of "a" gives
          // 97. This is the one step that needs result, as there is no stored Value to point at.
          result = Value(static_cast<int64_t>(static_cast<unsigned char>(s[*k])));
          cur = &result;
        } else {
          return errors::Fail(errors::Sprintf("can't index item of type %s", cur->TypeName()));
        }
      }
      return cur;
    }
    case Builtin::Slice: {
      if (n < 1) return errors::Fail(argCount("slice", 1, n));
      if (n > 4) return errors::Fail("too many slice indexes: " + std::to_string(n - 1));
      const Value& item = *args[0];
      size_t len;
      bool isStr = kindOf(item) == Kind::String;
      if (isStr) len = stringOf(item).size();
      else if (auto* l = item.AsList()) len = l->size();
      else return errors::Fail(errors::Sprintf("can't slice item of type %s", item.TypeName()));
      if (isStr && n == 4) return errors::Fail("cannot 3-index slice a string");
      // Missing bounds keep these defaults: the start is 0 and the end is the full length. Slicing
      // "hello" with 1 and 3 sets them to 1 and 3 and yields "el".
      size_t idx[3] = {0, len, len};
      for (size_t i = 1; i < n; ++i) {
        auto k = indexArg(*args[i], len);
        if (!k) return errors::Fail(k.error());
        idx[i - 1] = static_cast<size_t>(*k);
      }
      if (n < 4) idx[2] = len;
      // This must come before the cut below: with the start past the end, the unsigned length
      // idx[1] - idx[0] would wrap around.
      if (idx[0] > idx[1]) return errors::Fail(errors::Sprintf("invalid slice index: %d > %d", int(idx[0]), int(idx[1])));
      if (n == 4 && idx[1] > idx[2]) return errors::Fail(errors::Sprintf("invalid slice index: %d > %d", int(idx[1]), int(idx[2])));
      if (isStr) {
        result = Value(std::string(stringOf(item).substr(idx[0], idx[1] - idx[0])));
      } else {
        const List& l = *item.AsList();
        // Builds a new List from the chosen range. The third index is only checked against the
        // others and has no effect on the result.
        result = Value(List(l.begin() + idx[0], l.begin() + idx[1]));
      }
      return &result;
    }
    case Builtin::Eq: {
      if (n < 2) return errors::Fail("missing argument for comparison");
      bool any = false;
      // True if the first argument equals at least one of the others. The loop stops at the first
      // match, so eq 1 1 "a" is true, while eq 1 "a" 1 fails on the string.
      for (size_t i = 1; i < n && !any; ++i) {
        auto r = equal(*args[0], *args[i]);
        if (!r) return errors::Fail(r.error());
        any = *r;
      }
      result = Value(any);
      return &result;
    }
    case Builtin::Ne: case Builtin::Lt: case Builtin::Le: case Builtin::Gt: case Builtin::Ge: {
      static const char* const kNames[] = {"ne", "lt", "le", "gt", "ge"};
      // The names are found by distance from Ne, so the enum must keep Ne, Lt, Le, Gt, Ge next to
      // each other in this order.
      const char* name = kNames[static_cast<int>(b) - static_cast<int>(Builtin::Ne)];
      if (n != 2) return errors::Fail(argCount(name, 2, n));
      const Value& a = *args[0];
      const Value& c = *args[1];
      bool r;
      if (b == Builtin::Ne) {
        auto e = equal(a, c);
        if (!e) return errors::Fail(e.error());
        r = !*e;
      } else {
        auto lt = less(a, c);
        if (!lt) return errors::Fail(lt.error());
        if (b == Builtin::Lt) r = *lt;
        else if (b == Builtin::Ge) r = !*lt;
        else {
          // a > c is asked as c < a, and a <= c as its negation. For 2 and 2, less gives false, so
          // gt is false and le is true.
          auto gt = less(c, a);
          if (!gt) return errors::Fail(gt.error());
          r = b == Builtin::Gt ? *gt : !*gt;
        }
      }
      result = Value(r);
      return &result;
    }
    case Builtin::Print: case Builtin::Println: {
      std::string s;
      Sprint(args, b == Builtin::Println, s);
      result = Value(std::move(s));
      return &result;
    }
    case Builtin::Printf: {
      if (n < 1) return errors::Fail(argCount("printf", 1, n));
      // HTML, JS and URL values also count as strings here and may serve as the format.
      if (kindOf(*args[0]) != Kind::String)
        return errors::Fail(errors::Sprintf("printf format has type %s; should be string", args[0]->TypeName()));
      std::string s;
      Sprintf(stringOf(*args[0]), args.subspan(1), s);
      result = Value(std::move(s));
      return &result;
    }
    case Builtin::Urlquery: case Builtin::Html: case Builtin::Js: {
      std::string s, o;
      // The arguments are joined into one text first and escaped as a whole, so blanks that Sprint
      // puts between them are escaped too.
      EvalArgs(args, s);
      if (b == Builtin::Urlquery) QueryEscape(s, o);
      else if (b == Builtin::Html) HTMLEscapeBuiltin(s, o);
      else JSEscapeBuiltin(s, o);
      result = Value(std::move(o));
      return &result;
    }
    default: return errors::Fail("unsupported built-in");
  }
}

}  // namespace tmpl::internal
