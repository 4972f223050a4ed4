/*
 * Runs an HTTP/1 server on Boost.Asio with one thread per io_context; a connection stays on one
 * context, so its state needs no lock. Listen binds the socket; Serve starts the threads and the
 * accept loop, then blocks until Shutdown or the destructor wakes it. A connection reads a
 * request, runs the handler inline or on a worker pool, writes the finished response and reads the
 * next. Shutdown lets pending requests finish within the caller's context; the destructor closes
 * the connections at once and joins the threads.
 */
#include "platform/http/server.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/wire.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

const errors::Error& ErrServerClosed() {
  static const errors::Error e = errors::New("http: Server closed");
  return e;
}

class Conn;

// Parses a request into our own Header and a string body. Beast's own message
// storage refuses (by throwing) a field name or value of 64 KiB or more; here the
// only bound on a field is the header limit as a whole.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  std::string method, target, body;
  // Ten times major plus minor: 11 is HTTP/1.1, split again in onHeader.
  int version = 11;
  Header header;

 private:
  template <class F>
  static void guarded(boost::system::error_code& ec, F&& f) {
    // An exception becomes an error code, so a failed allocation ends the read like other errors:
    // onReadError answers it with 400 during the header, readBody closes during the body.
    try {
      f();
    } catch (...) {
      ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }
  }
  void on_request_impl(bhttp::verb, beast::string_view methodStr, beast::string_view tgt, int ver,
                       boost::system::error_code& ec) override {
    guarded(ec, [&] {
      method.assign(methodStr.data(), methodStr.size());
      target.assign(tgt.data(), tgt.size());
      version = ver;
    });
  }
  void on_response_impl(int, beast::string_view, int, boost::system::error_code& ec) override {
    ec = bhttp::error::bad_version;  // never called for requests
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     boost::system::error_code& ec) override {
    guarded(ec, [&] { header.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size())); });
  }
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) override {
    // The limit is checked by then; still reserve no more than a moderate amount up front.
    if (length) guarded(ec, [&] { body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, 1 << 20))); });
  }
  size_t on_body_impl(beast::string_view s, boost::system::error_code& ec) override {
    guarded(ec, [&] { body.append(s.data(), s.size()); });
    return ec ? 0 : s.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, boost::system::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view s, boost::system::error_code& ec) override {
    guarded(ec, [&] { body.append(s.data(), s.size()); });
    return ec ? 0 : s.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}
};

// State shared by the server calls, the accept loop and the connections. connMu guards conns and
// perAddress; mu guards closed, threadsStopped and threads. The atomics are read without either.
struct Server::Impl {
  ServerOptions opt;
  std::shared_ptr<const Handler> handler;

  std::mutex connMu;
  std::map<Conn*, std::weak_ptr<Conn>> conns;
  std::map<std::string, int> perAddress;  // open connections by client address (with a limit)

  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  std::unique_ptr<asio::thread_pool> pool;
  std::vector<std::thread> threads;
  size_t nextIoc = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool threadsStopped = false;
  std::atomic<bool> shuttingDown{false};
  std::atomic<int> port{0};
  // Accepted connections whose start has not run yet (they are not in conns yet).
  std::atomic<int> starting{0};
  // Set once shutdown has taken in the backlog and closed the listening socket.
  std::atomic<bool> acceptorClosed{false};

  // Picks the number of contexts: the option if positive, else the CPUs this process may run on,
  // else the hardware count, else 1. A process pinned to 2 of 8 CPUs gets 2.
  Impl(ServerOptions o, std::shared_ptr<const Handler> h) : opt(std::move(o)), handler(std::move(h)) {
    int n = opt.ioThreads;
    if (n <= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
      if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
      if (n <= 0) n = 1;
    }
    for (int i = 0; i < n; ++i) {
      iocs.push_back(std::make_unique<asio::io_context>(1));
      // Keeps run() from returning while a context has nothing to do.
      guards.push_back(asio::make_work_guard(*iocs.back()));
    }
    pool = std::make_unique<asio::thread_pool>(opt.workerThreads > 0 ? opt.workerThreads : 16);
  }

