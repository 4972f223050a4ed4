// The three forms in which pages show a Unix time, in the server's local time zone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace generator {

// "2024-03-05 14:07:09"
std::string FormatLongTime(int64_t unixSeconds);
// "Mar 5, 2024"
std::string FormatShortTime(int64_t unixSeconds);
// The form every page shows a time in: "2024-03-05 14:07 UTC", or with the
// zone's offset, "2024-03-05 14:07 UTC+01:00".
std::string FormatDisplayTime(int64_t unixSeconds);
// RFC 3339 without fractions: "2024-03-05T14:07:09+01:00", or "...Z" at offset zero.
std::string FormatISOTime(int64_t unixSeconds);
// Copies of items whose positive CreatedAt is written into Time (with `format`,
// one of the forms above) and TimeISO; other copies keep the times they had.
template <class T>
std::vector<T> WithTimes(const std::vector<T>& items, std::string (*format)(int64_t)) {
  std::vector<T> out = items;
  for (auto& it : out) {
    if (it.CreatedAt > 0) {
      it.Time = format(it.CreatedAt);
      it.TimeISO = FormatISOTime(it.CreatedAt);
    }
  }
  return out;
}

// The calendar year of the current local time.
int64_t CurrentLocalYear();

}  // namespace generator
