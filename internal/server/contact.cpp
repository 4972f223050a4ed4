// The contact form ("/contact") and the contact API ("/api/contact").
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/server/server.h"
#include "platform/http/form.h"

namespace server {

using http::Request;
using http::ResponseWriter;
using namespace std::chrono_literals;

namespace {

// Go's strings.TrimSpace: ASCII and Unicode white space at both ends.
size_t spaceAt(std::string_view s, size_t i, bool backwards) {
  static const std::string_view multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                           "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                           "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                           "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                           "\xE2\x81\x9F", "\xE3\x80\x80"};
  char c = backwards ? s[i - 1] : s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  for (auto m : multi) {
    if (backwards ? (i >= m.size() && s.substr(i - m.size(), m.size()) == m) : s.substr(i, m.size()) == m)
      return m.size();
  }
  return 0;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = spaceAt(s, b, false);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    size_t n = spaceAt(s, e, true);
    if (!n) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

std::string jsonString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Nesting deeper than any event needs. Deeper documents are refused before
// parsing: turning them back into text, as the event check does, recurses per level.
constexpr size_t kMaxJSONDepth = 1000;

// Whether the first JSON value in `s` nests arrays and objects deeper than `limit`.
// Brackets inside strings do not count; the syntax is left to the parser.
bool nestsDeeperThan(std::string_view s, size_t limit) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i == s.size() || (s[i] != '[' && s[i] != '{')) return false;
  size_t depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return false;
    }
  }
  return false;
}

void sendJSON(ResponseWriter& w, int status, std::string body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(std::move(body));
}

}  // namespace

void Server::handleContact(ResponseWriter& w, const Request& r) const {
  if (r.method == "GET") return contactGet(w);
  if (r.method == "POST") return contactPost(w, r);
  http::Error(w, "Method not allowed", 405);
}

void Server::contactGet(ResponseWriter& w) const {
  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 5s);
  std::shared_ptr<const nostr::RepoAnnouncement> announcement;
  if (!repoAnnouncement_.empty()) {
    auto a = issueService_ ? issueService_->FetchRepoAnnouncement(c, repoAnnouncement_)
                           : errors::Result<std::shared_ptr<const nostr::RepoAnnouncement>>(
                                 errors::Fail("no issue service"));
    if (a) announcement = *a;
    else logger::Warnf("Failed to fetch repo announcement for contact page: %v", a.error());
  }
  std::optional<nostr::Profile> profile;
  auto p = nostrClient_ ? nostrClient_->FetchProfile(c, options_.contactNpub)
                        : errors::Result<nostr::Profile>(errors::Fail("no relay client"));
  if (p) profile = std::move(*p);
  else logger::Warnf("Failed to fetch profile for contact page: %v", p.error());
  auto html = htmlGenerator_->GenerateContactPage(false, "", "", nullptr, announcement.get(),
                                                  profile ? &*profile : nullptr);
  if (!html) return http::Error(w, "Failed to generate contact page", 500);
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(std::move(*html));
}

void Server::sendContactPage(ResponseWriter& w, bool success, const std::string& errorMsg,
                             const std::string& eventID, const std::map<std::string, std::string>* formData,
                             const nostr::RepoAnnouncement* announcement, const char* failureMessage) const {
  auto html = htmlGenerator_->GenerateContactPage(success, errorMsg, eventID, formData, announcement, nullptr);
  if (!html) return http::Error(w, failureMessage, 500);
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(std::move(*html));
}

