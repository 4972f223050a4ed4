/*
 * Runs WebSocket connections to relays on a few I/O threads. Opening goes through resolve, TCP
 * connect, optional TLS and the WebSocket handshake; then one read loop hands events to their
 * queries and OKs to waiting publishers. Calls from other threads post work to the connection's
 * strand, which owns the socket, subscriptions and write queue; state, error text and last-receive
 * time are shared by lock or atomic. A full query queue stops reading until the query resumes it.
 * Failures and closes end in Teardown, which releases parts, probes and publishers.
 */
#include "platform/relaypool/relay_conn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/logger/logger.h"
#include "platform/relaypool/protocol.h"

namespace relaypool::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// Owns the io_context and its threads, and is shared by the connections. The mutex orders Post
// against Shutdown: a handler is either queued while the work guard still holds or refused.
class Runtime {
 public:
  explicit Runtime(const PoolOptions& o) : options(o) {
    // Without this guard run() would return at once, since no connection has given it work yet.
    work.emplace(asio::make_work_guard(ioc));
    size_t n = o.io_threads == 0 ? 2 : o.io_threads;
    // Set before the first thread starts, because each Run subtracts one when it leaves.
    running = n;
    for (size_t i = 0; i < n; ++i) threads.emplace_back([this] { Run(); });
  }

  ~Runtime() { Shutdown(); }

  // Runs fn on the strand unless the runtime is shutting down.
  template <class Fn>
  bool Post(const Strand& strand, Fn&& fn) {
    std::lock_guard lock(mu);
    if (stopped) return false;
    // Posting with the lock held cannot deadlock on it: asio::post never runs fn inside the call.
    asio::post(strand, std::forward<Fn>(fn));
    return true;
  }

  void Shutdown() {
    {
      std::lock_guard lock(mu);
      if (shut_down) return;
      shut_down = true;
      stopped = true;
      // With the guard gone, run() returns as soon as the pending operations have completed.
      work.reset();
    }
    // Every connection has been closed: their operations complete with errors and
    // the threads run out of work. Stop hard if something still hangs.
    {
      std::unique_lock lock(mu);
      if (!done_cv.wait_for(lock, std::chrono::seconds(5), [&] { return running == 0; })) ioc.stop();
    }
    for (auto& t : threads)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    threads.clear();
  }

  // The TLS client settings, made at the first wss:// connection (loading the
  // system's CA store takes a while): TLS 1.2 or later, peers verified.
  ssl::context& Tls() {
    // Connections may be created on several threads; call_once makes them share one context.
    std::call_once(tls_once, [this] {
      tls.emplace(ssl::context::tls_client);
      tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      boost::system::error_code ec;
      tls->set_default_verify_paths(ec);
      // Adds to the system's certificates and does not replace them.
      if (!options.extra_ca_file.empty()) tls->load_verify_file(options.extra_ca_file, ec);
      tls->set_verify_mode(ssl::verify_peer);
    });
    return *tls;
  }

  const PoolOptions options;
  asio::io_context ioc;

 private:
  void Run() {
    // An exception from a handler leaves run(). Calling run() again needs no restart and carries
    // on with the remaining handlers, so one failure does not cost the pool a thread.
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& e) {
        logger::WithField("error", e.what()).Error("Relay pool I/O thread caught an exception");
      }
    }
    std::lock_guard lock(mu);
    --running;
    done_cv.notify_all();
  }

  std::once_flag tls_once;
  std::optional<ssl::context> tls;
  std::mutex mu;
  std::condition_variable done_cv;
  bool stopped = false;
  bool shut_down = false;
  size_t running = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
};

std::shared_ptr<Runtime> NewRuntime(const PoolOptions& options) { return std::make_shared<Runtime>(options); }
void ShutdownRuntime(Runtime& rt) { rt.Shutdown(); }

namespace {

constexpr size_t kChunk = 64 * 1024;
// Applies only when the caller's context has no deadline of its own.
constexpr std::chrono::seconds kDefaultPublishWait{7};

// Joins the thread blocked in Publish to the strand that sees the OK. Both hold it by shared_ptr,
// so either side may finish first. The end of the context has its own flag because it is not a
// result: if both are set, Publish returns the result.
struct PublishWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ctx_ended = false;
  errors::Status result;

