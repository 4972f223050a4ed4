// Test-only: captures the process logger's JSON lines at debug level.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"

namespace nostr::testing {

// Redirects the process-wide logger into memory for the lifetime of the object, so two captures
// must not overlap. The destructor resets the output before the members go away and then restores
// the earlier level.
class LogCapture {
 public:
  LogCapture() : previous_(logger::GetLevel()) {
    logger::Init("debug", false);
    logger::SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // Parses without exceptions; a line that is not JSON is dropped.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines_.push_back(std::move(j));
    });
  }
  ~LogCapture() {
    logger::ResetOutputAndExit();
    logger::SetLevel(previous_);
  }
  // The output callback holds this object's address, so a copy would receive no lines.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line with this message, in order.
  std::vector<nlohmann::json> With(std::string_view msg) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_) {
      // A line without "msg" compares as an empty message.
      if (l.value("msg", "") == msg) out.push_back(l);
    }
    return out;
  }
  bool Has(std::string_view msg) const { return !With(msg).empty(); }
  std::vector<nlohmann::json> All() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  logger::Level previous_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace nostr::testing
