// Relay URL normalisation and parsing.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace relaypool {

// The form under which the pool keys its connections: surrounding blanks trimmed,
// a missing scheme taken as wss:// (ws:// for localhost and 127.0.0.1), http and
// https mapped to ws and wss, scheme and host in lower case, the scheme's default
// port dropped, trailing slashes of the path removed. Empty input gives "".
std::string NormalizeURL(std::string_view url);

struct RelayAddress {
  bool tls = false;
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // decimal
  std::string target;  // path and query, at least "/"
  std::string host_header;  // host, plus ":port" when it is not the default
};

// Splits a normalised ws:// or wss:// URL. Error "invalid relay URL %q" otherwise.
errors::Result<RelayAddress> ParseRelayURL(std::string_view normalized);

}  // namespace relaypool
