// Shared by the HTTP fuzz targets: what every finished response must satisfy,
// whatever the request was. A failed check prints what went wrong and aborts,
// which libFuzzer records as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/wire.h"

namespace fuzzing {

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Finalizes `w` as the server would before writing it and checks the status
// line and header block: a known status, and no header line that a CR or LF
// from the request could have split. Returns the header block.
inline std::string CheckResponseHead(const http::Request& r, http::ResponseWriter& w) {
  std::string head = http::FinalizeResponse(r, w, true);
  const int status = w.status();
  if (status < 100 || status > 599) Fail("status out of range", head);
  if (!head.starts_with("HTTP/1.")) Fail("bad status line", head);
  if (!head.ends_with("\r\n\r\n")) Fail("header block not terminated", head);
  std::string_view rest(head);
  rest.remove_suffix(2);
  while (!rest.empty()) {
    auto eol = rest.find("\r\n");
    if (eol == std::string_view::npos) Fail("header line without CRLF", head);
    std::string_view line = rest.substr(0, eol);
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
      Fail("bare CR or LF in a header line", head);
    rest.remove_prefix(eol + 2);
  }
  if (http::SendsBody(r, status)) {
    std::string cl = w.header().Get("Content-Length");
    if (cl != std::to_string(w.bodySize())) Fail("Content-Length differs from the body", head);
  }
  return head;
}

}  // namespace fuzzing