  void Complete(errors::Status s) {
    {
      std::lock_guard lock(mu);
      // The first result stands, for example when an OK is followed by the loss of the connection.
      if (done) return;
      done = true;
      result = std::move(s);
    }
    cv.notify_all();
  }
  void ContextEnded() {
    {
      std::lock_guard lock(mu);
      ctx_ended = true;
    }
    cv.notify_all();
  }
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Lets the kernel notice a dead peer after about 60 + 3 * 10 = 90 seconds of silence. The no_delay
// option sends small frames such as REQ and CLOSE without waiting for more data. Failures to set
// options are ignored, so they do not end the connection.
void SetKeepAlive(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  s.set_option(tcp::no_delay(true), ec);
  int idle = 60, interval = 10, count = 3;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// One connection, over TLS or plain TCP by the template flag. Pending socket and timer operations
// hold a shared_ptr to it, so it stays alive until they complete.
template <bool kTls>
class WsConn final : public RelayConn, public std::enable_shared_from_this<WsConn<kTls>> {
  using Ws = std::conditional_t<kTls, TlsWs, PlainWs>;
  // Moves forward only: Connecting to Open to Closed, or straight from Connecting to Closed.
  enum class State { Connecting, Open, Closed };

 public:
  WsConn(std::shared_ptr<Runtime> rt, std::string url, RelayAddress address)
      : rt_(std::move(rt)),
        strand_(asio::make_strand(rt_->ioc)),
        url_(std::move(url)),
        addr_(std::move(address)),
        resolver_(strand_),
        timer_(strand_),
        heartbeat_(strand_),
        ws_(MakeStream()),
        chunk_(std::make_unique<std::array<char, kChunk>>()) {}

  // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    auto self = this->shared_from_this();
    if (!rt_->Post(strand_, [self] { self->DoStart(); })) MarkClosed("relay pool is shut down");
  }

  // Connection

  const std::string& Url() const override { return url_; }

  // Blocks the calling thread until the relay's OK, the loss of the connection, the end of the
  // context or the default wait. It must not be called on an I/O thread, which could be the one
  // needed to read the OK. While the connection is still opening the message is queued, and that
  // time counts towards the wait.
  errors::Status Publish(const ctx::Context& ctx, const nostr::Event& event) override {
    if (IsClosed()) return errors::Fail(errors::Errorf("connection to %s is closed", url_));
    if (ctx.Done()) return errors::Fail(errors::Errorf("no OK from %s for event %s: %w", url_, event.id, ctx.Err()));
    auto waiter = std::make_shared<PublishWaiter>();
    auto self = this->shared_from_this();
    std::string id = event.id;
    std::string msg = protocol::EventMessage(event);
    // Checked again on the strand: the message is not sent once the caller stopped waiting.
    if (!rt_->Post(strand_, [self, waiter, id, msg = std::move(msg), deadline = ctx.Deadline()]() mutable {
          self->DoPublish(waiter, id, std::move(msg), deadline);
        }))
      return errors::Fail(errors::Errorf("connection to %s is closed", url_));

    std::optional<ctx::Clock::time_point> limit;
    if (!ctx.Deadline()) limit = ctx::Clock::now() + kDefaultPublishWait;
    ctx::Registration reg = ctx.OnDone([waiter] { waiter->ContextEnded(); });
    bool timed_out = false;
    {
      std::unique_lock lock(waiter->mu);
      // The loop absorbs spurious wakeups, as the condition variable may wake with neither flag
      // set.
      while (!waiter->done && !waiter->ctx_ended) {
        if (limit) {
          if (waiter->cv.wait_until(lock, *limit) == std::cv_status::timeout && !waiter->done) {
            timed_out = true;
            break;
          }
        } else {
          waiter->cv.wait(lock);
        }
      }
      // A result that arrived together with the end of the context still wins.
      if (waiter->done) return waiter->result;
    }
    reg.Reset();
    // Takes the waiter out of publishes_, which would otherwise hold it until an OK or the
    // teardown. This has to happen on the strand.
    rt_->Post(strand_, [self, waiter, id] { self->ForgetPublish(waiter, id); });
    errors::Error cause = timed_out ? ctx::DeadlineExceeded() : ctx.Err();
    return errors::Fail(errors::Errorf("no OK from %s for event %s: %w", url_, id, cause));
  }

  // The state changes at once, so IsClosed is true on return, while the socket and the parts are
  // released later on the strand. A second call does nothing.
  void Close() override {
    if (!MarkClosed("connection closed")) return;
    auto self = this->shared_from_this();
    rt_->Post(strand_, [self] { self->Teardown(); });
  }

  // RelayConn

  bool IsClosed() const override {
    std::lock_guard lock(state_mu_);
    return state_ == State::Closed;
  }

  // Returns as soon as the attempt succeeds or fails, with the recorded reason on failure. Like
  // Publish, it blocks and so does not belong on an I/O thread.
  errors::Status WaitReady() override {
    std::unique_lock lock(state_mu_);
    // The connect timer ends the attempt; the extra margin only guards against a stall.
    auto bound = rt_->options.connect_timeout + std::chrono::seconds(5);
    if (!state_cv_.wait_for(lock, bound, [&] { return state_ != State::Connecting; }))
      return errors::Fail("connection attempt timed out");
    if (state_ == State::Open) return {};
    return errors::Fail(error_);
  }

  void StartPart(std::shared_ptr<RelayPart> part) override {
    auto self = this->shared_from_this();
    auto p = part;
    if (!rt_->Post(strand_, [self, p = std::move(p)] { self->DoStartPart(p); })) {
      // No handler will run any more, so the part is ended here; otherwise the reader would wait
      // for it in Next.
      if (auto q = part->query.lock()) q->PartEnded(*part, "relay pool is shut down");
    }
  }

  // Returns nullptr when no probe is needed: the connection is not open, or it was heard from
  // within reuse_check. Otherwise the probe finishes with true on the next sign of life and with
  // false on failure.
  std::shared_ptr<Probe> StartProbe() override {
    {
      std::lock_guard lock(state_mu_);
      if (state_ != State::Open) return nullptr;
    }
    if (QuietFor() < rt_->options.reuse_check) return nullptr;
    auto probe = std::make_shared<Probe>();
    auto self = this->shared_from_this();
    if (!rt_->Post(strand_, [self, probe] { self->DoProbe(probe); })) probe->Finish(false);
    return probe;
  }

  // PartHost

  void CancelPart(const std::string& sub_id) override {
    auto self = this->shared_from_this();
    rt_->Post(strand_, [self, sub_id] {
      // Being in subs_ means that a REQ was queued and neither EOSE nor CLOSED has been handled,
      // so a CLOSE goes out only for a subscription still open on this side.
      if (self->subs_.erase(sub_id) && !self->torn_down_) self->Send(protocol::Close(sub_id));
    });
  }

 private:
  // Chosen at compile time, as the two stream types take different constructor arguments. It uses
  // rt_ and strand_, which therefore must be declared before ws_.
  Ws MakeStream() {
    if constexpr (kTls) {
      return Ws(strand_, rt_->Tls());
    } else {
      return Ws(strand_);
    }
  }

  auto& Tcp() { return beast::get_lowest_layer(ws_); }

  // Marks the connection closed (any thread). False when it already was.
  bool MarkClosed(const std::string& reason) {
    {
      std::lock_guard lock(state_mu_);
      // The first reason is kept; later failures, often mere results of the close, do not
      // overwrite it.
      if (state_ == State::Closed) return false;
      state_ = State::Closed;
      error_ = reason;
    }
    state_cv_.notify_all();
    return true;
  }

  // Fails the connection (on the strand).
  void Fail(const std::string& reason) {
    if (MarkClosed(reason))
      logger::WithField("relay", url_).WithField("error", reason).Debug("Relay connection closed");
    // Runs even if Close had already marked the state, because marking alone does not free the
    // socket.
    Teardown();
  }

  // Releases everything (on the strand): the socket, every part, every waiter.
  void Teardown() {
    if (torn_down_) return;
    // Set before the cancels below, so that handlers they complete see it and return without
    // touching the connection again.
    torn_down_ = true;
    boost::system::error_code ec;
    timer_.cancel();
    heartbeat_.cancel();
    resolver_.cancel();
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
    Tcp().close();
    const std::string reason = CloseReason();
    // Moved out first, so subs_ is already empty while the queries are told of the end.
    auto subs = std::move(subs_);
    subs_.clear();
    for (auto& [id, part] : subs)
      if (auto q = part->query.lock()) q->PartEnded(*part, "connection lost: " + reason);
    for (auto& p : probes_) p->Finish(false);
    probes_.clear();
    for (auto& [id, w] : publishes_)
      w->Complete(errors::Fail(errors::Errorf("connection to %s lost before OK: %s", url_, reason)));
    publishes_.clear();
    if (!writing_) wq_.clear();  // a frame in flight keeps its buffer until it completes
    std::string().swap(msg_);
  }

  std::string CloseReason() const {
    std::lock_guard lock(state_mu_);
    return error_;
  }

  void DoStart() {
    if (torn_down_) return;
    // Close may have been called between the constructor and this handler.
    if (IsClosed()) return Teardown();
    auto self = this->shared_from_this();
    // One timer covers the whole opening, from the name lookup to the WebSocket handshake; OnOpen
    // cancels it.
    timer_.expires_after(rt_->options.connect_timeout);
    timer_.async_wait([self](const boost::system::error_code& ec) {
      if (ec || self->torn_down_) return;
      bool connecting;
      {
        // The timer may have fired just before OnOpen cancelled it, with this handler already
        // queued; the state tells whether the opening is really late.
        std::lock_guard lock(self->state_mu_);
        connecting = self->state_ == State::Connecting;
      }
      if (connecting) self->Fail("connection attempt timed out");
    });
    resolver_.async_resolve(addr_.host, addr_.port,
                            [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                              self->OnResolve(ec, std::move(results));
                            });
  }

  void OnResolve(const boost::system::error_code& ec, tcp::resolver::results_type results) {
    if (torn_down_) return;
    if (ec) return Fail(ec.message());
    auto self = this->shared_from_this();
    Tcp().async_connect(results, [self](const boost::system::error_code& ec, const tcp::endpoint&) {
      self->OnTcpConnect(ec);
    });
  }

  void OnTcpConnect(const boost::system::error_code& ec) {
    if (torn_down_) return;
    if (ec) return Fail(ec.message());
    SetKeepAlive(Tcp().socket());
    auto self = this->shared_from_this();
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // Sends the host name in the handshake, so a server with several names can pick the right
      // certificate.
      if (!IsIpLiteral(addr_.host) && !SSL_set_tlsext_host_name(tls.native_handle(), addr_.host.c_str()))
        return Fail("failed to set TLS server name");
      tls.set_verify_mode(ssl::verify_peer);
      // The certificate must also belong to this host; verify_peer by itself checks only the
      // chain.
      tls.set_verify_callback(ssl::host_name_verification(addr_.host));
      tls.async_handshake(ssl::stream_base::client, [self](const boost::system::error_code& ec) {
        if (self->torn_down_) return;
        if (ec) return self->Fail("TLS handshake failed: " + ec.message());
        self->WsHandshake();
      });
    } else {
      WsHandshake();
    }
  }

