/*
 * Converts between clock time and HTTP date text, in UTC both ways. Parsing tries three layouts in
 * turn and takes the first that matches the whole text.
 */
#include "platform/http/date.h"

#include <ctime>
#include <cstring>

namespace http {

std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down, not toward zero: half a second before 1970 becomes 23:59:59 on 31 December 1969.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s) {
  std::string str(s);
  static const char* formats[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* f : formats) {
    // Starts afresh for each layout, since a failed strptime can leave fields filled in.
    std::tm tm{};
    const char* end = strptime(str.c_str(), f, &tm);
    if (!end || *end != '\0') continue;
    // Reads the fields as UTC; mktime would apply the local time zone.
    std::time_t tt = timegm(&tm);
    // Dates beyond what the clock can hold (about 1678 to 2261) saturate, so they
    // still compare as far past or far future.
    using Clock = std::chrono::system_clock;
    // With a nanosecond clock this is 9223372036 seconds; converting a larger count would
    // overflow.
    constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (tt >= kMax) return Clock::time_point::max();
    if (tt <= -kMax) return Clock::time_point::min();
    return Clock::from_time_t(tt);
  }
  return std::nullopt;
}

}  // namespace http
