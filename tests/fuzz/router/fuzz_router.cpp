// Fuzzes the HTTP front end in process: a request (see support/request_text.h)
// goes through the middleware, the router and whichever handler it reaches
// (pages, static files, media files, contact form and API, operational
// endpoints); the checks are those of support/server_harness.h.
#include <cstdint>
#include <string_view>

#include "tests/fuzz/support/server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::ServerHarness* harness = new fuzzing::ServerHarness();  // one per process, never torn down
  auto text = fuzzing::ReadRequestText(std::string_view(reinterpret_cast<const char*>(data), size));
  http::Request r;
  if (!fuzzing::ServerHarness::BuildRequest(text, r)) return 0;
  harness->Serve(std::move(r));
  return 0;
}
