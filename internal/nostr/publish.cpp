// Each relay of a publication gets a short-lived thread of its own: connecting and
// waiting for OK block, and one stalled relay must not hold up the answer.
#include "internal/nostr/publish.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace nostr {
namespace {

// Publications in flight, process-wide. Never destroyed, so threads that are still
// ending while the process exits touch nothing that has been torn down.
struct InFlight {
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
};

InFlight& inFlight() {
  static InFlight* f = new InFlight;
  return *f;
}

// Relay threads at most, process-wide. A relay that never answers keeps its thread
// until the deadline; beyond this many, new publications wait for a thread (within
// their own deadline), so that waiting requests, not threads, pile up where the
// admission gate turns them away.
constexpr size_t kMaxRelayThreads = 64;

struct Run {
  std::shared_ptr<const Client> client;
  std::shared_ptr<const Event> event;
  PublishObserver observer;
  ctx::Context work = ctx::Context::Background();
  ctx::CancelFunc cancelWork;

  std::mutex mu;
  std::condition_variable cv;
  size_t pending = 0;
  bool accepted = false;
  bool callerDone = false;
  std::vector<std::optional<errors::Error>> errors;  // by relay, in list order

  void finish(size_t index, const std::string& relay, bool connected, const errors::Status& st) {
    if (observer) observer(relay, connected, st);
    {
      std::lock_guard lock(mu);
      --pending;
      if (st) accepted = true;
      else errors[index] = st.error();
    }
    cv.notify_all();
  }

  // The failure of the relay latest in the list: when all failed, the last relay's.
  std::optional<errors::Error> lastError() const {
    for (auto it = errors.rbegin(); it != errors.rend(); ++it)
      if (*it) return *it;
    return std::nullopt;
  }
};

void publishOne(const std::shared_ptr<Run>& run, size_t index, const std::string& relay) {
  auto conn = run->client->ConnectToRelay(run->work, relay);
  if (!conn) return run->finish(index, relay, false, errors::Fail(conn.error()));
  errors::Status st = (*conn)->Publish(run->work, *run->event);
  (*conn)->Close();
  run->finish(index, relay, true, st);
}

}  // namespace

PublishOutcome PublishToRelays(const std::shared_ptr<const Client>& client, const ctx::Context& ctx,
                               const std::vector<std::string>& relays, const Event& event,
                               PublishObserver observer) {
  PublishOutcome out;
  if (relays.empty()) return out;
  auto deadline = ctx.Deadline().value_or(ctx::Clock::now() + kDefaultPublishDeadline);
  auto run = std::make_shared<Run>();
  run->client = client;
  run->event = std::make_shared<const Event>(event);
  run->observer = std::move(observer);
  // The background work keeps the caller's deadline but not its cancellation: the
  // caller cancels its context as soon as it has its answer.
  auto [work, cancel] = ctx::WithDeadline(ctx::Context::Background(), deadline);
  run->work = work;
  run->cancelWork = std::move(cancel);
  run->pending = relays.size();
  run->errors.resize(relays.size());

  for (size_t index = 0; index < relays.size(); ++index) {
    const std::string& relay = relays[index];
    {
      auto& f = inFlight();
      std::unique_lock lock(f.mu);
      bool room = f.cv.wait_until(lock, deadline, [&] { return f.running < kMaxRelayThreads; });
      if (!room || ctx.Done()) {
        lock.unlock();
        run->finish(index, relay, false,
                    errors::Fail(errors::Errorf("failed to connect: %w", ctx.Done() ? ctx.Err() : ctx::DeadlineExceeded())));
        continue;
      }
      ++f.running;
    }
    try {
      std::thread([run, index, relay] {
        publishOne(run, index, relay);
        auto& f = inFlight();
        {
          std::lock_guard lock(f.mu);
          --f.running;
        }
        f.cv.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(inFlight().mu);
        --inFlight().running;
      }
      run->finish(index, relay, false, errors::Fail(errors::Errorf("failed to start publishing: %s", e.what())));
    }
  }

  ctx::Registration reg = ctx.OnDone([run] {
    {
      std::lock_guard lock(run->mu);
      run->callerDone = true;
    }
    run->cv.notify_all();
  });
  std::unique_lock lock(run->mu);
  run->cv.wait(lock, [&] { return run->accepted || run->pending == 0 || run->callerDone; });
  out.accepted = run->accepted;
  out.lastError = run->lastError();
  if (!out.accepted && !out.lastError) out.lastError = ctx.Err();
  return out;
}

bool WaitForPublications(std::chrono::steady_clock::duration timeout) {
  auto& f = inFlight();
  std::unique_lock lock(f.mu);
  return f.cv.wait_for(lock, timeout, [&] { return f.running == 0; });
}

}  // namespace nostr