  void addConn(Conn* c, std::weak_ptr<Conn> w) {
    std::lock_guard lk(connMu);
    // Only a weak reference is kept: the pending operations own the connection, and the map must
    // not prolong its life.
    conns.emplace(c, std::move(w));
  }
  void removeConn(Conn* c) {
    std::lock_guard lk(connMu);
    conns.erase(c);
  }
  // Counts a new connection from `addr`; false when the address holds its limit already.
  bool admit(const std::string& addr) {
    if (opt.maxConnsPerAddress <= 0) return true;
    std::lock_guard lk(connMu);
    // A new address starts at 0. With a limit of 2 the first two connections raise it to 1 and 2,
    // and the third is refused without being counted.
    int& n = perAddress[addr];
    if (n >= opt.maxConnsPerAddress) return false;
    ++n;
    return true;
  }
  void release(const std::string& addr) {
    if (opt.maxConnsPerAddress <= 0) return;
    std::lock_guard lk(connMu);
    auto it = perAddress.find(addr);
    if (it == perAddress.end()) return;
    // Removes the entry at zero, or the map would grow with each address ever seen.
    if (--it->second <= 0) perAddress.erase(it);
  }
  size_t connCount() {
    std::lock_guard lk(connMu);
    return conns.size();
  }
  // Connections that shutdown must still wait for. A starting connection is
  // counted before it joins conns, so reading `starting` first never misses one.
  size_t pendingConns() {
    size_t n = static_cast<size_t>(starting.load());
    return n + connCount();
  }
  void closeConns(bool idleOnly);
  void doAccept();
  void startConn(tcp::socket sock);
  void drainBacklog();
  void stopThreads();
  void stopAll();
};

