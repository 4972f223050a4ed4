// Shared by the router and contact fuzz targets: the whole HTTP front end
// (middleware, router, every handler) built once per process with in-memory
// stand-ins for the page generator and the issue service, and served in
// process. Serve() checks what holds for every response:
//  - the security headers are set and the header block cannot be split;
//  - no 5xx but the documented ones: 503 "Page not ready" for a page not yet
//    built and 500 from the contact API when no relay takes the event;
//  - no file outside ./static and the media directory is ever served (a marker
//    file sits beside the media directory);
//  - nothing throws out of a handler, and every log line is one JSON object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/cache/cache.h"
#include "internal/cache/feed_cache.h"
#include "internal/cache/media_cache.h"
#include "internal/logger/logger.h"
#include "internal/server/interfaces.h"
#include "internal/server/server.h"
#include "platform/http/wire.h"
#include "tests/fuzz/support/request_text.h"
#include "tests/fuzz/support/response_check.h"

namespace fuzzing {

inline constexpr const char* kOutsideMarker = "FUZZ-OUTSIDE-MARKER-7f3a";

// Renders pages as short text; keeps nothing between calls so that long runs
// stay flat in memory.
class PageStub : public server::HTMLGeneratorInterface {
 public:
  errors::Result<std::string> GenerateContactPage(bool success, const std::string& errorMsg, const std::string& eventID,
                                                  const std::map<std::string, std::string>* formData,
                                                  const nostr::RepoAnnouncement*,
                                                  const nostr::Profile*) const override {
    if (success && (eventID.empty() || !errorMsg.empty())) Fail("contact success without an event id");
    if (formData) {
      for (const auto& [k, v] : *formData) {
        // Values reach the page trimmed.
        if (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '\n' || v.back() == '\n'))
          Fail("form value not trimmed", v);
        (void)k;
      }
    }
    return std::string("<html>contact ") + (success ? "ok" : "error") + "</html>";
  }
  errors::Result<std::string> GenerateErrorPage(int statusCode) const override {
    return "<html>error " + std::to_string(statusCode) + "</html>";
  }
};

class IssueStub : public server::IssueServiceInterface {
 public:
  errors::Result<std::shared_ptr<const nostr::RepoAnnouncement>> FetchRepoAnnouncement(
      const ctx::Context&, const std::string&) const override {
    auto a = std::make_shared<nostr::RepoAnnouncement>();
    a->DTag = "repo";
    return std::shared_ptr<const nostr::RepoAnnouncement>(a);
  }
  errors::Result<std::string> PublishIssue(const ctx::Context&, const nostr::RepoAnnouncement&,
                                           const nostr::IssueRequest& req, const std::string&) const override {
    if (req.Subject.empty() || req.Content.empty()) Fail("issue published without subject or content");
    for (const auto& l : req.Labels)
      if (l.empty()) Fail("empty label published");
    return std::string("issue-id");
  }
  errors::Result<std::string> PublishSignedIssue(const ctx::Context&, const nostr::Event&) const override {
    return errors::Fail("unused");
  }
};

class ServerHarness {
 public:
  ServerHarness() {
    namespace fs = std::filesystem;
    base_ = fs::temp_directory_path() / ("fuzz_server_" + std::to_string(::getpid()));
    fs::create_directories(base_ / "media" / "sub");
    std::ofstream(base_ / "secret.txt") << kOutsideMarker;
    std::ofstream(base_ / "media" / "clip.txt") << "media bytes 0123456789";
    std::ofstream(base_ / "media" / "sub" / "index.html") << "<p>sub index</p>";
    std::ofstream(base_ / "media" / "note.md") << "# note\n";

    logger::Init("debug", false);
    logger::SetOutput([](std::string_view line) {
      if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        Fail("log entry is not exactly one line", line);
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) Fail("log line is not a JSON object", line);
    });

    auto pages = cache::NewCache();
    for (const char* p : {"/", "/wiki", "/wiki/alpha", "/blog", "/feed"})
      (void)pages->Set(p, std::string("<html>page ") + p + "</html>");
    server::Options o;
    o.scriptCDN = "https://cdn.fuzz.example";
    o.contactNpub = "npub1fuzz";
    o.listenHost = "127.0.0.1";
    o.ioThreads = 1;
    // Every input reaches the handlers: no per-address limit on submissions (the
    // limiter has unit tests of its own), so that one input never changes the next.
    o.contactRatePerMinute = -1;
    media_ = std::make_shared<cache::MediaCache>((base_ / "media").string());
    server_ = server::NewServer(0, pages, cache::NewFeedCache(), media_, std::make_shared<IssueStub>(),
                                "naddr1fuzz", std::make_shared<PageStub>(), nullptr, o);
    csp_ = server::ContentSecurityPolicy(o.scriptCDN);
  }
  ~ServerHarness() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  // Builds the request as the server's connection code does; false when the
  // server would answer 400 itself before any handler runs.
  static bool BuildRequest(const RequestText& t, http::Request& r) {
    r.method = t.method;
    r.target = t.target;
    for (const auto& [k, v] : t.headers) r.header.Add(k, v);
    r.body = t.body;
    r.remoteAddr = "127.0.0.1:40000";
    if (r.method.empty()) return false;
    if (!http::ParseRequestTarget(r)) return false;
    auto hosts = r.header.Values("Host");
    if (hosts.size() > 1) return false;
    if (r.host.empty() && !hosts.empty()) r.host = hosts.front();
    return true;
  }

  static bool Mentions(const http::Request& r, std::string_view s) {
    if (r.target.find(s) != std::string::npos || r.body.find(s) != std::string::npos) return true;
    for (const auto& [k, v] : r.header.Fields())
      if (k.find(s) != std::string::npos || v.find(s) != std::string::npos) return true;
    return false;
  }

  http::ResponseWriter Serve(http::Request r) {
    const http::Handler& h = server_->handler();
    (void)h.Blocks(r);
    int64_t limit = h.MaxBodyBytes(r);
    if (limit < 0) limit = 64 << 10;
    if (static_cast<int64_t>(r.body.size()) > limit) {
      r.bodyTooLarge = true;
      r.body.resize(static_cast<size_t>(limit));
    }
    (void)h.Blocks(r);
    http::ResponseWriter w;
    try {
      h.ServeHTTP(w, r);
    } catch (const std::exception& e) {
      Fail("exception out of a handler", e.what());
    } catch (...) {
      Fail("exception out of a handler");
    }
    std::string head = CheckResponseHead(r, w);
    const auto& hd = w.header();
    if (hd.Get("X-Content-Type-Options") != "nosniff" || hd.Get("X-Frame-Options") != "DENY" ||
        hd.Get("Content-Security-Policy") != csp_)
      Fail("security headers missing", head);
    std::string body = w.BodyString();
    const int status = w.status();
    if (status >= 500) {
      bool notReady = status == 503 && body == "Page not ready\n";
      bool noRelay = status == 500 && r.path == "/api/contact" &&
                     body.find("Failed to publish to any relay") != std::string::npos;
      if (!notReady && !noRelay) Fail("unexpected 5xx", head + body);
    }
    // (Unless the request itself carries the text: error messages may quote it.)
    for (const char* leak : {kOutsideMarker, "cmake_minimum_required", "root:x:0:0"})
      if (body.find(leak) != std::string::npos && !Mentions(r, leak))
        Fail("file outside the served directories read", head);
    return w;
  }

 private:
  std::filesystem::path base_;
  std::shared_ptr<cache::MediaCache> media_;
  std::shared_ptr<server::Server> server_;
  std::string csp_;
};

}  // namespace fuzzing