  void WsHandshake() {
    // Beast's own timeouts and pings are off, since the connect timer and the heartbeat do that
    // work.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "tolvern-relaypool"); }));
    // Zero turns off Beast's limit, which would fail the connection where OnRead merely skips the
    // message.
    ws_.read_message_max(0);  // sizes are checked while reading; see OnRead
    // Each message goes out as a single frame.
    ws_.auto_fragment(false);
    auto self = this->shared_from_this();
    ws_.async_handshake(addr_.host_header, addr_.target, [self](const boost::system::error_code& ec) {
      if (self->torn_down_) return;
      if (ec) return self->Fail("WebSocket handshake failed: " + ec.message());
      self->OnOpen();
    });
  }

  // Switches to normal running and sends what was queued during the opening. The control callback
  // holds a plain pointer: it is stored in ws_, a member, and a shared_ptr there would keep the
  // connection alive for good. It runs only inside reads, which hold their own reference.
  void OnOpen() {
    timer_.cancel();
    bool closed;
    {
      // Close may come from another thread during the handshake. Checking and setting under one
      // lock keeps a closed connection from turning Open again.
      std::lock_guard lock(state_mu_);
      closed = state_ == State::Closed;
      if (!closed) state_ = State::Open;
    }
    if (closed) return Teardown();
    state_cv_.notify_all();
    ws_.text(true);
    // Pongs (and pings) count as signs of life; Beast answers pings itself.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { OnActivity(); });
    OnActivity();
    ScheduleHeartbeat();
    DoRead();
    if (!wq_.empty() && !writing_) DoWrite();
  }

