// The contact form ("/contact") and the contact API ("/api/contact").
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/nostr/publish.h"
#include "internal/server/admission.h"
#include "internal/server/contact_form.h"
#include "internal/server/contact_info.h"
#include "internal/server/ratelimit.h"
#include "internal/server/recent_events.h"
#include "internal/server/rendered_page.h"
#include "internal/server/server.h"
#include "platform/http/form.h"

namespace server {

using http::Request;
using http::ResponseWriter;
using namespace std::chrono_literals;

namespace {

// Go's strings.TrimSpace: ASCII and Unicode white space at both ends.
size_t spaceAt(std::string_view s, size_t i, bool backwards) {
  // Each entry is the whole UTF-8 sequence of one character. Matching it complete means trimming
  // never cuts a character in half.
  static const std::string_view multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                           "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                           "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                           "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                           "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Going backwards, i is the end of the text still kept, so the byte to test lies before it.
  // Callers must pass i > 0 backwards and i < s.size() forwards; the loop conditions in trimSpace
  // see to that.
  char c = backwards ? s[i - 1] : s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  for (auto m : multi) {
    // The size check keeps the unsigned subtraction from wrapping near the start. Forwards, substr
    // stops at the end of the text, so a cut-off sequence simply does not match.
    if (backwards ? (i >= m.size() && s.substr(i - m.size(), m.size()) == m) : s.substr(i, m.size()) == m)
      return m.size();
  }
  return 0;
}

// Moves two byte offsets inwards by the length of each space found. For a blank, a no-break space
// (two bytes), "hi" and a newline, b goes to 3 and e from 6 to 5, leaving "hi". Text of spaces
// alone ends with b == e and gives an empty string.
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

// Gives the text as a quoted, escaped JSON literal to splice into a body. Malformed UTF-8 is
// replaced, because the library's default is to throw on it.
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
  // A plain value or blank input has no nesting to measure.
  if (i == s.size() || (s[i] != '[' && s[i] != '{')) return false;
  size_t depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // Skips the escaped character, so a \" does not end the string and expose the brackets after
      // it to the count.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Exactly limit levels pass: with a limit of 2, "[[" is accepted and the third bracket
      // returns true.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // The first value is complete, and the parser reads no further either. Depth cannot wrap,
      // since the scan starts on an opening bracket and stops at zero. The kind of bracket is not
      // compared; the parser rejects a mismatch.
      if (--depth == 0) return false;
    }
  }
  // The text ended inside the value, which the parser reports as a syntax error.
  return false;
}

// The body must already be serialised JSON. The header is set before WriteHeader, which sends the
// headers off.
void sendJSON(ResponseWriter& w, int status, std::string body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(std::move(body));
}

}  // namespace

void Server::handleContact(ResponseWriter& w, const Request& r) const {
  if (r.method == "GET") return contactGet(w, r);
  if (r.method == "POST") return contactPost(w, r);
  http::Error(w, "Method not allowed", 405);
}

// The blank page is rendered once from what the contact info holds, and again
// when that or a template changes: a view never waits on a relay.
void Server::contactGet(ResponseWriter& w, const Request& r) const {
  // The version tells the page cache whether its rendered copy still fits the contact info.
  auto page = contactPage_->Get(contactInfo_->Version());
  if (!page) return http::Error(w, "Failed to generate contact page", 500);
  serveRendered(w, r, 200, page);
}

// Renders the whole page before touching the response, so a failed rendering can still be answered
// with status 500 and failureMessage. Callers pass null formData when there is nothing to put back
// into the form.
void Server::sendContactPage(ResponseWriter& w, int status, bool success, const std::string& errorMsg,
                             const std::string& eventID, const std::map<std::string, std::string>* formData,
                             const nostr::RepoAnnouncement* announcement, const char* failureMessage) const {
  auto html = htmlGenerator_->GenerateContactPage(success, errorMsg, eventID, formData, announcement, nullptr);
  if (!html) return http::Error(w, failureMessage, 500);
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  w.Write(std::move(*html));
}

// Returns how long the client has to wait; zero lets the submission through. The form and the API
// draw on the same limiter, keyed by client address.
std::chrono::seconds Server::takeSubmission(const Request& r) const {
  return submissions_->Take(ClientAddress(r, options_.trustedProxy));
}

