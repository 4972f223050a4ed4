/*
 * Turns a level, a message and a set of JSON fields into one line and writes it whole. Entry's
 * With methods add to a copy, so an entry can be kept and extended without changing the first one.
 * Log drops levels above gLevel, then takes the mutex in State, reads the clock, formats as JSON
 * or coloured text, and hands the line to the sink or to standard output. Fatal logs the same way
 * and then ends the process. Until Init runs, the defaults are info level and JSON.
 */
#include "internal/logger/logger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace logger {
namespace {

// Everything but the level lives here, guarded by mu. An empty sink means standard output, and an
// empty exitFn means a real process exit.
struct State {
  std::mutex mu;
  bool devMode = false;
  std::function<void(std::string_view)> sink;
  std::function<void(int)> exitFn;
};

// Kept outside State as an atomic so that Enabled can reject a line without taking the mutex.
std::atomic<int> gLevel{static_cast<int>(Level::Info)};

State& state() {
  static State* s = new State();  // never destroyed: background tasks may log during exit
  return *s;
}

void WriteStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// _Exit runs no atexit handlers or static destructors, so other threads never see globals torn
// down; it need not flush stdio either, hence the explicit flushes.
[[noreturn]] void ExitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

int LevelColor(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace: return 37;
    case Level::Warning: return 33;
    case Level::Error:
    case Level::Fatal:
    case Level::Panic: return 31;
    default: return 36;
  }
}

// Local time as RFC 3339, with milliseconds or to the second; "Z" for a zero offset.
std::string FormatTime(std::chrono::system_clock::time_point t, bool millis) {
  auto since = t.time_since_epoch();
  // floor rounds down even before 1970, which keeps ms within 0 to 999: one millisecond before the
  // epoch gives second -1 and ms 999, where truncation would give -1.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (millis) out += fmt::format(".{:03d}", ms);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that division and remainder work on a positive number: -12600
    // seconds gives '-', 3 and 30, written "-03:30".
    off = off < 0 ? -off : off;
    out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

// Renames fields that would hide the entry's own members, as "fields.<key>".
nlohmann::json WithoutClashes(const Fields& fields, std::vector<std::string>& durations) {
  // Works on a copy; a value that is not an object counts as having no fields.
  nlohmann::json data = fields.is_object() ? fields : nlohmann::json::object();
  for (const char* key : {"time", "msg", "level"}) {
    auto it = data.find(key);
    if (it == data.end()) continue;
    std::string renamed = std::string("fields.") + key;
    data[renamed] = *it;
    data.erase(key);
    // The duration list must follow the rename, or a span stored under "time" would print as a
    // bare integer in the text form.
    for (auto& d : durations) {
      if (d == key) d = renamed;
    }
  }
  return data;
}

// Go's encoding/json escapes these so the output is safe inside HTML.
std::string EscapeHTML(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
             (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // U+2028 and U+2029 are three bytes in UTF-8 (e2 80 a8 and e2 80 a9); the loop's own step
      // passes the first, this one the other two.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatJSON(Level level, std::string_view msg, const Fields& fields,
                       std::chrono::system_clock::time_point now) {
  // Only there to satisfy WithoutClashes: in JSON a duration stays an integer, so no key needs
  // tracking.
  std::vector<std::string> durations;
  nlohmann::json data = WithoutClashes(fields, durations);
  // Set after the renaming, so these three assignments cannot overwrite a caller's field of the
  // same name.
  data["level"] = std::string(LevelName(level));
  data["msg"] = std::string(msg);
  data["time"] = FormatTime(now, true);
  // Keys come out sorted, as nlohmann::json keeps objects in a sorted map. The replace handler
  // swaps invalid UTF-8 for U+FFFD; the default handler would throw from inside a log call.
  std::string line = EscapeHTML(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  line += '\n';
  return line;
}

// An empty value needs no quotes by this test, so it prints as nothing after the '='. In the
// default C locale bytes above 0x7f are not alphanumeric, so non-ASCII text is quoted.
bool NeedsQuoting(std::string_view s) {
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+')) {
      return true;
    }
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Remaining control bytes become hex, so a value cannot break the line or send terminal
        // codes: escape prints as \x1b. Bytes of 0x80 and up pass unchanged, keeping UTF-8 intact.
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string TextValue(const nlohmann::json& v) {
  std::string s;
  if (v.is_string()) s = v.get<std::string>();
  else if (v.is_null()) s = "<nil>";
  else s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return NeedsQuoting(s) ? Quote(s) : s;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx): "µs" is three bytes
// but counts as 2.
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string FormatText(Level level, std::string_view msg, const Fields& fields,
                       const std::vector<std::string>& durationKeys,
                       std::chrono::system_clock::time_point now) {
  // A copy, because WithoutClashes may rename entries in it.
  std::vector<std::string> durations = durationKeys;
  nlohmann::json data = WithoutClashes(fields, durations);
  // Drops one trailing newline, since the line gets its own at the end.
  if (msg.ends_with('\n')) msg.remove_suffix(1);
  std::string name(LevelName(level));
  std::string upper;
  // Four letters give each level the same width: "warning" becomes WARN, "debug" becomes DEBU.
  for (char c : name.substr(0, 4)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int color = LevelColor(level);
  std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{}] ", color, upper, FormatTime(now, false));
  line += msg;
  // Pads short messages to 44 characters so the fields line up; "Hello" gets 39 spaces, and a
  // message of 44 or more gets none.
  for (size_t n = CodePoints(msg); n < 44; ++n) line += ' ';
  for (auto it = data.begin(); it != data.end(); ++it) {  // keys in sorted order
    line += fmt::format(" \x1b[{}m{}\x1b[0m=", color, it.key());
    bool isDuration = std::find(durations.begin(), durations.end(), it.key()) != durations.end();
    // The type check guards the get below: a key listed as a duration whose value is not an
    // integer falls through to TextValue.
    if (isDuration && it->is_number_integer()) {
      std::string span = FormatDuration(std::chrono::nanoseconds(it->get<int64_t>()));
      line += NeedsQuoting(span) ? Quote(span) : span;
    } else {
      line += TextValue(*it);
    }
  }
  line += '\n';
  return line;
}

std::optional<Level> ParseLevel(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "panic") return Level::Panic;
  if (lower == "fatal") return Level::Fatal;
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warning;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  // Reached only by a number cast to Level that matches no enumerator.
  return "unknown";
}

// Picks the largest unit that fits and then drops trailing zeros: 1500 ns is 1 and 500
// thousandths, so "1.5µs". From one second up, minutes appear once hours do, so an exact hour
// reads "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose positive value does
  // not fit in int64_t.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Whole part and a fraction of `digits` decimals with trailing zeros dropped.
  auto frac = [](uint64_t v, int digits) {
    uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string out = std::to_string(v / scale);
    uint64_t f = v % scale;
    if (f != 0) {
      // Zero-padding to the full width keeps the leading zeros of the fraction: 123000 of 9 digits
      // is "000123000", trimmed to "000123". As f is not 0, a digit always remains.
      std::string fs = fmt::format("{:0{}d}", f, digits);
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      out += "." + fs;
    }
    return out;
  };
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = frac(u, 3) + "\xc2\xb5s";
  } else if (u < 1000000000) {
    out = frac(u, 6) + "ms";
  } else {
    uint64_t totalSecs = u / 1000000000;
    uint64_t sub = u % 1000000000;
    uint64_t h = totalSecs / 3600, m = (totalSecs / 60) % 60, s = totalSecs % 60;
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    // Seconds and the remainder are joined back into nanoseconds, so 2 s and 123000 ns go in as
    // 2000123000 and come out as "2.000123s".
    out += frac(s * 1000000000 + sub, 9) + "s";
  }
  return neg ? "-" + out : out;
}

