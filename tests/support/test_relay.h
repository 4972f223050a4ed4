// Relays for tests: a real relay (tests/lib/relay.js) or the scriptable
// misbehaving one (tests/lib/badrelay.js), each a `node` child process on
// 127.0.0.1 with a port picked at run time, stopped when the object is destroyed.
//
//   auto relay = testsupport::TestRelay::StartReal();        // Result<unique_ptr<TestRelay>>
//   ASSERT_TRUE(relay) << relay.error().message();
//   testsupport::Signer alice;
//   auto note = alice.Sign(1, "hello");                       // kind 1, created_at now
//   ASSERT_TRUE(testsupport::PublishAll((*relay)->Url(), {note}));
//   nostr::Client client((*relay)->Url(), {}, {});
//
//   auto bad = testsupport::TestRelay::StartBad("no-eose");   // modes: see badrelay.js
//   (*bad)->SetMode("reject");
//   (*bad)->Received();                                       // what clients sent it
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace testsupport {

class TestRelay {
 public:
  // node tests/lib/relay.js [args...]: @nostr-relay with in-memory SQLite. It
  // applies NIP-09 deletions itself and does not keep kind 5 events.
  static errors::Result<std::unique_ptr<TestRelay>> StartReal(std::vector<std::string> args = {});
  // node tests/lib/badrelay.js --mode <mode> [args...]. It stores every EVENT it
  // is sent (unchecked) while its mode accepts events, so seed it in "normal"
  // mode and switch with SetMode.
  static errors::Result<std::unique_ptr<TestRelay>> StartBad(const std::string& mode = "normal",
                                                           std::vector<std::string> args = {});

  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  int Port() const { return port_; }
  // "ws://127.0.0.1:<port>"
  std::string Url() const;

  // badrelay only: changes the mode for every later message; true once acknowledged.
  bool SetMode(const std::string& mode);
  // badrelay only: "CLEAR" forgets the stored events, "DROPALL" drops every connection.
  bool Control(const std::string& command);
  // badrelay only: every message clients sent, in order of arrival, up to now
  // (synchronised with the relay process).
  std::vector<std::string> Received() const;
  // badrelay only: waits (up to `timeout`) for a received message satisfying pred.
  bool WaitForReceived(const std::function<bool(const std::string&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // badrelay only: WebSocket connections accepted so far (synchronised).
  int Connections() const;

 private:
  struct Impl;
  explicit TestRelay(std::unique_ptr<Impl> impl);
  static errors::Result<std::unique_ptr<TestRelay>> Start(const std::string& script, std::vector<std::string> args);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A fresh key that signs events.
class Signer {
 public:
  Signer();
  const std::string& Pubkey() const { return pubkey_; }
  // A signed event; created_at 0 means now.
  nostr::EventPtr Sign(int64_t kind, std::string content, nostr::Tags tags = {}, int64_t created_at = 0) const;

 private:
  nostr::SecretKey key_;
  std::string pubkey_;
};

// Publishes the events to the relay through a pool connection of its own and
// waits for every OK; the first rejection or failure is returned.
errors::Status PublishAll(const std::string& url, const std::vector<nostr::EventPtr>& events);

// A loopback URL where nothing listens (the port was bound, then released).
std::string ClosedPortUrl();

}  // namespace testsupport
