// A request router with the rules of Go's http.ServeMux: exact patterns, prefix
// patterns ending in "/", the longest match wins, "/" catches the rest; paths are
// cleaned first (301 to the clean path, query kept) and the root of a prefix
// pattern without its slash is redirected (301) to it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/http/handler.h"

namespace http {

struct RouteOptions {
  bool blocking = false;                          // every request of the route blocks
  std::function<bool(const Request&)> blocksWhen;  // or only those for which this is true
  int64_t maxBodyBytes = -1;                      // -1: the server's default
};

class ServeMux : public Handler {
 public:
  void Handle(const std::string& pattern, HandlerFunc fn, RouteOptions options = {});

  void ServeHTTP(ResponseWriter& w, const Request& r) const override;
  bool Blocks(const Request& r) const override;
  int64_t MaxBodyBytes(const Request& r) const override;

  // The pattern that serves `r` ("" for the router's own redirects and 404s),
  // and the redirect target when the router redirects.
  struct Match {
    const std::string* pattern = nullptr;
    std::string redirect;
  };
  Match Lookup(const Request& r) const;

 private:
  struct Route {
    HandlerFunc fn;
    RouteOptions options;
  };
  const Route* route(const Request& r) const;
  const std::pair<const std::string, Route>* match(const std::string& path) const;
  bool shouldRedirect(const std::string& path) const;

  std::map<std::string, Route> exact_;
  std::vector<const std::pair<const std::string, Route>*> prefixes_;  // longest first
};

}  // namespace http
