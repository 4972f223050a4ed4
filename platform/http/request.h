// An HTTP request as handed to handlers: read completely before the handler runs.
#pragma once

#include <string>

#include "platform/http/header.h"

namespace http {

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // the request target as received ("/a%20b?x=1")
  std::string path;        // decoded path ("/a b"); "*" for OPTIONS *
  std::string rawPath;     // the path as received, still escaped
  std::string rawQuery;    // the query after "?", undecoded, without the "?"
  int protoMajor = 1;
  int protoMinor = 1;
  std::string host;        // from the Host header or an absolute target
  Header header;
  std::string body;
  // True when the body was longer than the route accepts; `body` then holds only
  // its first bytes and the connection is closed after the reply.
  bool bodyTooLarge = false;
  std::string remoteAddr;  // "ip:port" of the peer
};

// Parses a request target into path, rawPath and rawQuery (and host for an
// absolute target). Errors for a target that is not a valid request URI or whose
// path holds an invalid percent escape.
bool ParseRequestTarget(Request& r, std::string* error = nullptr);

}  // namespace http