namespace {

constexpr std::chrono::seconds kBusyRetry{5};

std::string tooManyMessage(std::chrono::seconds wait) {
  return errors::Sprintf("You have sent several messages in a short time. Please wait %d seconds and try again.",
                         static_cast<int64_t>(wait.count()));
}

const char* kBusyMessage = "The server is busy right now. Please try again in a few seconds.";

// The cleaned value of a form field: white space trimmed, control characters dropped.
std::string cleanField(std::string_view raw) { return trimSpace(StripControlCharacters(trimSpace(raw))); }

}  // namespace

// Runs the checks that need no relay first, then the rate limit, then the relay gate, and only
// then the network work. Mistakes in the fields are answered with status 200 and a page that shows
// the message and the entered text.
void Server::contactPost(ResponseWriter& w, const Request& r) const {
  static const char* kPageFailed = "Failed to generate contact page";
  if (!FromOwnSite(r, options_.siteURL)) {
    return sendContactPage(w, 403, false,
                           "This form can only be sent from the contact page of this site.", "", nullptr, nullptr,
                           kPageFailed);
  }
  // Answered before the form is parsed, so the entered text is not put back. The shift turns bytes
  // into KB, as 2048 >> 10 gives 2.
  if (r.bodyTooLarge) {
    return sendContactPage(w, 413, false,
                           errors::Sprintf("Your message is too large to send (the form takes at most %d KB). "
                                           "Please shorten it.",
                                           kMaxContactFormBytes >> 10),
                           "", nullptr, nullptr, kPageFailed);
  }
  http::ParsedForm form = http::ParseForm(r);
  if (!form.status)
    return sendContactPage(w, 200, false, "Failed to parse form data", "", nullptr, nullptr, kPageFailed);

  // Cleaning comes before the checks, so a subject made only of spaces counts as empty.
  const std::string subject = cleanField(form.form.Get("subject"));
  const std::string content = cleanField(form.form.Get("content"));
  const std::string labelsText = cleanField(form.form.Get("labels"));
  // What goes back into the form never exceeds the fields' limits.
  const std::map<std::string, std::string> formData = {
      {"subject", TruncateCharacters(subject, kMaxSubjectChars)},
      {"content", TruncateCharacters(content, kMaxMessageChars)},
      {"labels", TruncateCharacters(labelsText, kMaxLabelsChars)}};
  if (subject.empty() || content.empty())
    return sendContactPage(w, 200, false, "Subject and message are required", "", &formData, nullptr, kPageFailed);
  // Holds a reference to the cleaned field, which outlives the loop.
  struct Limit {
    const char* name;
    const std::string& value;
    size_t max;
  };
  for (const Limit& l : {Limit{"subject", subject, kMaxSubjectChars}, Limit{"message", content, kMaxMessageChars},
                         Limit{"labels", labelsText, kMaxLabelsChars}}) {
    size_t n = CountCharacters(l.value);
    // Compares the full text, not the shortened copy in formData. A field of exactly the maximum
    // passes, and the first one over it is the one reported.
    if (n > l.max) {
      return sendContactPage(w, 200, false,
                             errors::Sprintf("The %s is too long: %d characters, at most %d are allowed. "
                                             "It was shortened below; please check it before sending.",
                                             l.name, static_cast<int64_t>(n), static_cast<int64_t>(l.max)),
                             "", &formData, nullptr, kPageFailed);
    }
  }

  nostr::IssueRequest req;
  req.Subject = subject;
  req.Content = content;
  if (!labelsText.empty()) {
    size_t start = 0;
    // Splits at commas and trims each piece: "bug, ,ui" gives "bug" and "ui", the blank one being
    // dropped. The last piece has no comma after it and ends the loop. Repeated labels are kept.
    for (;;) {
      size_t comma = labelsText.find(',', start);
      std::string piece = trimSpace(std::string_view(labelsText).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) req.Labels.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  // Only a submission that would be signed and published counts against the limit.
  if (auto wait = takeSubmission(r); wait.count() > 0) {
    w.header().Set("Retry-After", std::to_string(wait.count()));
    return sendContactPage(w, 429, false, tooManyMessage(wait), "", &formData, nullptr, kPageFailed);
  }
  // One 10-second budget covers the wait at the gate, the announcement fetch and the publishing; 4
  // seconds spent waiting leave 6 for the rest.
  auto [c, cancel] = ctx::WithTimeout(handlerCtx_, 10s);
  // Keeps the running place until the function returns, on whichever path, so each return below
  // frees it.
  Admission::Ticket ticket;
  // A full gate and a wait that outlasted the timeout are answered alike.
  if (relayGate_->Enter(c, ticket) != Admission::Result::Admitted) {
    w.header().Set("Retry-After", std::to_string(kBusyRetry.count()));
    return sendContactPage(w, 503, false, kBusyMessage, "", &formData, nullptr, kPageFailed);
  }
  // The announcement held for the contact page serves; it is fetched only when
  // none has been fetched yet.
  std::shared_ptr<const nostr::RepoAnnouncement> announcement =
      repoAnnouncement_.empty() ? nullptr : contactInfo_->Announcement();
  if (!announcement) {
    auto fetched = issueService_->FetchRepoAnnouncement(c, repoAnnouncement_);
    if (!fetched) {
      // The cause goes to the log only; the visitor gets a general message and keeps the entered
      // text.
      logger::Errorf("Failed to fetch repo announcement: %v", fetched.error());
      return sendContactPage(w, 200, false, "Failed to connect to repository. Please try again later.", "",
                             &formData, nullptr, kPageFailed);
    }
    announcement = *fetched;
    // Later submissions can then use this copy and skip the fetch.
    contactInfo_->SetAnnouncement(announcement);
  }
  auto eventID = issueService_->PublishIssue(c, *announcement, req, "");
  if (!eventID) {
    logger::Errorf("Failed to publish issue: %v", eventID.error());
    return sendContactPage(w, 200, false, "Failed to submit your message. Please try again later.", "", &formData,
                           nullptr, kPageFailed);
  }
  // No form data is passed, so a sent message is not offered for sending again.
  sendContactPage(w, 200, true, "", *eventID, nullptr, announcement.get(), "Failed to generate success page");
}

// Accepts an event the sender has already signed. The request has to pass the format, signature
// and id checks before the event is registered as being published; the rate limit, the gate and
// the relays follow.
void Server::handleContactAPI(ResponseWriter& w, const Request& r) const {
  if (r.method != "POST") return http::Error(w, "Method not allowed", 405);
  // Only JSON: a page of another site cannot send that without the browser asking
  // first (CORS), and this server never allows it.
  {
    std::string type = r.header.Get("Content-Type");
    // Drops parameters, so "application/json; charset=utf-8" is accepted. Without a semicolon,
    // find returns npos and the whole value stays.
    type = type.substr(0, type.find(';'));
    type = trimSpace(type);
    if (!http::EqualFold(type, "application/json"))
      return http::Error(w, "Unsupported content type: send the event as application/json", 415);
  }
  if (r.bodyTooLarge) return http::Error(w, "Request body too large", 413);

  if (nestsDeeperThan(r.body, kMaxJSONDepth)) return http::Error(w, "Invalid JSON: exceeded max depth", 400);
  nlohmann::json doc;
  {
    std::istringstream in(r.body);
    try {
      in >> doc;  // reads the first JSON value only
    } catch (const nlohmann::json::exception& e) {
      std::string msg = e.what();
      // Removes the library's own prefix, such as "[json.exception.parse_error.101] ", and keeps
      // the readable part; the 2 skips the bracket and the blank.
      if (msg.rfind("[json.exception.", 0) == 0 && msg.find("] ") != std::string::npos)
        msg = msg.substr(msg.find("] ") + 2);
      return http::Error(w, "Invalid JSON: " + msg, 400);
    }
  }
  // A null document passes here and is answered further down as a request without an event.
  if (!doc.is_object() && !doc.is_null())
    return http::Error(w, std::string("Invalid JSON: cannot decode ") + doc.type_name() + " into the request object",
                       400);
  // Points into doc, which therefore has to stay alive and unchanged until the event has been
  // read.
  const nlohmann::json* eventJSON = nullptr;
  if (doc.is_object()) {
    // The library walks members in byte order of their names, not in the order sent. Capitals sort
    // first, so with both "Event" and "event" present the lower-case one is used.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Member names match without regard to case; a later match replaces an earlier one.
      if (http::EqualFold(it.key(), "event")) eventJSON = &it.value();
    }
  }
  if (!eventJSON || eventJSON->is_null()) return http::Error(w, "Event is required", 400);
  // The parser has already refused malformed UTF-8, on which dump would throw.
  auto parsed = nostr::EventFromJson(eventJSON->dump());
  if (!parsed) return http::Error(w, "Invalid JSON: " + parsed.error().message(), 400);
  const nostr::Event& event = *parsed;

  if (event.kind != 1) return http::Error(w, errors::Sprintf("Invalid event kind: expected 1, got %d", event.kind), 400);
  auto valid = nostr::CheckSignature(event);
  // An error means the check could not be carried out; a false result, handled next, means it ran
  // and the signature does not match.
  if (!valid) return http::Error(w, errors::Sprintf("Failed to check signature: %v", valid.error()), 400);
  if (!*valid) return http::Error(w, "Invalid event signature", 400);
  // Relays refuse an event whose id is not the hash of its content: it would only
  // wait for acknowledgements that never come.
  if (!nostr::VerifyEvent(event))
    return http::Error(w, "Invalid event id: the id is not the hash of the event's content", 400);

  auto successBody = "{\"success\": true, \"event_id\": " + jsonString(event.id) + "}";
  // Registering comes after the checks, so a rejected event leaves no entry. The id has been
  // verified as the content's hash, so equal ids mean the same event.
  switch (recentEvents_->Begin(event.id)) {
    case RecentEvents::State::Published:
      return sendJSON(w, 200, successBody);  // already sent: not published again
    case RecentEvents::State::Publishing:
      w.header().Set("Retry-After", "10");
      return sendJSON(w, 409, "{\"error\": \"This event is being published already\"}");
    case RecentEvents::State::New:
      break;
  }
  bool published = false;
  // Reports the outcome on every way out from here, including the 429 and 503 answers. Without it
  // the id would stay marked as publishing and retries would keep getting 409. It is declared
  // after the event and the flag it refers to, so it is destroyed before them.
  struct Forget {
    RecentEvents& recent;
    const std::string& id;
    bool& published;
    ~Forget() { recent.Done(id, published); }
  } forget{*recentEvents_, event.id, published};

  // Placed after the duplicate check, so sending a published event again does not use up the
  // sender's allowance.
  if (auto wait = takeSubmission(r); wait.count() > 0) {
    w.header().Set("Retry-After", std::to_string(wait.count()));
    return sendJSON(w, 429, "{\"error\": " + jsonString(tooManyMessage(wait)) + "}");
  }

  auto [c, cancel] = ctx::WithTimeout(handlerCtx_, 10s);
  Admission::Ticket ticket;
  if (relayGate_->Enter(c, ticket) != Admission::Result::Admitted) {
    w.header().Set("Retry-After", std::to_string(kBusyRetry.count()));
    return sendJSON(w, 503, "{\"error\": " + jsonString(kBusyMessage) + "}");
  }
  // Stays empty without a client, which leads to the "no contact relays configured" message if
  // publishing reports no error of its own.
  std::vector<std::string> relays;
  if (nostrClient_) relays = nostrClient_->GetContactRelays();
  // The callback captures its own copy, so its log lines do not depend on the event's lifetime.
  const std::string id = event.id;
  nostr::PublishOutcome out = nostr::PublishToRelays(
      nostrClient_, c, relays, event, [id](const std::string& url, bool connected, const errors::Status& st) {
        if (!connected) {
          logger::WithField("relay", url).WithField("error", st.error()).Warn("Failed to connect to contact relay");
        } else if (!st) {
          logger::WithField("relay", url).WithField("error", st.error()).Warn("Failed to publish to contact relay");
        } else {
          logger::WithField("relay", url).WithField("event_id", id).Info("Published contact event to relay");
        }
      });
  // One accepting relay is enough. The flag has to be set before returning, because the guard
  // reads it as the function ends.
  if (out.accepted) {
    published = true;
    return sendJSON(w, 200, successBody);
  }
  // Prefers an error a relay gave; failing that, it tells an empty relay list from relays that
  // stayed silent until the timeout.
  errors::Error err = out.lastError ? *out.lastError
                      : relays.empty() ? errors::New("no contact relays configured")
                                       : errors::New("no relay answered in time");
  logger::Errorf("Failed to publish contact event to any relay: %v", err);
  sendJSON(w, 500, "{\"error\": " + jsonString("Failed to publish to any relay: " + err.message()) + "}");
}

}  // namespace server