Entry Entry::WithField(const std::string& key, nlohmann::json value) const {
  Entry e = *this;
  e.fields_[key] = std::move(value);
  // The key may have held a duration before; a plain value that replaces it must not be printed as
  // a span.
  std::erase(e.durationKeys_, key);
  return e;
}

Entry Entry::WithField(const std::string& key, const errors::Error& err) const {
  return WithField(key, nlohmann::json(err.message()));
}

Entry Entry::WithFields(const Fields& fields) const {
  Entry e = *this;
  // Anything but a JSON object is ignored, and the copy is returned unchanged.
  if (!fields.is_object()) return e;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    e.fields_[it.key()] = *it;
    std::erase(e.durationKeys_, it.key());
  }
  return e;
}

Entry Entry::WithDuration(const std::string& key, std::chrono::nanoseconds d) const {
  Entry e = WithField(key, nlohmann::json(static_cast<int64_t>(d.count())));
  // Must follow WithField, which removes the key from the list; the key is then listed exactly
  // once.
  e.durationKeys_.push_back(key);
  return e;
}

void Entry::Log(Level level, std::string_view msg) const {
  if (!Enabled(level)) return;
  State& s = state();
  // Held through formatting and writing, so lines never interleave and the clock is read in
  // writing order. The mutex is not recursive: a sink that logs would lock it twice on one thread.
  std::lock_guard<std::mutex> lock(s.mu);
  auto now = std::chrono::system_clock::now();
  std::string line = s.devMode ? FormatText(level, msg, fields_, durationKeys_, now)
                               : FormatJSON(level, msg, fields_, now);
  if (s.sink) s.sink(line);
  else WriteStdout(line);
}

// Exits even when the level is panic and the line itself is filtered out.
void Entry::Fatal(std::string_view msg) const {
  Log(Level::Fatal, msg);
  std::function<void(int)> exitFn;
  {
    std::lock_guard<std::mutex> lock(state().mu);
    // Copied out so the hook runs without the lock and may itself log or call the setters.
    exitFn = state().exitFn;
  }
  if (exitFn) exitFn(1);
  // Also reached if a hook returns, which keeps the [[noreturn]] promise.
  ExitProcess(1);
}

void Init(std::string_view level, bool devMode) {
  {
    // The form is set first so that a warning about the level already uses it. The lock ends with
    // this block because Warnf takes it again.
    std::lock_guard<std::mutex> lock(state().mu);
    state().devMode = devMode;
  }
  // An earlier call may have left the level at error or lower, which would swallow the warning
  // below.
  SetLevel(Level::Info);
  auto parsed = ParseLevel(level);
  if (!parsed) {
    Warnf("Invalid log level '%s', defaulting to INFO", std::string(level));
    parsed = Level::Info;
  }
  SetLevel(*parsed);
}

// Lower numbers are more severe: at Warning (3), Error (2) passes and Info (4) does not. Relaxed
// order is enough, as no other data is published through the level.
bool Enabled(Level level) { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }
Level GetLevel() { return static_cast<Level>(gLevel.load(std::memory_order_relaxed)); }
void SetLevel(Level level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

void SetOutput(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().sink = std::move(sink);
}

void SetExitFunc(std::function<void(int)> exit_fn) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().exitFn = std::move(exit_fn);
}

void ResetOutputAndExit() {
  std::lock_guard<std::mutex> lock(state().mu);
  state().sink = nullptr;
  state().exitFn = nullptr;
}

}  // namespace logger
