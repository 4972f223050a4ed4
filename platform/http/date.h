// HTTP dates (IMF-fixdate, e.g. "Tue, 15 Nov 1994 08:12:31 GMT").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The instant in UTC as an IMF-fixdate (whole seconds).
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);

// Go's http.ParseTime: IMF-fixdate, RFC 850 or ANSI C asctime form.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s);

}  // namespace http
