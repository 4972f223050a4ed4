// Fuzzes the contact form and the contact API through the whole front end.
// The first input byte picks the route and the body's content type; the rest
// is the body:
//   0: POST /contact, application/x-www-form-urlencoded
//   1: POST /contact, the first body line is the Content-Type
//   2: POST /api/contact, application/json
//   3: POST /api/contact with the body as the "event" member of the request
// Beyond the checks of support/server_harness.h: the API answers 400, 413 or 415
// with a plain-text message for every event it refuses (409 and 503, for an event
// being published or a full queue, in JSON), and the form always renders the
// contact page (403 for a post from another site, 413 for a body over its limit,
// 503 when the server is busy).
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/support/server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::ServerHarness* harness = new fuzzing::ServerHarness();  // one per process, never torn down
  if (size == 0) return 0;
  const int mode = data[0] & 3;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzzing::RequestText t;
  t.method = "POST";
  t.target = mode < 2 ? "/contact" : "/api/contact";
  t.headers.emplace_back("Host", "fuzz.example");
  switch (mode) {
    case 0:
      t.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      t.body = body;
      break;
    case 1: {
      auto nl = body.find('\n');
      t.headers.emplace_back("Content-Type", std::string(body.substr(0, nl)));
      t.body = nl == std::string_view::npos ? std::string() : std::string(body.substr(nl + 1));
      break;
    }
    case 2:
      t.headers.emplace_back("Content-Type", "application/json");
      t.body = body;
      break;
    case 3:
      t.headers.emplace_back("Content-Type", "application/json");
      t.body = "{\"event\": " + std::string(body) + "}";
      break;
  }
  http::Request r;
  if (!fuzzing::ServerHarness::BuildRequest(t, r)) fuzzing::Fail("fixed request refused");
  http::ResponseWriter w = harness->Serve(std::move(r));
  const int status = w.status();
  if (mode < 2) {
    if (status != 200 && status != 403 && status != 413 && status != 503)
      fuzzing::Fail("contact form did not render the page", w.BodyString());
  } else if (status == 409 || status == 503) {
    if (w.header().Get("Content-Type").rfind("application/json", 0) != 0) fuzzing::Fail("contact API: busy reply not JSON");
  } else if (status != 200 && status != 500) {
    if (status != 400 && status != 413 && status != 415) fuzzing::Fail("contact API: unexpected status", w.BodyString());
    if (w.header().Get("Content-Type") != "text/plain; charset=utf-8") fuzzing::Fail("contact API: error not plain text");
  }
  return 0;
}
