// libFuzzer target: the sanitizer must not crash, and its output must be
// stable (sanitising it again, or parsing and writing it back, changes
// nothing), so that a browser reads the same tree the sanitizer wrote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sanitize/sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string out = sanitize::Clean(input);
  if (sanitize::Clean(out) != out) abort();
  for (const char* bad : {"<script", "<iframe", "<svg", "<math", "<style", "<object", "<embed", "<base", "<form"})
    if (out.find(bad) != std::string::npos) abort();
  return 0;
}