  // Liveness. Every frame received marks the connection alive and answers any
  // probe; the heartbeat pings a quiet connection and fails one whose pong is late.

  using SteadyClock = std::chrono::steady_clock;

  // Any received data counts, not just a pong, so a relay busy sending a long answer is not failed
  // for a late pong.
  void OnActivity() {
    last_rx_.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
    ping_outstanding_ = false;
    for (auto& p : probes_) p->Finish(true);
    probes_.clear();
  }

  // Callable from any thread. Relaxed order is enough, because the timestamp stands alone and no
  // other data is read on the strength of it.
  SteadyClock::duration QuietFor() const {
    return SteadyClock::now().time_since_epoch() -
           SteadyClock::duration(last_rx_.load(std::memory_order_relaxed));
  }

  void SendPing() {
    // With a ping already waiting, its send time is kept, so pong_timeout runs from the oldest
    // unanswered ping.
    if (ping_outstanding_ || torn_down_) return;
    ping_outstanding_ = true;
    ping_sent_ = SteadyClock::now();
    if (pinging_) return;  // the previous ping frame is still being written
    pinging_ = true;
    auto self = this->shared_from_this();
    ws_.async_ping({}, [self](const boost::system::error_code& ec) {
      self->pinging_ = false;
      if (self->torn_down_) return;
      if (ec) self->Fail("failed to send ping: " + ec.message());
    });
  }

