/*
 * Keeps header fields in one flat vector and finds them by linear scan. Set and Add store a new
 * name in canonical form, but lookups compare with EqualFold, so they work for a name in whatever
 * case it is asked for.
 */
#include "platform/http/header.h"

#include <algorithm>

namespace http {

namespace {
bool validHeaderFieldByte(unsigned char c) {
  // token characters of RFC 7230
  if (c >= 0x80 || c <= ' ' || c == 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{':
    case '}':
      return false;
    default:
      return true;
  }
}
// Folds ASCII letters only, independent of the locale; bytes from 0x80 up stay as they are.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string CanonicalHeaderKey(std::string_view key) {
  // One invalid byte leaves the whole name untouched: "bad key" keeps its lower case because of
  // the blank.
  for (unsigned char c : key)
    if (!validHeaderFieldByte(c)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& ch : out) {
    unsigned char c = ch;
    if (upper && c >= 'a' && c <= 'z') ch = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') ch = static_cast<char>(c + 32);
    // A hyphen starts a new word. Letters later in a word are lowered, so "ETag" becomes "Etag".
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  for (const auto& f : fields_)
    if (EqualFold(f.first, key)) return f.second;
  return {};
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& f : fields_)
    if (EqualFold(f.first, key)) out.push_back(f.second);
  return out;
}

bool Header::Has(std::string_view key) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.first, key); });
}

void Header::Set(std::string_view key, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return EqualFold(f.first, key); });
  if (it == fields_.end()) {
    fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
    return;
  }
  // Only the value changes; the field keeps its stored name and its place.
  it->second.assign(value);
  auto first = it - fields_.begin();
  // The scan starts one past the updated field, which would otherwise match the key and be erased
  // too.
  fields_.erase(std::remove_if(fields_.begin() + first + 1, fields_.end(),
                               [&](const Field& f) { return EqualFold(f.first, key); }),
                fields_.end());
}

void Header::Add(std::string_view key, std::string_view value) {
  // No search for an existing name: a repeated name becomes a further field, and Get goes on
  // returning the earliest.
  fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
}

void Header::Del(std::string_view key) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return EqualFold(f.first, key); }),
                fields_.end());
}

}  // namespace http
