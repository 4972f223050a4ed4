// Number, rune and JSON formatting shared by the value type, the executor and the escapers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.h"
#include "platform/template/value.h"

namespace tmpl::internal {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 sequence; invalid input gives {U+FFFD, 1}, empty input {U+FFFD, 0}.
std::pair<char32_t, int> DecodeRune(std::string_view s);
void AppendRune(char32_t r, std::string& out);

// Go's %v for float64 (strconv 'g', shortest).
void AppendFloatG(double d, std::string& out);
// encoding/json's float form; false for NaN and infinities.
bool AppendFloatJSON(double d, std::string& out);
// A JSON string literal with HTML-safe escapes.
void AppendJSONString(std::string_view s, std::string& out);
errors::Status AppendJSON(const Value& v, std::string& out, int depth);

}  // namespace tmpl::internal
