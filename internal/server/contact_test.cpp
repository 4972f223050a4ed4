/*
 * Drives the contact page, its form and the JSON API through the server's handler in process, with
 * fakes for the page generator, the issue service and the relay pool. The fixture builds the
 * fakes, make() wires a server to them and post() sends a request. Tests then check both the reply
 * and what the fakes recorded: pages rendered, issues published, relays contacted. API publishing
 * may go on after the reply, so tests wait for it to end before they count events.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/nostr/naddr.h"
#include "internal/nostr/publish.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/log_capture.h"
#include "internal/server/contact_form.h"
#include "internal/server/contact_info.h"
#include "internal/server/fakes_test.h"
#include "internal/server/server.h"
#include "platform/http/wire.h"

namespace server {
namespace {

using testing::FakeGenerator;
using testing::FakeIssueService;

// Signs last, once every field is set, so a test that changes a field afterwards gets an event
// whose id or signature no longer fits. The fixed created_at keeps the events independent of the
// clock.
nostr::Event signedNote(const nostr::SecretKey& key, int64_t kind = 1, std::string content = "hello") {
  nostr::Event e;
  e.created_at = 1700000000;
  e.kind = kind;
  e.tags = {{"t", "contact"}};
  e.content = std::move(content);
  EXPECT_TRUE(key.Sign(e));
  return e;
}

// Wraps the event in the object the API expects, with the event under the "event" member.
std::string apiBody(const nostr::Event& e) { return "{\"event\": " + nostr::ToJson(e) + "}"; }

// Fixture shared by the page, form and API tests. GoogleTest builds a new one for each test, so
// recorded calls and relay behaviour do not carry over from one test to the next.
class ContactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gen_ = std::make_shared<FakeGenerator>();
    issues_ = std::make_shared<FakeIssueService>();
    pool_ = std::make_shared<nostr::testing::FakePool>();
    // The three c relays take contact events and p.test serves profiles. All start empty and
    // working; a test adds events or makes a relay fail as it needs.
    for (const char* u : {"wss://c1.test", "wss://c2.test", "wss://c3.test", "wss://p.test"}) pool_->Add(u, {});
    client_ = std::make_shared<nostr::Client>(pool_, "", std::vector<std::string>{"wss://p.test"},
                                              std::vector<std::string>{"wss://c1.test", "wss://c2.test",
                                                                       "wss://c3.test"});
  }
  // Builds a server with fresh caches around the fixture's fakes, so a second call in one test
  // starts without rendered pages but still adds to the same records. The default npub does not
  // decode, so a profile fetch fails unless a test passes a real one.
  std::shared_ptr<Server> make(std::string repo = "naddr1repo", std::string npub = "npub1invalid") {
    Options o;
    o.contactNpub = std::move(npub);
    o.contactRatePerMinute = -1;  // the limit has a test of its own
    o.siteURL = "https://site.example";
    return NewServer(0, cache::NewCache(), cache::NewFeedCache(), nullptr, issues_, std::move(repo), gen_, client_, o);
  }
  http::ResponseWriter post(Server& s, const std::string& target, std::string body,
                            std::string contentType = "application/x-www-form-urlencoded") {
    http::Request r = http::NewRequest("POST", target, std::move(body));
    // An empty contentType leaves the header out altogether. No Origin or Referer is set either,
    // so FromOwnSite accepts these posts.
    if (!contentType.empty()) r.header.Set("Content-Type", contentType);
    return http::ServeInProcess(s.handler(), std::move(r));
  }

  // Every server from make() gets these same objects, which lets a test switch failures on after
  // the server is built and read the records afterwards.
  std::shared_ptr<FakeGenerator> gen_;
  std::shared_ptr<FakeIssueService> issues_;
  std::shared_ptr<nostr::testing::FakePool> pool_;
  std::shared_ptr<nostr::Client> client_;
};

TEST_F(ContactTest, GetShowsAnnouncementAndProfile) {
  auto key = nostr::SecretKey::Generate();
  ASSERT_TRUE(key);
  // A kind 0 event holds profile metadata as JSON in its content. It is signed with the key whose
  // npub is configured below, so the client finds it by author on p.test.
  nostr::Event profile = signedNote(*key, 0, R"({"name":"Keeper"})");
  pool_->Add("wss://p.test", {std::make_shared<const nostr::Event>(profile)});
  auto npub = nostr::PubkeyToNpub(profile.pubkey);
  ASSERT_TRUE(npub);
  auto s = make("naddr1repo", *npub);
  // Sends a plain GET with no Accept-Encoding, so the body comes back uncompressed and can be
  // compared between views.
  auto get = [&] { return http::ServeInProcess(s->handler(), http::NewRequest("GET", "/contact")); };

  // Nothing fetched yet: the page renders as when the fetches fail, and asks no relay.
  auto before = get();
  EXPECT_EQ(before.status(), 200);
  ASSERT_EQ(gen_->calls().size(), 1u);
  EXPECT_FALSE(gen_->calls()[0].hasAnnouncement);
  EXPECT_FALSE(gen_->calls()[0].profileName.has_value());
  EXPECT_TRUE(issues_->fetches().empty());
  EXPECT_TRUE(pool_->Requests().empty());

  // Called directly instead of through Start, so the fetches have ended when the next line runs
  // and the test needs no waiting.
  s->contactInfo().Refresh(ctx::Context::Background());
  EXPECT_EQ(issues_->fetches(), std::vector<std::string>{"naddr1repo"});
  auto w = get();
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.header().Get("X-Frame-Options"), "DENY");
  // One render before the refresh and one after: the page made without announcement and profile is
  // not served again once ContactInfo holds new data.
  ASSERT_EQ(gen_->calls().size(), 2u);
  auto c = gen_->calls()[1];
  EXPECT_FALSE(c.success);
  EXPECT_TRUE(c.hasAnnouncement);
  EXPECT_EQ(c.profileName, "Keeper");
  EXPECT_FALSE(c.formData.has_value());

  // Later views reuse the rendered page (gzip copy included) and ask no relay.
  size_t requests = pool_->Requests().size();
  http::Request gz = http::NewRequest("GET", "/contact");
  gz.header.Set("Accept-Encoding", "gzip");
  auto zipped = http::ServeInProcess(s->handler(), gz);
  EXPECT_EQ(zipped.header().Get("Content-Encoding"), "gzip");
  EXPECT_EQ(get().BodyString(), w.BodyString());
  // Neither the gzip view nor the plain one after it added a render, a relay request or an
  // announcement fetch, so the counts stand where the second view left them.
  EXPECT_EQ(gen_->calls().size(), 2u);
  EXPECT_EQ(pool_->Requests().size(), requests);
  EXPECT_EQ(issues_->fetches().size(), 1u);
}

TEST_F(ContactTest, GetWithoutAnnouncementOrProfile) {
  // Capturing starts before the server is built, so the warning from Refresh is among the records.
  nostr::testing::LogCapture logs;
  auto s = make("", "npub1invalid");
  s->contactInfo().Refresh(ctx::Context::Background());
  auto w = http::ServeInProcess(s->handler(), http::NewRequest("GET", "/contact"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(issues_->fetches().empty());  // no announcement configured: no fetch
  ASSERT_EQ(gen_->calls().size(), 1u);
  EXPECT_FALSE(gen_->calls()[0].hasAnnouncement);
  EXPECT_FALSE(gen_->calls()[0].profileName.has_value());
  // The expected text is built from the decoder's own error for the same npub, so the test follows
  // its wording. Exactly one record is expected because Refresh ran once.
  EXPECT_EQ(logs.With("Failed to fetch profile for contact page: " +
                      nostr::DecodeNpub("npub1invalid").error().message()).size(), 1u);
  gen_->failContact = true;
  // A new server is needed here: the first one already holds a rendered page and could answer from
  // it without calling the failing generator.
  auto failed = http::ServeInProcess(make("", "npub1invalid")->handler(), http::NewRequest("GET", "/contact"));
  EXPECT_EQ(failed.status(), 500);
  EXPECT_EQ(failed.BodyString(), "Failed to generate contact page\n");
}

TEST_F(ContactTest, FormSubmissions) {
  using Map = std::map<std::string, std::string>;
  // One form post and the page it should lead to. formData is what the form is filled with again;
  // it is absent on success and also when the body could not be parsed, since there are then no
  // fields to give back.
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    std::string contentType;
    std::string errorMsg;  // "" for success
    std::optional<Map> formData;
    std::vector<std::string> labels;  // of the published issue
  } cases[] = {
      {"success", "/contact", "subject=+Hi+&content=Body&labels=bug", "application/x-www-form-urlencoded", "",
       std::nullopt, {"bug"}},
      {"blank content", "/contact", "subject=Hi&content=+++&labels=+a+", "application/x-www-form-urlencoded",
       "Subject and message are required", Map{{"subject", "Hi"}, {"content", ""}, {"labels", "a"}}, {}},
      {"missing subject", "/contact", "content=x", "application/x-www-form-urlencoded",
       "Subject and message are required", Map{{"subject", ""}, {"content", "x"}, {"labels", ""}}, {}},
      {"labels split and trimmed", "/contact", "subject=S&content=C&labels=%20a%20,,%20b%20c%20,%20,d",
       "application/x-www-form-urlencoded", "", std::nullopt, {"a", "b c", "d"}},
      {"multipart is not read", "/contact", "--x\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\nS\r\n--x--",
       "multipart/form-data; boundary=x", "Subject and message are required",
       Map{{"subject", ""}, {"content", ""}, {"labels", ""}}, {}},
      {"multipart with the query", "/contact?subject=Q&content=C", "--x--", "multipart/form-data; boundary=x", "",
       std::nullopt, {}},
      {"body before query", "/contact?subject=Q&content=C", "subject=B", "application/x-www-form-urlencoded", "",
       std::nullopt, {}},
      {"bad content type", "/contact", "subject=S&content=C", "text/", "Failed to parse form data", std::nullopt, {}},
      {"bad escape", "/contact", "subject=%zz&content=C", "application/x-www-form-urlencoded",
       "Failed to parse form data", std::nullopt, {}},
  };
  // All rows share one server and one set of fakes, so each row compares counts with those taken
  // just before its post.
  auto s = make();
  for (const auto& c : cases) {
    size_t before = gen_->calls().size(), issuesBefore = issues_->issues().size();
    auto w = post(*s, c.target, c.body, c.contentType);
    // Even a refused form answers 200 here: the error is shown in the page, which the generator
    // renders once per post.
    EXPECT_EQ(w.status(), 200) << c.name;
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8") << c.name;
    ASSERT_EQ(gen_->calls().size(), before + 1) << c.name;
    auto call = gen_->calls().back();
    EXPECT_EQ(call.errorMsg, c.errorMsg) << c.name;
    EXPECT_EQ(call.success, c.errorMsg.empty()) << c.name;
    EXPECT_EQ(call.formData, c.formData) << c.name;
    // A success must add exactly one issue and show its id; an error must add none. The size is
    // asserted before back() is read, as back() on an empty vector is undefined.
    if (c.errorMsg.empty()) {
      EXPECT_EQ(call.eventID, "issue-id-1") << c.name;
      EXPECT_TRUE(call.hasAnnouncement) << c.name;
      ASSERT_EQ(issues_->issues().size(), issuesBefore + 1) << c.name;
      EXPECT_EQ(issues_->issues().back().Labels, c.labels) << c.name;
      EXPECT_EQ(issues_->keys().back(), "") << c.name;
    } else {
      EXPECT_EQ(issues_->issues().size(), issuesBefore) << c.name;
    }
  }
  // The first row sent "+Hi+"; a plus decodes to a space in form encoding, so the subject arrived
  // as " Hi " before trimming.
  EXPECT_EQ(issues_->issues()[0].Subject, "Hi");  // trimmed
  // The last row that publishes is "body before query": subject B from the body wins over Q from
  // the query, while content, missing from the body, comes from the query. The two rows after it
  // fail to parse and add no issue.
  EXPECT_EQ(issues_->issues().back().Subject, "B");
}

TEST_F(ContactTest, FormRelayFailures) {
  nostr::testing::LogCapture logs;
  auto s = make();
  // The announcement is fetched before the issue is published, so this failure ends the post
  // early. The visitor gets a general message and the typed fields back, while the cause goes to
  // the log.
  issues_->failFetch = true;
  post(*s, "/contact", "subject=S&content=C&labels=x");
  auto c = gen_->calls().back();
  EXPECT_EQ(c.errorMsg, "Failed to connect to repository. Please try again later.");
  EXPECT_EQ(c.formData, (std::map<std::string, std::string>{{"subject", "S"}, {"content", "C"}, {"labels", "x"}}));
  EXPECT_TRUE(logs.Has("Failed to fetch repo announcement: failed to decode naddr: empty"));
  issues_->failFetch = false;
  // With the fetch working again the post reaches the publish step and fails there, which gives a
  // different message. The error page carries no announcement although the fetch succeeded.
  issues_->failPublish = true;
  post(*s, "/contact", "subject=S&content=C");
  c = gen_->calls().back();
  EXPECT_EQ(c.errorMsg, "Failed to submit your message. Please try again later.");
  EXPECT_FALSE(c.hasAnnouncement);
  EXPECT_TRUE(logs.Has("Failed to publish issue: failed to publish to any relay: rejected"));
  issues_->failPublish = false;
  // Here the issue is accepted and only the page after it fails to render, so the reply is a plain
  // 500 with a text other than the one for a failed GET.
  gen_->failContact = true;
  auto w = post(*s, "/contact", "subject=S&content=C");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.BodyString(), "Failed to generate success page\n");
  // An empty configured announcement is still asked for (and fails in the service).
  gen_->failContact = false;
  auto empty = make("");
  post(*empty, "/contact", "subject=S&content=C");
  EXPECT_EQ(gen_->calls().back().errorMsg, "Failed to connect to repository. Please try again later.");
}

// What the form refuses before anything is signed, and what it cleans.
TEST_F(ContactTest, FormGuards) {
  using Map = std::map<std::string, std::string>;
  // One character over the limit, the smallest subject that must be refused. The page gets back
  // its first 200 characters, so the visitor can edit the text instead of typing it again.
  const std::string longSubject(kMaxSubjectChars + 1, 's');
  // One post and its outcome. A refusal by origin or by body size returns no formData, while a
  // field that is too long returns all the fields, with the long one cut to its limit.
  struct Case {
    std::string name;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    std::string errorPrefix;  // "" for success
    std::optional<Map> formData;
    // Sets the request's own flag instead of sending a huge body: that row's content is just 1000
    // characters, so the 413 can come only from the flag. The default lets the other rows leave it
    // out.
    bool tooLarge = false;
  } cases[] = {
      {"another site's page", "subject=S&content=C", {{"Origin", "https://evil.example"}}, 403,
       "This form can only be sent from the contact page of this site.", std::nullopt},
      {"another site by Referer", "subject=S&content=C", {{"Referer", "https://evil.example/x"}}, 403,
       "This form can only be sent from the contact page of this site.", std::nullopt},
      {"our own page", "subject=S&content=C", {{"Origin", "https://site.example"}}, 200, "", std::nullopt},
      {"subject too long", "subject=" + longSubject + "&content=C", {}, 200, "The subject is too long: 201 characters",
       Map{{"subject", std::string(kMaxSubjectChars, 's')}, {"content", "C"}, {"labels", ""}}},
      {"message too long", "subject=S&content=" + std::string(kMaxMessageChars + 5, 'm'), {}, 200,
       "The message is too long: 10005 characters",
       Map{{"subject", "S"}, {"content", std::string(kMaxMessageChars, 'm')}, {"labels", ""}}},
      {"body over the form limit", "subject=S&content=" + std::string(1000, 'x'), {}, 413,
       "Your message is too large to send", std::nullopt, true},
  };
  auto s = make();
  for (const auto& c : cases) {
    http::Request r = http::NewRequest("POST", "/contact", c.body);
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    // Gives the request a Host that differs from siteURL. The "our own page" row must therefore
    // match through siteURL, and the foreign origins must match neither.
    r.host = "127.0.0.1:8080";
    r.bodyTooLarge = c.tooLarge;
    for (const auto& [k, v] : c.headers) r.header.Set(k, v);
    size_t issuesBefore = issues_->issues().size();
    auto w = http::ServeInProcess(s->handler(), std::move(r));
    EXPECT_EQ(w.status(), c.status) << c.name;
    auto call = gen_->calls().back();
    // rfind with position 0 looks only at the start, so this is a prefix test. An empty prefix
    // fits any message, which is why success rows also check the success flag.
    EXPECT_EQ(call.errorMsg.rfind(c.errorPrefix, 0), 0u) << c.name << ": " << call.errorMsg;
    if (c.errorPrefix.empty()) {
      EXPECT_TRUE(call.success) << c.name;
      EXPECT_EQ(issues_->issues().size(), issuesBefore + 1) << c.name;
    } else {
      EXPECT_EQ(call.formData, c.formData) << c.name;
      EXPECT_EQ(issues_->issues().size(), issuesBefore) << c.name;
    }
  }
  // 128 << 10 is 131072, so the handler reports 131073 for this route.
  EXPECT_EQ(s->handler().MaxBodyBytes(http::NewRequest("POST", "/contact")), kMaxContactFormBytes + 1);

  // Control characters other than tab and line feed never reach the signed issue.
  post(*s, "/contact", "subject=H%07i%1B&content=line%0D%0Anext%09tab%00&labels=a%08b,c");
  // Asserted because back() on an empty vector is undefined.
  ASSERT_FALSE(issues_->issues().empty());
  auto issue = issues_->issues().back();
  // %07 and %1B vanish from the subject. In the content %0D goes and %0A stays, so CR LF becomes
  // one line feed; the tab is kept and %00 is dropped. The label "a%08b" closes up to "ab" and the
  // comma still splits the list.
  EXPECT_EQ(issue.Subject, "Hi");
  EXPECT_EQ(issue.Content, "line\nnext\ttab");
  EXPECT_EQ(issue.Labels, (std::vector<std::string>{"ab", "c"}));
}

// Submissions per address, form and API together, beyond the burst: 429 with
// Retry-After, and nothing published.
TEST_F(ContactTest, SubmissionLimitPerAddress) {
  // Built by hand because make() turns the limiter off. Two posts may come at once, then one a
  // minute.
  Options o;
  o.contactRatePerMinute = 1;
  o.contactBurst = 2;
  auto s = NewServer(0, cache::NewCache(), cache::NewFeedCache(), nullptr, issues_, "naddr1repo", gen_, client_, o);
  // Sends from a chosen peer address. The calls below change the port each time, which shows that
  // the limit goes by host and that a new connection brings no new allowance.
  auto from = [&](const std::string& addr, const std::string& target, const std::string& body, const std::string& type) {
    http::Request r = http::NewRequest("POST", target, body);
    r.header.Set("Content-Type", type);
    r.remoteAddr = addr;
    return http::ServeInProcess(s->handler(), std::move(r));
  };
  const std::string form = "subject=S&content=C";
  auto key = nostr::SecretKey::Generate();
  EXPECT_EQ(from("192.0.2.1:1000", "/contact", form, "application/x-www-form-urlencoded").status(), 200);
  EXPECT_EQ(from("192.0.2.1:1001", "/contact", form, "application/x-www-form-urlencoded").status(), 200);
  // The first two posts spent the burst. At one token a minute the next is 60 seconds away, the
  // figure in both the header and the page's message.
  auto limited = from("192.0.2.1:1002", "/contact", form, "application/x-www-form-urlencoded");
  EXPECT_EQ(limited.status(), 429);
  EXPECT_EQ(limited.header().Get("Retry-After"), "60");
  EXPECT_EQ(gen_->calls().back().errorMsg,
            "You have sent several messages in a short time. Please wait 60 seconds and try again.");
  // The event is valid and the type is right, so the 429 comes from the allowance the form posts
  // already used up. The exact wait is left open here, as time passes between the calls.
  auto api = from("192.0.2.1:1003", "/api/contact", apiBody(signedNote(*key)), "application/json");
  EXPECT_EQ(api.status(), 429);
  EXPECT_FALSE(api.header().Get("Retry-After").empty());
  // This refusal is JSON with an "error" member, unlike the validation errors of the same route,
  // which are plain text.
  EXPECT_EQ(nlohmann::json::parse(api.BodyString())["error"].get<std::string>().rfind("You have sent several", 0), 0u);
  // Only the two posts within the burst were published. The next address has a bucket of its own
  // and gets through at once.
  EXPECT_EQ(issues_->issues().size(), 2u);
  EXPECT_EQ(from("192.0.2.2:1000", "/contact", form, "application/x-www-form-urlencoded").status(), 200);
  // Waits for background publishing to end; otherwise an event sent late by the refused API call
  // could slip past the check for an empty list.
  ASSERT_TRUE(nostr::WaitForPublications(std::chrono::seconds(10)));
  EXPECT_TRUE(pool_->PublishedEvents().empty());
}

TEST_F(ContactTest, APIValidation) {
  auto key = nostr::SecretKey::Generate();
  ASSERT_TRUE(key);
  nostr::Event good = signedNote(*key);
  nostr::Event tampered = good;
  // Each variant breaks one thing. This one keeps the old id and signature, so both are stale, yet
  // the expected reply names the signature: that check comes before the one on the id.
  tampered.content = "altered";
  // Signed properly as kind 0, so nothing but the kind can be the reason for the refusal.
  nostr::Event kind0 = signedNote(*key, 0);
  nostr::Event badPubkey = good;
  badPubkey.pubkey = "zz";
  nostr::Event badSig = good;
  badSig.sig = "not-hex";
  nostr::Event wrongId = good;  // signature fine, id not the event's hash
  wrongId.id = std::string(64, 'a');
  // A page on another site can post text/plain or form types without a CORS preflight, but not
  // application/json. The rows expecting this reply carry a good event, so the type alone decides.
  const std::string notJSON = "Unsupported content type: send the event as application/json\n";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string reply;  // exact, or a prefix when it ends in "*"
    // An empty type makes post() send no Content-Type at all, which must be refused like a wrong
    // one.
    std::string type = "application/json";
  } cases[] = {
      {"text/plain, as any page may post", apiBody(good), 415, notJSON, "text/plain"},
      {"form type", apiBody(good), 415, notJSON, "application/x-www-form-urlencoded"},
      {"no type", apiBody(good), 415, notJSON, ""},
      {"id not the hash", apiBody(wrongId), 400, "Invalid event id: the id is not the hash of the event's content\n"},
      {"not JSON", "nope", 400, "Invalid JSON: *"},
      {"empty", "", 400, "Invalid JSON: *"},
      {"no event", "{\"other\": 1}", 400, "Event is required\n"},
      {"null event", "{\"event\": null}", 400, "Event is required\n"},
      {"event not an object", "{\"event\": \"x\"}", 400, "Invalid JSON: *"},
      {"kind 0", apiBody(kind0), 400, "Invalid event kind: expected 1, got 0\n"},
      {"tampered", apiBody(tampered), 400, "Invalid event signature\n"},
      {"bad pubkey", apiBody(badPubkey), 400, "Failed to check signature: event pubkey 'zz' is invalid hex*"},
      {"bad signature", apiBody(badSig), 400, "Failed to check signature: signature 'not-hex' is invalid hex*"},
  };
  auto s = make();
  for (const auto& c : cases) {
    auto w = post(*s, "/api/contact", c.body, c.type);
    EXPECT_EQ(w.status(), c.status) << c.name;
    std::string body = w.BodyString();
    // A trailing "*" marks a reply whose end comes from the parser or decoder; only the text
    // before it is compared, so their wording may vary.
    if (c.reply.back() == '*') {
      EXPECT_EQ(body.rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u) << c.name << ": " << body;
    } else {
      EXPECT_EQ(body, c.reply) << c.name;
    }
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(w.header().Get("X-Frame-Options"), "DENY") << c.name;
  }
  EXPECT_TRUE(pool_->PublishedEvents().empty());
}

TEST_F(ContactTest, APIPublishesToEveryContactRelay) {
  nostr::testing::LogCapture logs;
  auto key = nostr::SecretKey::Generate();
  nostr::Event e = signedNote(*key);
  // The three relays cover three outcomes: c1 cannot be reached, c3 connects but rejects the
  // event, and c2 takes it. One acceptance is enough for a success reply.
  pool_->RefuseConnections("wss://c1.test");
  pool_->RejectEvents("wss://c3.test", "blocked: \"spam\"");
  auto s = make();
  // Member names match without regard to case; only the first JSON value counts.
  auto w = post(*s, "/api/contact", "{\"EVENT\": " + nostr::ToJson(e) + "} trailing", "application/json");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.BodyString(), "{\"success\": true, \"event_id\": \"" + e.id + "\"}");
  // Relays are tried side by side; the reply may come before the slower ones end.
  ASSERT_TRUE(nostr::WaitForPublications(std::chrono::seconds(10)));
  auto published = pool_->PublishedEvents();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].url, "wss://c2.test");
  EXPECT_EQ(published[0].event.id, e.id);
  auto attempts = pool_->ConnectAttempts();
  // The relays are tried side by side, so attempts are recorded in no fixed order and must be
  // sorted before the comparison.
  std::sort(attempts.begin(), attempts.end());
  EXPECT_EQ(attempts, (std::vector<std::string>{"wss://c1.test", "wss://c2.test", "wss://c3.test"}));
  // Two and not three, since c1 never got a connection to close; c3 counts although it rejected
  // the event.
  EXPECT_EQ(pool_->Closes(), 2);  // every connection used is closed
  EXPECT_EQ(logs.With("Failed to connect to contact relay").size(), 1u);
  EXPECT_EQ(logs.With("Failed to publish to contact relay").size(), 1u);
  auto ok = logs.With("Published contact event to relay");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["relay"], "wss://c2.test");
  EXPECT_EQ(ok[0]["event_id"], e.id);
}

TEST_F(ContactTest, APISameEventIsPublishedOnce) {
  auto key = nostr::SecretKey::Generate();
  nostr::Event e = signedNote(*key);
  auto s = make();
  const std::string ok = "{\"success\": true, \"event_id\": \"" + e.id + "\"}";
  // The second type differs in case and adds a charset, and must still count as JSON. Its post
  // repeats the event and gets the same success reply.
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8"}) {
    auto w = post(*s, "/api/contact", apiBody(e), type);
    EXPECT_EQ(w.status(), 200) << type;
    EXPECT_EQ(w.BodyString(), ok) << type;
  }
  ASSERT_TRUE(nostr::WaitForPublications(std::chrono::seconds(10)));
  // Two posts to three relays would give six events if the repeat were sent again. The connection
  // count below shows that the repeat did not even contact a relay.
  EXPECT_EQ(pool_->PublishedEvents().size(), 3u);  // once per contact relay
  EXPECT_EQ(pool_->ConnectAttempts().size(), 3u);
}

TEST_F(ContactTest, APIAllRelaysFailingGivesValidJSON) {
  nostr::testing::LogCapture logs;
  auto key = nostr::SecretKey::Generate();
  nostr::Event e = signedNote(*key);
  // All three fail, each in its own way. The last reason holds quotes, a backslash and a line
  // feed, which must be escaped for the error reply to be valid JSON.
  pool_->RefuseConnections("wss://c1.test");
  pool_->RejectEvents("wss://c2.test", "first");
  pool_->RejectEvents("wss://c3.test", "blocked: \"quoted\" \\ reason\n");
  auto s = make();
  auto w = post(*s, "/api/contact", apiBody(e), "application/json");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  std::string body = w.BodyString();
  EXPECT_EQ(body.rfind("{\"error\": \"", 0), 0u);
  auto j = nlohmann::json::parse(body);  // throws when not valid JSON
  // Parsing gives the reason back unchanged, so the escaping loses nothing. The reason shown is
  // that of c3, the last relay in the list, not the "first" from c2.
  EXPECT_EQ(j["error"], "Failed to publish to any relay: blocked: \"quoted\" \\ reason\n");
  EXPECT_TRUE(logs.Has("Failed to publish contact event to any relay: blocked: \"quoted\" \\ reason\n"));

  // No contact relays at all.
  auto none = std::make_shared<nostr::Client>(pool_, "", std::vector<std::string>{}, std::vector<std::string>{});
  // An empty relay list ends in the same 500 and JSON form, with a reason of its own, instead of
  // counting as a success because nothing failed.
  auto s2 = NewServer(0, cache::NewCache(), cache::NewFeedCache(), nullptr, issues_, "", gen_, none, Options{});
  auto w2 = post(*s2, "/api/contact", apiBody(e), "application/json");
  EXPECT_EQ(w2.status(), 500);
  EXPECT_EQ(nlohmann::json::parse(w2.BodyString())["error"],
            "Failed to publish to any relay: no contact relays configured");
}

// Nesting deep enough to exhaust the stack when the event is re-serialised is
// refused up front, wherever it sits; brackets inside strings do not count.
TEST_F(ContactTest, APIRefusesDeepNesting) {
  // Repeats open n times, then mid, then close n times: deep(2, "[", "", "]") gives "[[]]", and
  // deep(1, "{\"a\":", "1", "}") gives {"a":1}.
  auto deep = [](size_t n, const std::string& open, const std::string& mid, const std::string& close) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    s += mid;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  const std::string tooDeep = "Invalid JSON: exceeded max depth\n";
  // The rows place the nesting inside the event, in a tag, beside the event and in text that never
  // closes. The string row has an escaped quote between its brackets, so a scan that took it for
  // the end of the string would start counting the braces after it.
  struct Case {
    std::string name;
    std::string body;
    std::string reply;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"arrays as the event", "{\"event\":" + deep(100000, "[", "", "]") + "}", tooDeep},
      {"objects as the event", "{\"event\":" + deep(100000, "{\"a\":", "1", "}") + "}", tooDeep},
      {"arrays in a tag", "{\"event\":{\"kind\":1,\"tags\":[[\"t\"," + deep(70000, "[", "", "]") + "]]}}", tooDeep},
      {"beside the event", "{\"x\":" + deep(70000, "[", "", "]") + ",\"event\":null}", tooDeep},
      {"unterminated", std::string(500000, '['), tooDeep},
      {"moderate depth reaches the event check", "{\"event\":" + deep(500, "[", "", "]") + "}", "Invalid JSON: *"},
      {"brackets in strings", "{\"event\":null,\"x\":\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"}",
       "Event is required\n"},
      {"only the first value counts", "{\"event\":null} " + std::string(5000, '['), "Event is required\n"},
  };
  auto s = make();
  for (const auto& c : cases) {
    auto w = post(*s, "/api/contact", c.body, "application/json");
    EXPECT_EQ(w.status(), 400) << c.name;
    std::string body = w.BodyString();
    if (c.reply.back() == '*') {
      EXPECT_EQ(body.rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u) << c.name << ": " << body;
      // The refusal for depth also begins with "Invalid JSON: ", so the prefix alone would accept
      // it. This makes sure that 500 levels pass the depth check and fail only because the event
      // is not an object.
      EXPECT_NE(body, tooDeep) << c.name;
    } else {
      EXPECT_EQ(body, c.reply) << c.name;
    }
  }
}

TEST_F(ContactTest, APIBodyLimit) {
  auto s = make();
  http::Request r = http::NewRequest("POST", "/api/contact", std::string(100, ' '));
  r.header.Set("Content-Type", "application/json");
  // The limit depends on the route: 1 << 20 is 1048576 bytes here, eight times the form's 131072.
  EXPECT_EQ(s->handler().MaxBodyBytes(r), 1 << 20);
  // The body is only 100 spaces, so the flag alone must bring the 413, before any attempt to parse
  // the body as JSON, which would give a 400.
  r.bodyTooLarge = true;
  auto w = http::ServeInProcess(s->handler(), r);
  EXPECT_EQ(w.status(), 413);
  EXPECT_EQ(w.BodyString(), "Request body too large\n");
}

}  // namespace
}  // namespace server
