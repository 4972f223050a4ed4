// Test helper: runs a Node.js script on a JSON request and parses its answer.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nostr::testing {

// True when `node` and the nostr-tools module can be found from the repository root.
inline bool NostrToolsAvailable() {
  return std::system(
             "node -e \"import('nostr-tools/pure').then(()=>process.exit(0),()=>process.exit(1))\" "
             ">/dev/null 2>&1") == 0;
}

// Runs `node script request-file`; nullopt when it fails or prints no JSON.
inline std::optional<nlohmann::json> RunNodeScript(const std::string& script, const nlohmann::json& request) {
  char path[] = "/tmp/nostr_check_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  {
    std::ofstream f(path);
    f << request.dump();
  }
  std::string cmd = "node " + script + " " + path;
  std::string output;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    int rc = pclose(p);
    unlink(path);
    if (rc != 0) return std::nullopt;
  } else {
    unlink(path);
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(output);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

inline const char* kNostrToolsScript = "platform/nostr/testdata/nostr_tools_check.mjs";

}  // namespace nostr::testing