// One client connection, passed from step to step: readRequest, readHeader, onHeader, perhaps
// readBody, dispatch, writeResponse, finish and back again. Each pending operation holds a
// shared_ptr to it in its callback, so it stays alive while something is outstanding and can be
// destroyed once a step starts nothing new.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Server::Impl* srv, tcp::socket sock, std::string admittedAddr)
      : srv_(srv), stream_(std::move(sock)), admittedAddr_(std::move(admittedAddr)) {}
  ~Conn() {
    // Gives back the slot that admit counted, whichever way the connection ended.
    srv_->removeConn(this);
    srv_->release(admittedAddr_);
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

  void start() {
    boost::system::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      remote_ = addr.is_v6() ? "[" + addr.to_string() + "]:" + std::to_string(ep.port())
                             : addr.to_string() + ":" + std::to_string(ep.port());
    }
    stream_.socket().set_option(tcp::no_delay(true), ec);
    // Registered here and not in the constructor, since weak_from_this needs a shared_ptr that
    // already owns the object.
    srv_->addConn(this, weak_from_this());
    startedAt_ = SteadyClock::now();
    readDeadline_ = startedAt_ + srv_->opt.readTimeout;
    readRequest();
  }

  // Runs one step of the connection; nothing it throws goes past the connection:
  // the connection is closed instead.
  template <class F>
  void safely(F&& f) {
    try {
      f();
    } catch (...) {
      try {
        close();
      } catch (...) {
      }
    }
  }

  // Idle: between requests, or (as Go does) new and silent for over 5 s.
  void closeIfIdle() {
    if (idle_ || (awaitingFirst_ && SteadyClock::now() - startedAt_ > std::chrono::seconds(5))) close();
  }

  void close() {
    // Closing cancels pending operations, whose callbacks see an error and call close again; the
    // flag makes that harmless.
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

 private:
  void readRequest() {
    // During shutdown a connection that has been answered ends; a new one still
    // gets its first request answered (with "Connection: close"), within its
    // read deadline, as its client sent it before it learnt of the shutdown.
    if (srv_->shuttingDown.load() && !first_) return close();
    // A parser takes a single message, so each request gets a new one. buf_ is kept, as it may
    // hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_->opt.maxHeaderBytes + 4096));
    // The body limit depends on the route, known once the header is in (onHeader).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Bytes of a pipelined request are here already; waiting for more from the socket could stall,
    // as the client may expect its answer first.
    if (buf_.size() > 0) {
      if (!first_) readDeadline_ = SteadyClock::now() + srv_->opt.readTimeout;
      return readHeader();
    }
    // A new connection is not idle: shutdown waits for its first request.
    idle_ = !first_;
    awaitingFirst_ = first_;
    // A first request must arrive by its deadline; a later one may take idleTimeout to begin, and
    // its read time counts from its first bytes.
    if (first_) stream_.expires_at(readDeadline_);
    else stream_.expires_after(srv_->opt.idleTimeout);
    auto self = shared_from_this();
    stream_.async_read_some(buf_.prepare(8192), [self](boost::system::error_code ec, size_t n) {
      self->idle_ = false;
      self->awaitingFirst_ = false;
      if (ec) return self->close();
      self->buf_.commit(n);
      if (!self->first_) self->readDeadline_ = SteadyClock::now() + self->srv_->opt.readTimeout;
      self->safely([&] { self->readHeader(); });
    });
  }

  void readHeader() {
    // A fixed point in time, so a client that sends byte by byte cannot stretch it.
    stream_.expires_at(readDeadline_);
    auto self = shared_from_this();
    bhttp::async_read_header(stream_, buf_, *parser_, [self](boost::system::error_code ec, size_t) {
      if (ec) return self->onReadError(ec);
      self->safely([&] { self->onHeader(); });
    });
  }

  // An oversized header gets 431 and other parse errors 400. Timeouts, resets and cut-off messages
  // just close, as there is likely nobody left to read a reply.
  void onReadError(boost::system::error_code ec) {
    if (ec == bhttp::error::header_limit)
      return simpleError(431, "431 Request Header Fields Too Large");
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec == bhttp::error::partial_message)
      return close();
    simpleError(400, "400 Bad Request");
  }

  void simpleError(int code, const std::string& text) {
    // Written by hand, without FinalizeResponse and with no Content-Length: the end of the
    // connection ends the body. The text sits in head_ because the write needs it alive until its
    // callback.
    head_ = "HTTP/1.1 " + std::to_string(code) + " " + std::string(StatusText(code)) +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
    stream_.expires_after(std::chrono::seconds(5));
    auto self = shared_from_this();
    asio::async_write(stream_, asio::buffer(head_), [self](boost::system::error_code ec, size_t) {
      if (ec) return self->close();
      self->lingerClose();
    });
  }

  // Checks the header before any body is read, as these errors end the connection and the body
  // then need not be understood. Leaves through simpleError, dispatch or readBody.
  void onHeader() {
    auto& p = *parser_;
    req_ = Request{};
    req_.method = std::move(p.method);
    req_.target = std::move(p.target);
    req_.protoMajor = p.version / 10;
    req_.protoMinor = p.version % 10;
    req_.header = std::move(p.header);
    req_.remoteAddr = remote_;
    keepAlive_ = p.keep_alive();
    // Starts now, so the time for the body and the handler counts against it too.
    writeDeadline_ = SteadyClock::now() + srv_->opt.writeTimeout;

    std::string err;
    if (!ParseRequestTarget(req_, &err)) return simpleError(400, "400 Bad Request");
    auto hosts = req_.header.Values("Host");
    if (hosts.size() > 1) return simpleError(400, "400 Bad Request: too many Host headers");
    if (req_.protoMajor == 1 && req_.protoMinor >= 1 && hosts.empty())
      return simpleError(400, "400 Bad Request: missing required Host header");
    // A host in an absolute target wins over the Host header.
    if (req_.host.empty() && !hosts.empty()) req_.host = hosts.front();
    // Request smuggling: a body framed two ways, or by disagreeing lengths.
    auto lengths = req_.header.Values("Content-Length");
    if (!lengths.empty() && req_.header.Has("Transfer-Encoding")) return simpleError(400, "400 Bad Request");
    if (req_.header.Has("Transfer-Encoding")) {
      // Only "chunked" frames a body we can read. Any other last coding leaves the
      // body's end unknown (its bytes would be read as the next request), and
      // other codings before it are not supported.
      if (req_.protoMajor == 1 && req_.protoMinor == 0)  // HTTP/1.0 has no transfer codings
        return simpleError(400, "400 Bad Request: bad Transfer-Encoding");
      switch (ClassifyTransferEncoding(req_.header.Values("Transfer-Encoding"))) {
        case TransferEncoding::Chunked: break;
        case TransferEncoding::Unsupported: return simpleError(501, "501 Not Implemented");
        case TransferEncoding::Invalid: return simpleError(400, "400 Bad Request: bad Transfer-Encoding");
      }
    }
    for (const auto& l : lengths)
      if (l != lengths.front()) return simpleError(400, "400 Bad Request");
    std::string expect = req_.header.Get("Expect");
    bool continueExpected = false;
    if (!expect.empty()) {
      if (EqualFold(expect, "100-continue")) {
        // HTTP/1.0 knows no interim replies, so such a client's body is read without one.
        continueExpected = req_.protoMajor > 1 || req_.protoMinor >= 1;
      } else {
        return simpleError(417, "417 Expectation Failed");
      }
    }

    if (parser_->is_done()) return dispatch();
    int64_t limit = srv_->handler->MaxBodyBytes(req_);
    // A negative value means the route sets no limit of its own; 0 is a real limit.
    if (limit < 0) limit = srv_->opt.maxBodyBytes;
    // A declared length over the limit is not read: with a limit of 100, a body of 101 goes to the
    // handler as bodyTooLarge, one of 100 is read. The unread bytes would be taken for the next
    // request, so the connection must end.
    if (auto cl = parser_->content_length(); cl && *cl > static_cast<std::uint64_t>(limit)) {
      req_.bodyTooLarge = true;
      keepAlive_ = false;
      return dispatch();
    }
    // Still needed for chunked bodies, whose total is unknown until they are read; readBody gets
    // body_limit when one grows past it.
    parser_->body_limit(static_cast<std::uint64_t>(limit));
    if (continueExpected) {
      stream_.expires_at(writeDeadline_);
      auto self = shared_from_this();
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue), [self](boost::system::error_code ec, size_t) {
        if (ec) return self->close();
        self->safely([&] { self->readBody(); });
      });
      return;
    }
    readBody();
  }

  void readBody() {
    // The same deadline as for the header, so readTimeout bounds the request as a whole.
    stream_.expires_at(readDeadline_);
    auto self = shared_from_this();
    bhttp::async_read(stream_, buf_, *parser_, [self](boost::system::error_code ec, size_t) {
      // The handler still runs, with the part read so far, and can choose the reply.
      if (ec == bhttp::error::body_limit) {
        self->req_.bodyTooLarge = true;
        self->keepAlive_ = false;
        return self->safely([&] { self->dispatch(); });
      }
      if (!ec) return self->safely([&] { self->dispatch(); });
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
          ec.category() != bhttp::make_error_code(bhttp::error::bad_chunk).category())
        return self->close();
      // A body that does not parse (bad chunk framing): say so, as for a bad header.
      self->keepAlive_ = false;
      self->simpleError(400, "400 Bad Request");
    });
  }

  void runHandler() {
    resp_ = ResponseWriter{};
    try {
      srv_->handler->ServeHTTP(resp_, req_);
    } catch (...) {
      // Nothing has been sent yet, so a half-built response can be dropped and replaced by a 500.
      resp_ = ResponseWriter{};
      Error(resp_, "500 Internal Server Error", 500);
      keepAlive_ = false;
    }
  }

  void dispatch() {
    req_.body = std::move(parser_->body);
    // Concerns the server and not a resource, so it is answered here and the handler does not see
    // it.
    if (req_.method == "OPTIONS" && req_.target == "*") {
      resp_ = ResponseWriter{};
      resp_.header().Set("Content-Length", "0");
      resp_.WriteHeader(200);
      return writeResponse();
    }
    // A handler that may block runs in the pool, since running it here would stall the other
    // connections of this context. Its result is posted back, because the socket and its timer may
    // be used only on the connection's own thread.
    if (srv_->handler->Blocks(req_)) {
      auto self = shared_from_this();
      asio::post(*srv_->pool, [self] {
        self->runHandler();
        asio::post(self->stream_.get_executor(), [self] { self->safely([&] { self->writeResponse(); }); });
      });
      return;
    }
    runHandler();
    writeResponse();
  }

  void writeResponse() {
    // The connection may have been closed while its handler ran in the pool.
    if (closed_) return;
    if (srv_->shuttingDown.load()) keepAlive_ = false;
    if (EqualFold(resp_.header().Get("Connection"), "close")) keepAlive_ = false;
    head_ = FinalizeResponse(req_, resp_, keepAlive_);
    sendBody_ = SendsBody(req_, resp_.status());
    piece_ = 0;
    stream_.expires_at(writeDeadline_);
    writeNext(true);
  }

  // Gathers the head and the memory pieces up to the next file into one write. For memory, memory,
  // file, memory the first write takes the head and two pieces; after the file, writeNext(false)
  // sends the last. The buffers point into head_ and resp_, which must stay unchanged until the
  // callback.
  void writeNext(bool withHead) {
    bufs_.clear();
    if (withHead) bufs_.push_back(asio::buffer(head_));
    const auto& pieces = resp_.pieces();
    if (sendBody_) {
      while (piece_ < pieces.size() && !pieces[piece_].isFile()) {
        auto b = pieces[piece_].bytes();
        bufs_.push_back(asio::buffer(b.data(), b.size()));
        ++piece_;
      }
    }
    // Empty when a file follows a file, or when a file was the last piece.
    if (bufs_.empty()) return continueWrite();
    auto self = shared_from_this();
    asio::async_write(stream_, bufs_, [self](boost::system::error_code ec, size_t) {
      if (ec) return self->close();
      self->safely([&] { self->continueWrite(); });
    });
  }

  void continueWrite() {
    const auto& pieces = resp_.pieces();
    if (!sendBody_ || piece_ >= pieces.size()) return finish();
    fileOff_ = pieces[piece_].offset;
    fileLeft_ = pieces[piece_].length;
    writeFileChunk();
  }

  void writeFileChunk() {
    const auto& p = resp_.pieces()[piece_];
    if (fileBuf_.empty()) fileBuf_.resize(64 * 1024);
    size_t want = static_cast<size_t>(std::min<int64_t>(fileLeft_, static_cast<int64_t>(fileBuf_.size())));
    // pread takes its own offset, so responses sharing one OpenFile do not disturb each other.
    // With full reads, a file of 150000 bytes goes out as 65536, 65536 and 18928.
    ssize_t got = ::pread(p.file->fd(), fileBuf_.data(), want, fileOff_);
    if (got <= 0) return close();  // the file shrank: the promised length cannot be kept
    writeFileBytes(0, static_cast<size_t>(got));
  }

  // Sends fileBuf_[from, to); every byte the peer takes renews the write limit.
  void writeFileBytes(size_t from, size_t to) {
    stream_.expires_after(srv_->opt.writeTimeout);
    auto self = shared_from_this();
    stream_.async_write_some(asio::buffer(fileBuf_.data() + from, to - from),
                             [self, from, to](boost::system::error_code ec, size_t n) {
                               if (ec) return self->close();
                               self->safely([&] {
                                 // A write may take only part: if 40000 of 65536 bytes go out, the
                                 // next call sends from 40000 on. The file position moves once the
                                 // whole chunk is out, which is why it advances by to and not by
                                 // n.
                                 if (from + n < to) return self->writeFileBytes(from + n, to);
                                 self->fileOff_ += static_cast<int64_t>(to);
                                 self->fileLeft_ -= static_cast<int64_t>(to);
                                 if (self->fileLeft_ > 0) return self->writeFileChunk();
                                 ++self->piece_;
                                 self->writeNext(false);
                               });
                             });
  }

  void finish() {
    // Released before the next wait, so an idle connection holds no files or shared bytes.
    resp_ = ResponseWriter{};
    req_ = Request{};
    bufs_.clear();
    if (!keepAlive_) return lingerClose();
    first_ = false;
    readRequest();
  }

  // Half-closes and drains what the peer still sends for a moment, so that
  // unread request bytes do not turn the close into a reset that loses the reply.
  void lingerClose() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once and not renewed by drain, so a peer that keeps sending is cut off after 500 ms.
    stream_.expires_after(std::chrono::milliseconds(500));
    drain();
  }

  void drain() {
    if (fileBuf_.empty()) fileBuf_.resize(64 * 1024);
    auto self = shared_from_this();
    stream_.async_read_some(asio::buffer(fileBuf_), [self](boost::system::error_code ec, size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  // Not owned. stopAll clears the contexts, and the callbacks holding connections with them, while
  // Impl is still alive.
  Server::Impl* srv_;
  beast::tcp_stream stream_;
  std::string admittedAddr_;  // counted against the per-address limit
  beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  std::string remote_;
  bool first_ = true;
  bool awaitingFirst_ = false;  // new, waiting for the first bytes of its first request
  SteadyClock::time_point startedAt_{};
  bool idle_ = false;
  bool closed_ = false;
  bool keepAlive_ = true;
  bool sendBody_ = true;
  SteadyClock::time_point readDeadline_, writeDeadline_;
  Request req_;
  ResponseWriter resp_;
  std::string head_;
  std::vector<asio::const_buffer> bufs_;
  size_t piece_ = 0;
  int64_t fileOff_ = 0, fileLeft_ = 0;
  std::vector<char> fileBuf_;
};

void Server::Impl::closeConns(bool idleOnly) {
  // Declared outside the lock's scope: dropping the last reference runs ~Conn, which locks connMu
  // itself and would deadlock.
  std::vector<std::shared_ptr<Conn>> live;
  {
    std::lock_guard lk(connMu);
    for (auto& [p, w] : conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) {
    // Posted, as a connection may be closed only on its own thread.
    asio::post(c->executor(), [c, idleOnly] {
      if (idleOnly) c->closeIfIdle();
      else c->close();
    });
  }
}

void Server::Impl::doAccept() {
  if (shuttingDown.load() || !acceptor || !acceptor->is_open()) return;
  // Hands out the contexts in turn; with 4 of them the fifth accept uses the first again. nextIoc
  // needs no lock, because accepting and draining both run on iocs[0].
  auto& ioc = *iocs[nextIoc++ % iocs.size()];
  acceptor->async_accept(ioc, [this](boost::system::error_code ec, tcp::socket sock) {
    if (ec) {
      if (ec == asio::error::operation_aborted || shuttingDown.load() || !acceptor->is_open()) return;
      // Out of descriptors or a passing network error: try again shortly.
      acceptRetry->expires_after(std::chrono::milliseconds(50));
      acceptRetry->async_wait([this](boost::system::error_code) { doAccept(); });
      return;
    }
    startConn(std::move(sock));
    // Accepted during shutdown: answered, but no more are taken.
    if (!shuttingDown.load()) doAccept();
  });
}

void Server::Impl::startConn(tcp::socket sock) {
  std::string addr;
  if (opt.maxConnsPerAddress > 0) {
    boost::system::error_code aec;
    auto ep = sock.remote_endpoint(aec);
    if (!aec) {
      auto a = ep.address();
      // An IPv4 client of the dual-stack socket counts under its IPv4 address.
      if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
      addr = a.to_string();
    }
    if (aec || !admit(addr)) {  // gone already, or one connection too many
      boost::system::error_code ignored;
      sock.close(ignored);
      return;
    }
  }
  auto c = std::make_shared<Conn>(this, std::move(sock), std::move(addr));
  // Raised before the post and lowered only after start has joined conns, so pendingConns counts
  // the connection at each moment in between.
  ++starting;
  asio::post(c->executor(), [this, c] {
    c->safely([&] { c->start(); });
    --starting;
  });
}

void Server::Impl::drainBacklog() {
  // Connections the kernel completed but that were not accepted yet belong to
  // clients that sent their requests before the shutdown: take them in (they
  // are answered with "Connection: close") before the listening socket closes.
  boost::system::error_code ec;
  // Makes accept return an error once the backlog is empty, which ends the loop.
  acceptor->non_blocking(true, ec);
  while (!ec) {
    tcp::socket sock(*iocs[nextIoc++ % iocs.size()]);
    acceptor->accept(sock, ec);
    if (!ec) startConn(std::move(sock));
  }
}

void Server::Impl::stopThreads() {
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu);
    if (threadsStopped) return;
    threadsStopped = true;
    // Moved out so that the joins run without holding mu.
    ts = std::move(threads);
  }
  for (auto& g : guards) g.reset();
  for (auto& ioc : iocs) ioc->stop();
  for (auto& t : ts)
    if (t.joinable()) t.join();
}

// The hard stop behind the destructor. The order matters: wake Serve, close the connections, let
// the pool finish the handlers it has, then stop and join the io threads. Only after that are the
// acceptor and the contexts destroyed, as pool tasks still post to those contexts.
void Server::Impl::stopAll() {
  shuttingDown = true;
  {
    std::lock_guard lk(mu);
    closed = true;
  }
  cv.notify_all();
  bool running;
  {
    std::lock_guard lk(mu);
    running = !threads.empty();
  }
  if (running) {
    asio::post(*iocs[0], [this] {
      boost::system::error_code ec;
      if (acceptor) acceptor->close(ec);
      if (acceptRetry) acceptRetry->cancel();
    });
    closeConns(false);
  }
  pool->join();
  stopThreads();
  boost::system::error_code ec;
  if (acceptor) acceptor->close(ec);
  // Both belong to iocs[0] and must go before it.
  acceptRetry.reset();
  acceptor.reset();
  // Destroying the contexts destroys the connections still referenced by their queues.
  iocs.clear();
}

Server::Server(ServerOptions options, std::shared_ptr<const Handler> handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() { impl_->stopAll(); }

int Server::Port() const { return impl_->port.load(); }

errors::Status Server::Listen() {
  auto& im = *impl_;
  {
    std::lock_guard lk(im.mu);
    if (im.closed) return errors::Fail(ErrServerClosed());
  }
  // Many keep-alive connections need many descriptors.
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  const std::string& addr = im.opt.addr;
  // The last colon splits host from port, so those inside a bracketed IPv6 address do no harm.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return errors::Fail("listen tcp " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string portText = addr.substr(colon + 1);
  int port = 0;
  try {
    size_t used = 0;
    port = std::stoi(portText, &used);
    // stoi stops at the first character it cannot use: for "80x" it returns 80 with used 2, and
    // the size 3 gives it away.
    if (used != portText.size()) throw std::invalid_argument("port");
  } catch (...) {
    return errors::Fail("listen tcp " + addr + ": unknown port");
  }
  if (port < 0 || port > 65535) return errors::Fail("listen tcp " + addr + ": invalid port");

  auto& ioc = *im.iocs[0];
  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  boost::system::error_code ec;
  auto tryBind = [&](const asio::ip::address& a, bool dual) -> boost::system::error_code {
    boost::system::error_code e;
    tcp::endpoint ep(a, static_cast<unsigned short>(port));
    acceptor->open(ep.protocol(), e);
    if (e) return e;
    acceptor->set_option(tcp::acceptor::reuse_address(true), e);
    if (dual) acceptor->set_option(asio::ip::v6_only(false), e);
    acceptor->bind(ep, e);
    if (e) {
      boost::system::error_code ignored;
      // Closed again so that the next attempt can open it with another protocol.
      acceptor->close(ignored);
      return e;
    }
    acceptor->listen(4096, e);
    return e;
  };
  if (host.empty()) {
    // One IPv6 socket serves both families. IPv4 alone is tried if that fails, except for a port
    // in use or denied, which is reported as it is.
    ec = tryBind(asio::ip::address_v6::any(), true);
    if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied)
      ec = tryBind(asio::ip::address_v4::any(), false);
  } else {
    auto a = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver res(ioc);
      auto results = res.resolve(host, "", ec);
      if (!ec && !results.empty()) a = results.begin()->endpoint().address();
    }
    if (!ec) ec = tryBind(a, false);
  }
  if (ec) return errors::Fail("listen tcp " + addr + ": bind: " + ec.message());
  // Asks the socket, since with port 0 the system picks the number that Port() then returns.
  im.port = acceptor->local_endpoint(ec).port();
  std::lock_guard lk(im.mu);
  // Checked again because mu was not held during the bind and the server may have been closed
  // meanwhile.
  if (im.closed) return errors::Fail(ErrServerClosed());
  im.acceptor = std::move(acceptor);
  im.acceptRetry = std::make_unique<asio::steady_timer>(ioc);
  return {};
}