void Server::contactPost(ResponseWriter& w, const Request& r) const {
  static const char* kPageFailed = "Failed to generate contact page";
  http::ParsedForm form = http::ParseForm(r);
  if (!form.status) return sendContactPage(w, false, "Failed to parse form data", "", nullptr, nullptr, kPageFailed);

  const std::string subject = trimSpace(form.form.Get("subject"));
  const std::string content = trimSpace(form.form.Get("content"));
  const std::string labelsText = trimSpace(form.form.Get("labels"));
  const std::map<std::string, std::string> formData = {
      {"subject", subject}, {"content", content}, {"labels", labelsText}};
  if (subject.empty() || content.empty())
    return sendContactPage(w, false, "Subject and message are required", "", &formData, nullptr, kPageFailed);

  nostr::IssueRequest req;
  req.Subject = subject;
  req.Content = content;
  if (!labelsText.empty()) {
    size_t start = 0;
    for (;;) {
      size_t comma = labelsText.find(',', start);
      std::string piece = trimSpace(std::string_view(labelsText).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) req.Labels.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 10s);
  auto announcement = issueService_->FetchRepoAnnouncement(c, repoAnnouncement_);
  if (!announcement) {
    logger::Errorf("Failed to fetch repo announcement: %v", announcement.error());
    return sendContactPage(w, false, "Failed to connect to repository. Please try again later.", "", &formData,
                           nullptr, kPageFailed);
  }
  auto eventID = issueService_->PublishIssue(c, **announcement, req, "");
  if (!eventID) {
    logger::Errorf("Failed to publish issue: %v", eventID.error());
    return sendContactPage(w, false, "Failed to submit your message. Please try again later.", "", &formData,
                           nullptr, kPageFailed);
  }
  sendContactPage(w, true, "", *eventID, nullptr, announcement->get(), "Failed to generate success page");
}

void Server::handleContactAPI(ResponseWriter& w, const Request& r) const {
  if (r.method != "POST") return http::Error(w, "Method not allowed", 405);
  if (r.bodyTooLarge) return http::Error(w, "Request body too large", 413);

  if (nestsDeeperThan(r.body, kMaxJSONDepth)) return http::Error(w, "Invalid JSON: exceeded max depth", 400);
  nlohmann::json doc;
  {
    std::istringstream in(r.body);
    try {
      in >> doc;  // reads the first JSON value only
    } catch (const nlohmann::json::exception& e) {
      std::string msg = e.what();
      if (msg.rfind("[json.exception.", 0) == 0 && msg.find("] ") != std::string::npos)
        msg = msg.substr(msg.find("] ") + 2);
      return http::Error(w, "Invalid JSON: " + msg, 400);
    }
  }
  if (!doc.is_object() && !doc.is_null())
    return http::Error(w, std::string("Invalid JSON: cannot decode ") + doc.type_name() + " into the request object",
                       400);
  const nlohmann::json* eventJSON = nullptr;
  if (doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Member names match without regard to case; a later match replaces an earlier one.
      if (http::EqualFold(it.key(), "event")) eventJSON = &it.value();
    }
  }
  if (!eventJSON || eventJSON->is_null()) return http::Error(w, "Event is required", 400);
  auto parsed = nostr::EventFromJson(eventJSON->dump());
  if (!parsed) return http::Error(w, "Invalid JSON: " + parsed.error().message(), 400);
  const nostr::Event& event = *parsed;

  if (event.kind != 1) return http::Error(w, errors::Sprintf("Invalid event kind: expected 1, got %d", event.kind), 400);
  auto valid = nostr::CheckSignature(event);
  if (!valid) return http::Error(w, errors::Sprintf("Failed to check signature: %v", valid.error()), 400);
  if (!*valid) return http::Error(w, "Invalid event signature", 400);

  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 10s);
  std::optional<errors::Error> lastErr;
  bool accepted = false;
  std::vector<std::string> relays;
  if (nostrClient_) relays = nostrClient_->GetContactRelays();
  for (const auto& url : relays) {
    auto conn = nostrClient_->ConnectToRelay(c, url);
    if (!conn) {
      logger::WithField("relay", url).WithField("error", conn.error()).Warn("Failed to connect to contact relay");
      lastErr = conn.error();
      continue;
    }
    auto st = (*conn)->Publish(c, event);
    (*conn)->Close();
    if (!st) {
      logger::WithField("relay", url).WithField("error", st.error()).Warn("Failed to publish to contact relay");
      lastErr = st.error();
      continue;
    }
    logger::WithField("relay", url).WithField("event_id", event.id).Info("Published contact event to relay");
    accepted = true;
  }
  if (accepted) return sendJSON(w, 200, "{\"success\": true, \"event_id\": " + jsonString(event.id) + "}");
  errors::Error err = lastErr ? *lastErr : errors::New("no contact relays configured");
  logger::Errorf("Failed to publish contact event to any relay: %v", err);
  sendJSON(w, 500, "{\"error\": " + jsonString("Failed to publish to any relay: " + err.message()) + "}");
}

}  // namespace server
