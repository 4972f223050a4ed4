// The dynamic value that templates execute against.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace tmpl {

// Trusted content kinds: inserted without escaping where they fit their context.
struct HTML { std::string text; };  // markup, unchanged in HTML text
struct JS { std::string text; };    // script text, unchanged inside <script>
struct URL { std::string text; };   // a URL known to be safe

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;  // string keys in key order
using Func = std::function<errors::Result<Value>(std::span<const Value> args)>;

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, HTML, JS, URL,
                               std::shared_ptr<const List>, std::shared_ptr<const Map>,
                               std::shared_ptr<const Func>>;

  Value() = default;  // the empty value: prints nothing, false in if
  Value(bool b) : v_(b) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  // Any other integer type (size_t, unsigned, long long, ...) is stored as int64_t.
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, int> && !std::same_as<I, int64_t>)
  Value(I v) : v_(static_cast<int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(HTML h) : v_(std::move(h)) {}
  Value(JS j) : v_(std::move(j)) {}
  Value(URL u) : v_(std::move(u)) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}
  Value(Func f) : v_(std::make_shared<const Func>(std::move(f))) {}

  const Storage& storage() const { return v_; }
  bool IsEmpty() const { return std::holds_alternative<std::monostate>(v_); }
  const List* AsList() const;
  const Map* AsMap() const;
  // Field or key lookup; the empty value when absent or when this is not a map.
  const Value& Get(std::string_view key) const;

  // Truth as in {{if}}: false, 0, the empty value, and empty strings, lists and maps are false.
  bool Truth() const;
  // The value as fmt's %v prints it (the empty value prints nothing).
  std::string String() const;
  void AppendTo(std::string& out) const;
  // A short name of the value's type for error messages ("string", "int", "list", ...).
  const char* TypeName() const;

 private:
  Storage v_;
};

// Encodes v as JSON in the manner of Go's encoding/json: map members in key order,
// <, > and & written as \u003c, \u003e and \u0026, U+2028/U+2029 escaped. Functions,
// NaN and infinities cannot be encoded and give an error.
errors::Result<std::string> EncodeJSON(const Value& v);
// The JSON string literal for s, with the same HTML-safe escapes as EncodeJSON.
std::string QuoteJSON(std::string_view s);

}  // namespace tmpl
