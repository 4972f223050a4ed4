// The process-wide structured logger.
//
//   logger::WithField("relay", url).WithField("error", err).Warn("Failed to connect");
//   logger::Infof("Server started on port %d", port);
//
// Field values are JSON values; an errors::Error field is written as its message.
// Format strings accept printf verbs plus Go's %v (see errors::Sprintf).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/error.h"

namespace logger {

enum class Level { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

using Fields = nlohmann::json;  // a JSON object

bool Enabled(Level level);

class Entry {
 public:
  Entry() : fields_(nlohmann::json::object()) {}
  Entry WithField(const std::string& key, nlohmann::json value) const;
  Entry WithField(const std::string& key, const errors::Error& err) const;
  Entry WithFields(const Fields& fields) const;
  // A time span: an integer count of nanoseconds in the JSON form, a readable
  // span such as 1.5ms in the text form.
  Entry WithDuration(const std::string& key, std::chrono::nanoseconds d) const;

  void Log(Level level, std::string_view msg) const;
  void Trace(std::string_view msg) const { Log(Level::Trace, msg); }
  void Debug(std::string_view msg) const { Log(Level::Debug, msg); }
  void Info(std::string_view msg) const { Log(Level::Info, msg); }
  void Warn(std::string_view msg) const { Log(Level::Warning, msg); }
  void Error(std::string_view msg) const { Log(Level::Error, msg); }
  [[noreturn]] void Fatal(std::string_view msg) const;

  template <class... A> void Debugf(std::string_view f, const A&... a) const { if (Enabled(Level::Debug)) Debug(errors::Sprintf(f, a...)); }
  template <class... A> void Infof(std::string_view f, const A&... a) const { if (Enabled(Level::Info)) Info(errors::Sprintf(f, a...)); }
  template <class... A> void Warnf(std::string_view f, const A&... a) const { if (Enabled(Level::Warning)) Warn(errors::Sprintf(f, a...)); }
  template <class... A> void Errorf(std::string_view f, const A&... a) const { Error(errors::Sprintf(f, a...)); }
  template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) const { Fatal(errors::Sprintf(f, a...)); }

  const Fields& fields() const { return fields_; }

 private:
  Fields fields_;
  std::vector<std::string> durationKeys_;  // fields written as spans in the text form
};

// Sets up the logger: level parsed case-insensitively (panic, fatal, error, warn,
// warning, info, debug, trace); an unknown level logs
// "Invalid log level '%s', defaulting to INFO" and uses info. devMode selects the
// coloured text form, otherwise one JSON object per line.
void Init(std::string_view level, bool devMode);

Level GetLevel();
void SetLevel(Level level);

// Where lines go (standard output by default). Each call receives one whole line,
// newline included, under the logger's lock. For tests.
void SetOutput(std::function<void(std::string_view)> sink);
// Replaces process exit on Fatal (for tests). The hook must not return.
void SetExitFunc(std::function<void(int)> exit_fn);
// Restores the defaults: standard output and process exit.
void ResetOutputAndExit();

// Go's time.Duration text: "350ns", "1.5µs", "1.5ms", "2.000123s", "1m2s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// The lower-case level name used in the JSON form ("warning" for Warning).
std::string_view LevelName(Level level);

inline Entry WithField(const std::string& key, nlohmann::json value) { return Entry().WithField(key, std::move(value)); }
inline Entry WithField(const std::string& key, const errors::Error& err) { return Entry().WithField(key, err); }
inline Entry WithFields(const Fields& fields) { return Entry().WithFields(fields); }
inline Entry WithDuration(const std::string& key, std::chrono::nanoseconds d) { return Entry().WithDuration(key, d); }

inline void Debug(std::string_view msg) { Entry().Debug(msg); }
inline void Info(std::string_view msg) { Entry().Info(msg); }
inline void Warn(std::string_view msg) { Entry().Warn(msg); }
inline void Error(std::string_view msg) { Entry().Error(msg); }
[[noreturn]] inline void Fatal(std::string_view msg) { Entry().Fatal(msg); }

template <class... A> void Debugf(std::string_view f, const A&... a) { Entry().Debugf(f, a...); }
template <class... A> void Infof(std::string_view f, const A&... a) { Entry().Infof(f, a...); }
template <class... A> void Warnf(std::string_view f, const A&... a) { Entry().Warnf(f, a...); }
template <class... A> void Errorf(std::string_view f, const A&... a) { Entry().Errorf(f, a...); }
template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) { Entry().Fatalf(f, a...); }

}  // namespace logger
