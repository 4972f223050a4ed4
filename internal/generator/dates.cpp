/*
 * Turns Unix seconds into the strings that pages show, in the process's local time zone. Each
 * formatter first calls toLocal, which yields the broken-down time and its offset from UTC, and
 * then prints the fields it needs. CurrentLocalYear takes the same route, starting from the system
 * clock.
 */
#include "internal/generator/dates.h"

#include <ctime>

#include <fmt/format.h>

namespace generator {
namespace {

struct LocalTime {
  std::tm tm{};
  long offsetSeconds = 0;
};

LocalTime toLocal(int64_t unixSeconds) {
  LocalTime lt;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  if (localtime_r(&t, &lt.tm) != nullptr) {
    lt.offsetSeconds = lt.tm.tm_gmtoff;
  } else {
    // localtime_r returns null when the year does not fit in tm_year. The formatters then print
    // 1970-01-01 00:00:00 at offset zero instead of a half-filled struct.
    lt.tm = std::tm{};
    lt.tm.tm_year = 70;
    lt.tm.tm_mday = 1;
  }
  return lt;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Years are printed with at least four digits, as Go does for years 0-9999.
std::string year(const std::tm& tm) { return fmt::format("{:04d}", static_cast<long long>(tm.tm_year) + 1900); }

}  // namespace

std::string FormatLongTime(int64_t unixSeconds) {
  LocalTime lt = toLocal(unixSeconds);
  return fmt::format("{}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", year(lt.tm), lt.tm.tm_mon + 1, lt.tm.tm_mday,
                     lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
}

std::string FormatShortTime(int64_t unixSeconds) {
  LocalTime lt = toLocal(unixSeconds);
  int mon = lt.tm.tm_mon;
  // Keeps the index inside kMonths, whose last entry is at 11.
  if (mon < 0 || mon > 11) mon = 0;
  return fmt::format("{} {}, {}", kMonths[mon], lt.tm.tm_mday, year(lt.tm));
}

std::string FormatISOTime(int64_t unixSeconds) {
  LocalTime lt = toLocal(unixSeconds);
  std::string out = fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year(lt.tm), lt.tm.tm_mon + 1,
                                lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
  long off = lt.offsetSeconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is saved first so that the division and remainder work on a positive number: -18000
  // becomes 300 minutes and prints as "-05:00".
  if (off < 0) off = -off;
  long minutes = off / 60;
  return out + fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

std::string FormatDisplayTime(int64_t unixSeconds) {
  LocalTime lt = toLocal(unixSeconds);
  std::string out = fmt::format("{}-{:02d}-{:02d} {:02d}:{:02d} UTC", year(lt.tm), lt.tm.tm_mon + 1, lt.tm.tm_mday,
                                lt.tm.tm_hour, lt.tm.tm_min);
  long off = lt.offsetSeconds;
  // At offset zero nothing follows "UTC"; otherwise the offset is joined on without a space, so
  // 19800 seconds gives "UTC+05:30".
  if (off == 0) return out;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  long minutes = off / 60;
  return out + fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

int64_t CurrentLocalYear() {
  LocalTime lt = toLocal(static_cast<int64_t>(std::time(nullptr)));
  return static_cast<int64_t>(lt.tm.tm_year) + 1900;
}

}  // namespace generator
