// Publishing one event to several relays at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

// Deadline of a publication whose context carries none.
inline constexpr std::chrono::seconds kDefaultPublishDeadline{10};

// Told once per relay as it finishes, from the relay's own thread: `connected`
// is false when no connection could be opened (status then holds that error).
using PublishObserver =
    std::function<void(const std::string& relay, bool connected, const errors::Status& status)>;

struct PublishOutcome {
  bool accepted = false;                 // at least one relay acknowledged the event
  // The failure of the relay latest in the list among those that had failed when
  // the call returned: when every relay failed, the last relay's.
  std::optional<errors::Error> lastError;
};

// Publishes `event` to every relay at once, each over a connection of its own.
// Connecting, sending and waiting for OK are bounded by ctx's deadline; nothing is
// sent once it has passed. Returns as soon as one relay has accepted the event, when
// every relay has failed, or when ctx ends. Relays still working then go on in the
// background until they finish or the deadline passes (they no longer depend on ctx
// being cancelled, only on its deadline), and report to the observer as they end.
PublishOutcome PublishToRelays(const std::shared_ptr<const Client>& client, const ctx::Context& ctx,
                               const std::vector<std::string>& relays, const Event& event,
                               PublishObserver observer = {});

// Waits until no publication is running, or `timeout` passes. True when none is left.
bool WaitForPublications(std::chrono::steady_clock::duration timeout);

}  // namespace nostr
