#include "platform/relaypool/pool.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/relaypool/query.h"
#include "platform/relaypool/relay_conn.h"
#include "platform/relaypool/url.h"

namespace relaypool {
namespace {

using detail::QueryState;
using detail::RelayConn;

// The caller's handle on a private connection: Close(), or dropping the last
// reference, closes the connection under it.
class PrivateConn final : public Connection {
 public:
  explicit PrivateConn(std::shared_ptr<RelayConn> conn) : conn_(std::move(conn)) {}
  ~PrivateConn() override { conn_->Close(); }
  PrivateConn(const PrivateConn&) = delete;
  PrivateConn& operator=(const PrivateConn&) = delete;

  const std::string& Url() const override { return conn_->Url(); }
  errors::Status Publish(const ctx::Context& ctx, const nostr::Event& event) override {
    return conn_->Publish(ctx, event);
  }
  void Close() override { conn_->Close(); }

 private:
  const std::shared_ptr<RelayConn> conn_;
};

class PoolImpl final : public Pool {
 public:
  explicit PoolImpl(PoolOptions options) : options_(options), rt_(detail::NewRuntime(options_)) {}

  ~PoolImpl() override {
    std::map<std::string, std::shared_ptr<RelayConn>> conns;
    std::vector<std::weak_ptr<RelayConn>> privates;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
      privates.swap(private_);
    }
    for (auto& [url, c] : conns) c->Close();
    // Private connections still held by callers end here too; their handles
    // then only report a closed connection.
    for (auto& weak : privates)
      if (auto c = weak.lock()) c->Close();
    detail::ShutdownRuntime(*rt_);
  }

  std::unique_ptr<Subscription> SubscribeManyEose(const ctx::Context& ctx, const std::vector<std::string>& urls,
                                                  const std::vector<nostr::Filter>& filters) override {
    auto q = std::make_shared<QueryState>(filters, options_.queue_capacity, options_.max_events_per_relay,
                                          options_.max_bytes_per_relay);
    for (const auto& u : urls) q->AddPart(q, NormalizeURL(u));
    auto sub = std::make_unique<detail::SubscriptionImpl>(q);
    if (ctx.Done()) {
      q->EndAll("deadline passed before the query started");
      return sub;
    }
    // One connection per distinct URL; those that have been quiet must answer a
    // ping first, and one that stays silent is replaced by a fresh connection.
    std::map<std::string, errors::Result<std::shared_ptr<RelayConn>>> conns;
    for (const auto& part : q->parts())
      if (!conns.contains(part->url)) conns.emplace(part->url, Get(part->url));
    std::vector<std::pair<std::string, std::shared_ptr<detail::Probe>>> probes;
    for (auto& [url, conn] : conns)
      if (conn)
        if (auto probe = (*conn)->StartProbe()) probes.emplace_back(url, std::move(probe));
    const auto until = std::chrono::steady_clock::now() + options_.pong_timeout + std::chrono::milliseconds(250);
    for (auto& [url, probe] : probes) {
      if (probe->Wait(until)) continue;
      auto& conn = conns.at(url);
      (*conn)->Close();
      conn = Get(url);
    }
    // Every part knows its connection before anything can end it.
    std::vector<std::shared_ptr<RelayConn>> hosts;
    for (const auto& part : q->parts()) {
      const auto& conn = conns.at(part->url);
      if (conn) part->host = *conn;
      hosts.push_back(conn ? *conn : nullptr);
    }
    sub->WatchContext(ctx);
    for (size_t i = 0; i < hosts.size(); ++i) {
      const auto& part = q->parts()[i];
      if (hosts[i]) {
        hosts[i]->StartPart(part);
      } else {
        q->PartEnded(*part, conns.at(part->url).error().message());
      }
    }
    return sub;
  }

  errors::Result<std::shared_ptr<Connection>> EnsureRelay(const std::string& url) override {
    auto conn = Get(NormalizeURL(url));
    if (!conn) return errors::Fail(errors::Errorf("failed to connect: %w", conn.error()));
    if (auto st = (*conn)->WaitReady(); !st) return errors::Fail(errors::Errorf("failed to connect: %w", st.error()));
    return std::shared_ptr<Connection>(*conn);
  }

  errors::Result<std::shared_ptr<Connection>> ConnectPrivate(const std::string& url) override {
    return ConnectPrivateUntil(url, ctx::Context::Background());
  }

  errors::Result<std::shared_ptr<Connection>> ConnectPrivateUntil(const std::string& url,
                                                                 const ctx::Context& ctx) override {
    if (ctx.Done()) return errors::Fail(errors::Errorf("failed to connect: %w", ctx.Err()));
    std::string normalized = NormalizeURL(url);
    auto address = ParseRelayURL(normalized);
    if (!address) return errors::Fail(errors::Errorf("failed to connect: %w", address.error()));
    auto conn = detail::NewRelayConn(rt_, normalized, std::move(*address));
    {
      std::lock_guard lock(mu_);
      std::erase_if(private_, [](const std::weak_ptr<RelayConn>& w) {
        auto c = w.lock();
        return !c || c->IsClosed();
      });
      private_.push_back(conn);
    }
    // The end of ctx closes the attempt, which ends the wait below.
    ctx::Registration stop = ctx.OnDone([conn] { conn->Close(); });
    auto st = conn->WaitReady();
    stop.Reset();
    if (ctx.Done()) {
      conn->Close();
      return errors::Fail(errors::Errorf("failed to connect: %w", ctx.Err()));
    }
    if (!st) {
      conn->Close();  // a stalled attempt must not linger
      return errors::Fail(errors::Errorf("failed to connect: %w", st.error()));
    }
    return std::shared_ptr<Connection>(std::make_shared<PrivateConn>(std::move(conn)));
  }

 private:
  // The live connection for a normalised URL, or a new one that is connecting.
  errors::Result<std::shared_ptr<RelayConn>> Get(const std::string& url) {
    auto address = ParseRelayURL(url);
    if (!address) return errors::Fail(address.error());
    std::lock_guard lock(mu_);
    auto& slot = conns_[url];
    if (!slot || slot->IsClosed()) slot = detail::NewRelayConn(rt_, url, std::move(*address));
    return slot;
  }

  const PoolOptions options_;
  std::shared_ptr<detail::Runtime> rt_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<RelayConn>> conns_;
  // Private connections, to close when the pool goes; pruned as new ones open.
  std::vector<std::weak_ptr<RelayConn>> private_;
};

}  // namespace

std::shared_ptr<Pool> NewPool(PoolOptions options) { return std::make_shared<PoolImpl>(std::move(options)); }

}  // namespace relaypool
