// The dynamic value that templates execute against.
#pragma once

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

 private:
  Storage v_;
};

}  // namespace tmpl