  void ScheduleHeartbeat() {
    auto self = this->shared_from_this();
    // Checks at least four times per pong_timeout and at least every 250 ms: a timeout of 400 ms
    // gives 100 ms, one of 10 s gives 250 ms.
    heartbeat_.expires_after(std::min<SteadyClock::duration>(rt_->options.pong_timeout / 4, std::chrono::milliseconds(250)));
    heartbeat_.async_wait([self](const boost::system::error_code& ec) {
      if (ec || self->torn_down_) return;
      self->Heartbeat();
      if (!self->torn_down_) self->ScheduleHeartbeat();
    });
  }

  // Skipping paused connections leaves no old ping behind: the read that led to the pause had
  // already cleared ping_outstanding_, and no ping is sent during the pause.
  void Heartbeat() {
    // A paused connection is quiet because the reader is behind, not the relay.
    if (paused_) return;
    const auto& o = rt_->options;
    if (ping_outstanding_) {
      if (SteadyClock::now() - ping_sent_ >= o.pong_timeout) {
        Fail(errors::Sprintf("no answer to ping within %d ms",
                             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(o.pong_timeout).count())));
      }
      return;
    }
    // The allowed silence depends on whether a subscription is waiting for an answer.
    if (QuietFor() >= (subs_.empty() ? o.idle_ping : o.busy_ping)) SendPing();
  }

  // Looks at the quiet time again, as a frame may have arrived between StartProbe and this
  // handler. An outstanding ping is shared, and its pong answers all waiting probes.
  void DoProbe(const std::shared_ptr<Probe>& probe) {
    if (torn_down_) return probe->Finish(false);
    // Paused, the connection is quiet because a reader is behind, not the relay.
    if (paused_ || QuietFor() < rt_->options.reuse_check) return probe->Finish(true);
    probes_.push_back(probe);
    SendPing();
  }

  // Writing: one frame in flight, the rest queued.

  void Send(std::string msg) {
    if (torn_down_) return;
    wq_.push_back(std::move(msg));
    if (!writing_ && Opened()) DoWrite();
  }

  bool Opened() {
    std::lock_guard lock(state_mu_);
    return state_ == State::Open;
  }

  // Beast allows one write at a time, which writing_ enforces. The frame stays at the front of wq_
  // until it is written, because the buffer only points to it; adding to the back of a deque does
  // not move it.
  void DoWrite() {
    writing_ = true;
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(wq_.front()), [self](const boost::system::error_code& ec, size_t) {
      self->writing_ = false;
      if (self->torn_down_) return;
      if (ec) return self->Fail(ec.message());
      self->wq_.pop_front();
      if (!self->wq_.empty()) self->DoWrite();
    });
  }

  // Reading: a message is assembled from pieces so that one larger than the limit
  // is skipped without being held in memory and without ending the connection.

  void DoRead() {
    auto self = this->shared_from_this();
    ws_.async_read_some(asio::buffer(*chunk_), [self](const boost::system::error_code& ec, size_t n) {
      self->OnRead(ec, n);
    });
  }

  // Handles one piece of a message. Exactly one read is outstanding while the connection runs
  // unpaused, since the next starts only at the end of this function.
  void OnRead(const boost::system::error_code& ec, size_t n) {
    if (torn_down_) return;
    if (ec == websocket::error::closed) return Fail("connection closed by relay");
    if (ec) return Fail(ec.message());
    OnActivity();
    if (!discarding_) {
      // Checked before appending, so msg_ never grows past the limit. With a limit of 100,000
      // bytes, a first piece of 65,536 fits, and a second of that size would make 131,072 and
      // starts the discarding.
      if (msg_.size() + n > rt_->options.max_message_bytes) {
        discarding_ = true;
        std::string().swap(msg_);
        logger::WithField("relay", url_)
            .WithField("limit", rt_->options.max_message_bytes)
            .Debug("Dropping oversized relay message");
      } else {
        msg_.append(chunk_->data(), n);
      }
    }
    if (ws_.is_message_done()) {
      // Binary messages are dropped here too, without ending the connection.
      if (!discarding_ && ws_.got_text()) HandleMessage(msg_);
      discarding_ = false;
      msg_.clear();
      // clear() keeps the memory for the next message; above 256 KiB it is given back, so one
      // large message does not stay allocated.
      if (msg_.capacity() > 4 * kChunk) std::string().swap(msg_);
    }
    // Without a new read the socket's receive buffer fills up and TCP slows the relay down.
    if (torn_down_ || paused_) return;
    DoRead();
  }

  void Resume() {
    // A resume can arrive after a teardown, and a read must not be started then.
    if (!paused_ || torn_down_) return;
    paused_ = false;
    DoRead();
  }

  // The subscription id of an EVENT message, read from its start without
  // parsing the rest; nullopt when the start has another shape.
  static std::optional<std::string_view> EventSubId(std::string_view t) {
    // For ["EVENT", "q7", {...}] this returns q7, a view into the text.
    size_t i = 0;
    auto ws = [&] {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    auto lit = [&](std::string_view s) {
      ws();
      if (t.substr(i, s.size()) != s) return false;
      i += s.size();
      return true;
    };
    if (!lit("[") || !lit("\"EVENT\"") || !lit(",") || !lit("\"")) return std::nullopt;
    size_t end = t.find_first_of("\"\\", i);
    // An id with a backslash would need unescaping, so it is left to the full parser. Ids from
    // NewSubscriptionId contain none.
    if (end == std::string_view::npos || t[end] != '"') return std::nullopt;
    return t.substr(i, end - i);
  }

  void HandleMessage(const std::string& text) {
    // On(EventMsg) charges this size to the part's byte budget.
    msg_bytes_ = text.size();
    // Events for a subscription that has ended (a budget, CLOSE sent) are
    // skipped before their bulk is parsed.
    if (auto sub = EventSubId(text); sub && !subs_.contains(std::string(*sub))) return;
    auto msg = protocol::Parse(text);
    if (!msg) {
      if (logger::Enabled(logger::Level::Debug))
        logger::WithField("relay", url_).WithField("message", text.substr(0, 200)).Debug("Ignoring malformed relay message");
      return;
    }
    std::visit([this](auto& m) { On(m); }, *msg);
  }

  void On(protocol::EventMsg& m) {
    auto it = subs_.find(m.sub_id);
    if (it == subs_.end()) return;
    auto part = it->second;
    auto q = part->query.lock();
    if (!q) return;
    // Saves validating an event that another relay has already delivered. Push decides again under
    // its lock, as two connections may pass this point with the same id. Ids are recorded only by
    // Push, after validation, so an invalid copy does not block a good one.
    if (q->Seen(m.event.id)) return;
    std::string why;
    if (!q->Matches(m.event)) {
      why = "does not match the subscription's filters";
    } else if (auto valid = nostr::ValidateEvent(m.event); !valid) {
      why = valid.error().message();
    }
    if (!why.empty()) {
      if (logger::Enabled(logger::Level::Debug))
        logger::WithField("relay", url_).WithField("event_id", m.event.id).WithField("reason", why).Debug("Dropped invalid event from relay");
      return;
    }
    // With a budget of 10, the tenth event is still queued and an eleventh new, valid one ends the
    // part. Duplicates and invalid events do not count.
    if (part->accepted >= q->relay_budget()) {
      // More than the filters asked for: a flooding relay; its part ends here.
      logger::WithField("relay", url_).WithField("limit", q->relay_budget()).Debug("Relay sent more events than asked for");
      subs_.erase(it);
      Send(protocol::Close(part->sub_id));
      q->PartEnded(*part, errors::Sprintf("relay sent more events than the query asked for (%d)", static_cast<int>(q->relay_budget())));
      return;
    }
    if (part->bytes + msg_bytes_ > q->relay_byte_budget()) {
      // What one query may hold of one relay is bounded; the answer is incomplete.
      logger::WithField("relay", url_).WithField("limit", q->relay_byte_budget()).Debug("Relay sent more bytes than one query holds");
      subs_.erase(it);
      Send(protocol::Close(part->sub_id));
      q->PartEnded(*part, errors::Sprintf("relay sent more than %d bytes of events", static_cast<int>(q->relay_byte_budget())));
      return;
    }
    auto ev = std::make_shared<const nostr::Event>(std::move(m.event));
    // Another relay may have delivered the id meanwhile, or the query may have ended; then nothing
    // is charged to the part.
    if (q->Push(*part, std::move(ev)) != QueryState::PushResult::Queued) return;
    ++part->accepted;
    part->bytes += msg_bytes_;
    std::weak_ptr<WsConn> weak = this->shared_from_this();
    // The callback may run on the reader's thread, even before paused_ is assigned here. Resume is
    // posted to the strand, so it runs after this handler and finds paused_ set.
    paused_ = q->WaitForSpace([weak] {
      if (auto self = weak.lock()) self->rt_->Post(self->strand_, [self] { self->Resume(); });
    });
  }

  // EOSE ends the part, so only stored events are delivered; the CLOSE stops the relay from
  // sending new ones.
  void On(protocol::EoseMsg& m) {
    auto it = subs_.find(m.sub_id);
    if (it == subs_.end()) return;
    auto part = std::move(it->second);
    subs_.erase(it);
    Send(protocol::Close(m.sub_id));
    if (auto q = part->query.lock()) q->Completed(*part);
  }

  // No CLOSE is sent back, as the relay has already dropped the subscription.
  void On(protocol::ClosedMsg& m) {
    auto it = subs_.find(m.sub_id);
    if (it == subs_.end()) return;
    auto part = std::move(it->second);
    subs_.erase(it);
    logger::WithField("relay", url_).WithField("reason", m.reason).Debug("Relay closed subscription");
    if (auto q = part->query.lock()) q->PartEnded(*part, "closed: " + m.reason);
  }

  void On(protocol::NoticeMsg& m) {
    if (!logger::Enabled(logger::Level::Debug)) return;
    logger::WithField("relay", url_).WithField("notice", m.text.substr(0, 500)).Debug("Relay notice");
  }

  void On(protocol::OkMsg& m) {
    // An OK names only the event id, so it answers every Publish call waiting for that event.
    auto [first, last] = publishes_.equal_range(m.event_id);
    if (first == last) return;
    for (auto it = first; it != last; ++it) {
      if (m.accepted) {
        it->second->Complete({});
      } else {
        it->second->Complete(errors::Fail(errors::Errorf("relay rejected event: %s", m.reason)));
      }
    }
    publishes_.erase(first, last);
  }

  void On(protocol::AuthMsg&) {}  // no authentication: subscriptions that need it end with CLOSED

  void DoStartPart(const std::shared_ptr<RelayPart>& part) {
    auto q = part->query.lock();
    if (!q) return;
    if (torn_down_ || IsClosed()) return q->PartEnded(*part, "connection lost: " + CloseReason());
    // EndAll may have run before this handler. A later EndAll is covered as well: its CancelPart
    // is queued on the strand behind this handler and finds the entry in subs_.
    if (q->Ended(*part)) return;
    subs_[part->sub_id] = part;
    Send(protocol::Req(part->sub_id, q->filters()));
  }

  void DoPublish(const std::shared_ptr<PublishWaiter>& w, const std::string& id, std::string msg,
                 std::optional<ctx::Clock::time_point> deadline) {
    if (torn_down_ || IsClosed()) {
      w->Complete(errors::Fail(errors::Errorf("connection to %s is closed", url_)));
      return;
    }
    bool abandoned;
    {
      std::lock_guard lock(w->mu);
      abandoned = w->ctx_ended;
    }
    // Either sign means that the caller has stopped waiting, or is about to, so the event is not
    // sent.
    if (abandoned || (deadline && ctx::Clock::now() >= *deadline)) {
      w->Complete(errors::Fail(errors::Errorf("no OK from %s for event %s: %w", url_, id, ctx::DeadlineExceeded())));
      return;
    }
    publishes_.emplace(id, w);
    Send(std::move(msg));
  }

  void ForgetPublish(const std::shared_ptr<PublishWaiter>& w, const std::string& id) {
    auto [first, last] = publishes_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      // Compared by waiter, because other calls may be waiting for the same event id.
      if (it->second == w) {
        publishes_.erase(it);
        return;
      }
    }
  }

  std::shared_ptr<Runtime> rt_;  // first member: the I/O context outlives the sockets
  Strand strand_;
  const std::string url_;
  const RelayAddress addr_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  asio::steady_timer heartbeat_;
  // Steady-clock ticks of the last frame received; read by StartProbe on any thread.
  std::atomic<SteadyClock::rep> last_rx_{0};
  Ws ws_;

  mutable std::mutex state_mu_;
  std::condition_variable state_cv_;
  State state_ = State::Connecting;
  std::string error_;

  // Strand only.
  bool torn_down_ = false;
  bool writing_ = false;
  bool discarding_ = false;
  bool paused_ = false;
  bool pinging_ = false;           // a ping frame is being written
  bool ping_outstanding_ = false;  // a ping awaits its pong
  SteadyClock::time_point ping_sent_;
  std::vector<std::shared_ptr<Probe>> probes_;
  size_t msg_bytes_ = 0;  // size of the message being handled
  // Keyed by subscription id. An entry lives from the REQ until EOSE, CLOSED, a cancel, a budget
  // overrun or the teardown.
  std::unordered_map<std::string, std::shared_ptr<RelayPart>> subs_;
  // A multimap, since several callers may publish the same event at once.
  std::unordered_multimap<std::string, std::shared_ptr<PublishWaiter>> publishes_;
  std::deque<std::string> wq_;
  std::string msg_;
  std::unique_ptr<std::array<char, kChunk>> chunk_;
};

}  // namespace

// Returns while the connection is still opening; WaitReady tells how that ended. Parts and
// publishes may be handed over before then.
std::shared_ptr<RelayConn> NewRelayConn(const std::shared_ptr<Runtime>& rt, std::string url, RelayAddress address) {
  if (address.tls) {
    auto c = std::make_shared<WsConn<true>>(rt, std::move(url), std::move(address));
    c->Start();
    return c;
  }
  auto c = std::make_shared<WsConn<false>>(rt, std::move(url), std::move(address));
  c->Start();
  return c;
}

}  // namespace relaypool::detail
