#include "internal/generator/jsonenc.h"

#include <cmath>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "platform/template/value.h"

namespace generator {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

errors::Status encode(const tmpl::Value& v, std::string& out, int depth) {
  if (depth > 1000) return errors::Fail("json: value nested too deeply");
  return std::visit(
      [&](const auto& x) -> errors::Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(x)) return errors::Fail(fmt::format("json: unsupported value: {}", x));
          out += fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += JSONQuote(x);
        } else if constexpr (std::is_same_v<T, tmpl::HTML> || std::is_same_v<T, tmpl::JS> ||
                             std::is_same_v<T, tmpl::URL>) {
          out += JSONQuote(x.text);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const tmpl::List>>) {
          out += '[';
          bool first = true;
          for (const auto& item : *x) {
            if (!first) out += ',';
            first = false;
            if (auto st = encode(item, out, depth + 1); !st) return st;
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const tmpl::Map>>) {
          out += '{';
          bool first = true;
          for (const auto& [k, item] : *x) {
            if (!first) out += ',';
            first = false;
            out += JSONQuote(k);
            out += ':';
            if (auto st = encode(item, out, depth + 1); !st) return st;
          }
          out += '}';
        } else {
          return errors::Fail("json: unsupported type: func");
        }
        return errors::Ok();
      },
      v.storage());
}

}  // namespace

std::string JSONQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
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
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += n;
  }
  out += '"';
  return out;
}

errors::Result<std::string> EncodeJSON(const tmpl::Value& v) {
  std::string out;
  if (auto st = encode(v, out, 0); !st) return errors::Fail(st.error());
  return out;
}

}  // namespace generator
