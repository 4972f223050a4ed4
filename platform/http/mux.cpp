/*
 * Maps a request to a route, a redirect or a 404. Lookup makes that decision once for all:
 * ServeHTTP acts on it, and Blocks and MaxBodyBytes reach it through route, so the three agree for
 * the same method and path. exact_ owns every route, and prefixes_ points at those of its entries
 * whose pattern ends in '/'.
 */
#include "platform/http/mux.h"

#include <algorithm>

#include "platform/http/path.h"

namespace http {

void ServeMux::Handle(const std::string& pattern, HandlerFunc fn, RouteOptions options) {
  // A pattern registered again replaces its route. Map nodes do not move on insertion, so the
  // pointers in prefixes_ stay valid.
  auto [it, inserted] = exact_.insert_or_assign(pattern, Route{std::move(fn), std::move(options)});
  if (pattern.empty() || pattern.back() != '/') return;
  // A replaced pattern already has its pointer in prefixes_.
  if (inserted) {
    prefixes_.push_back(&*it);
    std::stable_sort(prefixes_.begin(), prefixes_.end(),
                     [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  }
}

const std::pair<const std::string, ServeMux::Route>* ServeMux::match(const std::string& path) const {
  // Patterns ending in '/' are in exact_ too, so "/wiki/" itself is found here without the prefix
  // scan.
  if (auto it = exact_.find(path); it != exact_.end()) return &*it;
  for (auto* e : prefixes_)
    if (path.compare(0, e->first.size(), e->first) == 0) return e;
  return nullptr;
}

bool ServeMux::shouldRedirect(const std::string& path) const {
  if (path.empty() || exact_.count(path)) return false;
  if (path.back() == '/') return false;
  return exact_.count(path + "/") > 0;
}

ServeMux::Match ServeMux::Lookup(const Request& r) const {
  // At most one of pattern and redirect gets set; neither means 404.
  Match m;
  // CONNECT paths are matched as they came, without cleaning; only the missing slash is still
  // redirected.
  if (r.method == "CONNECT") {
    if (shouldRedirect(r.path)) {
      m.redirect = EscapePath(r.path + "/");
      if (!r.rawQuery.empty()) m.redirect += "?" + r.rawQuery;
      return m;
    }
    if (auto* e = match(r.path)) m.pattern = &e->first;
    return m;
  }
  std::string path = CleanRoutePath(r.path);
  // Tested before the comparison with r.path so that "//wiki" goes to "/wiki/" in one redirect,
  // not by way of "/wiki".
  if (shouldRedirect(path)) {
    m.redirect = EscapePath(path + "/");
    if (!r.rawQuery.empty()) m.redirect += "?" + r.rawQuery;
    return m;
  }
  if (path != r.path) {
    // Escaping keeps a '?' inside the path from starting a query: "/c?" goes out as "/c%3F".
    m.redirect = EscapePath(path);
    if (!r.rawQuery.empty()) m.redirect += "?" + r.rawQuery;
    return m;
  }
  if (auto* e = match(path)) m.pattern = &e->first;
  return m;
}

const ServeMux::Route* ServeMux::route(const Request& r) const {
  Match m = Lookup(r);
  if (!m.pattern) return nullptr;
  return &exact_.at(*m.pattern);
}

void ServeMux::ServeHTTP(ResponseWriter& w, const Request& r) const {
  Match m = Lookup(r);
  if (!m.redirect.empty()) {
    Redirect(w, r, m.redirect, 301);
    return;
  }
  if (!m.pattern) {
    Error(w, "404 page not found", 404);
    return;
  }
  exact_.at(*m.pattern).fn(w, r);
}

bool ServeMux::Blocks(const Request& r) const {
  const Route* rt = route(r);
  if (!rt) return false;
  if (rt->options.blocking) return true;
  // An empty std::function throws when called, hence the test before the call.
  return rt->options.blocksWhen && rt->options.blocksWhen(r);
}

int64_t ServeMux::MaxBodyBytes(const Request& r) const {
  const Route* rt = route(r);
  return rt ? rt->options.maxBodyBytes : -1;
}

namespace {
class FuncHandler : public Handler {
 public:
  FuncHandler(HandlerFunc fn, bool blocking) : fn_(std::move(fn)), blocking_(blocking) {}
  void ServeHTTP(ResponseWriter& w, const Request& r) const override { fn_(w, r); }
  bool Blocks(const Request&) const override { return blocking_; }

 private:
  HandlerFunc fn_;
  bool blocking_;
};
}  // namespace

std::shared_ptr<Handler> MakeHandler(HandlerFunc fn, bool blocking) {
  return std::make_shared<FuncHandler>(std::move(fn), blocking);
}

}  // namespace http
