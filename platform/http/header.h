// HTTP header fields: case-insensitive names, several values per name, kept in
// the order they were first added.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Go's textproto.CanonicalMIMEHeaderKey: "content-type" -> "Content-Type".
// A name holding characters that are not valid in a field name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

bool EqualFold(std::string_view a, std::string_view b);

class Header {
 public:
  using Field = std::pair<std::string, std::string>;  // canonical name, value

  // The first value of `key`, or "" when absent.
  std::string Get(std::string_view key) const;
  // Every value of `key`, in order.
  std::vector<std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Replaces every value of `key` by `value` (kept at the place of the first one).
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);

  const std::vector<Field>& Fields() const { return fields_; }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace http