errors::Status Server::Serve() {
  auto& im = *impl_;
  {
    std::unique_lock lk(im.mu);
    if (im.closed) return errors::Fail(ErrServerClosed());
    if (!im.acceptor) return errors::Fail("http: Serve called before Listen");
    if (!im.threads.empty()) return errors::Fail("http: Serve called twice");
    for (auto& ioc : im.iocs) {
      im.threads.emplace_back([io = ioc.get()] {
        // A step that throws has been dropped by now, and its connection with it; keep serving.
        for (;;) {
          try {
            // Returns normally only once stopThreads runs, as the guards keep the context busy
            // until then; after an exception run() is simply entered again.
            io->run();
            return;
          } catch (...) {
          }
        }
      });
    }
    asio::post(*im.iocs[0], [p = &im] { p->doAccept(); });
    // Blocks until Shutdown or the destructor sets closed. The threads go on after Serve has
    // returned, so open requests can finish.
    im.cv.wait(lk, [&] { return im.closed; });
  }
  return errors::Fail(ErrServerClosed());
}

errors::Status Server::ListenAndServe() {
  if (auto st = Listen(); !st) return st;
  return Serve();
}

errors::Status Server::Shutdown(const ctx::Context& ctx) {
  auto& im = *impl_;
  im.shuttingDown = true;
  bool running;
  {
    std::lock_guard lk(im.mu);
    im.closed = true;
    running = !im.threads.empty() && !im.threadsStopped;
  }
  im.cv.notify_all();
  if (!running) {
    // No thread runs the contexts, so nothing posted would run; the acceptor is closed directly.
    std::lock_guard lk(im.mu);
    if (im.acceptor) {
      boost::system::error_code ec;
      im.acceptor->close(ec);
    }
    return {};
  }
  asio::post(*im.iocs[0], [p = &im] {
    boost::system::error_code ec;
    if (p->acceptor && p->acceptor->is_open()) p->drainBacklog();
    if (p->acceptor) p->acceptor->close(ec);
    if (p->acceptRetry) p->acceptRetry->cancel();
    // Set last, when the backlog has been counted in starting; a zero count before that means
    // little.
    p->acceptorClosed = true;
  });
  for (int i = 0;; ++i) {
    // Connections turn idle as their replies complete; close them as they do.
    if (i % 10 == 0) im.closeConns(true);
    if (im.acceptorClosed.load() && im.pendingConns() == 0) break;
    if (ctx.WaitFor(std::chrono::milliseconds(10))) {
      // The last connection may have ended during the final wait; that still counts as success.
      if (im.acceptorClosed.load() && im.pendingConns() == 0) break;
      // Connections left over stay open here and are closed by the destructor.
      return errors::Fail(ctx.Err());
    }
  }
  return {};
}

}  // namespace http
