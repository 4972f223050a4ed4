/*
 * Runs a real server on a loopback port and checks its wire behaviour through plain sockets. A
 * test builds a mux, hands it to Running, which listens and serves on a second thread, then sends
 * handwritten bytes through RawConn and searches the raw reply text. Handlers echo path, body and
 * limit flags, so a reply shows how the server split the byte stream into requests. Promises and
 * atomics shared with handlers are declared before Running: locals are destroyed in reverse order,
 * so the server stops while they still exist.
 */
#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/fileserver.h"
#include "platform/http/mux.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// A raw loopback client: the tests need to send malformed and partial requests.
class RawConn {
 public:
  // `from`: the local address to connect from (any 127.x.y.z works on loopback);
  // `rcvbuf`: a receive buffer size, 0 for the default.
  explicit RawConn(int port, const char* from = nullptr, int rcvbuf = 0) {
    // Creation is not checked here; a failed socket makes connect fail too and shows up through
    // connected().
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Must precede connect: TCP settles its window scale during the handshake, so a small buffer
    // set later would not hold the sender back as early.
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (from) {
      // The port stays 0, so the kernel picks a free one and several connections can share the
      // same source address.
      sockaddr_in l{};
      l.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &l.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof l);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means the kernel finished the handshake, not that the server has accepted: a
    // connection waiting in the listen backlog already counts as connected.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Bounds each recv at 5 s, so a server that neither replies nor closes fails the test instead
    // of hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConn() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Loops because the kernel may take only part of a large request. An error ends the call
  // silently: the server may answer and close before it has taken the whole request, and the test
  // then judges the reply.
  void send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
      // end the whole test process.
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += n;
    }
  }
  // Everything until the peer closes (or 5 s pass).
  std::string readAll() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
  // Reads until `needle` has appeared `count` times in the stream (or close).
  std::string readUntil(const std::string& needle, int count = 1) {
    // The result may run past the needle, up to whatever the last recv delivered. Those extra
    // bytes are gone from the socket, so a later read on this connection will not see them.
    std::string out;
    char buf[65536];
    auto seen = [&] {
      int c = 0;
      // Searches the whole text again after each recv, so a needle split across two reads is still
      // found. Stepping by one also counts overlapping matches.
      for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1)) ++c;
      return c;
    };
    while (seen() < count) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
  // Reads up to n bytes (less at the end of the stream); 0 when closed.
  size_t readSome(size_t n) {
    std::string buf(n, '\0');
    ssize_t got = ::recv(fd_, buf.data(), n, 0);
    // A reset or the 5 s timeout gives 0 as well, so a loop that reads until 0 ends on any of
    // them.
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  void close() {
    ::close(fd_);
    // The destructor closes fd_ again. With -1 that call does nothing; the old number could by
    // then belong to another socket of this process, the server's included.
    fd_ = -1;
  }
  // Waits up to 5 s for the close. Both an orderly end (0) and a reset count as closed; a timeout
  // gives false, and so does a byte of data, which means that earlier replies must be read first.
  bool closedByPeer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Owns a server and the thread that serves it for the length of one test. The constructor returns
// with the port bound, and the destructor shuts the server down and joins the thread. The thread
// holds `this`, so the object must stay where it was built.
struct Running {
  std::unique_ptr<Server> server;
  std::thread thread;
  std::promise<errors::Status> served;
  // Initialized from `served`, so it must be declared after it. A future yields its value once: a
  // test that calls get() takes the Status that Serve returned.
  std::future<errors::Status> result = served.get_future();

  Running(std::shared_ptr<const Handler> h, ServerOptions o = {}) {
    // Replaces the caller's address: port 0 lets the kernel choose a free port, so tests running
    // side by side do not collide. Port() tells which one it was.
    o.addr = "127.0.0.1:0";
    // Two I/O threads by default, whatever the machine; a test that sets its own count, such as 1,
    // keeps it.
    if (o.ioThreads == 0) o.ioThreads = 2;
    server = std::make_unique<Server>(o, std::move(h));
    // Listening happens on the caller's thread, before Serve starts. Clients can connect as soon
    // as the constructor returns, because the backlog holds them until the server accepts.
    auto st = server->Listen();
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    thread = std::thread([this] { served.set_value(server->Serve()); });
  }
  ~Running() {
    // Shutdown has to come before join, since it is what makes Serve return. It also runs after
    // tests that have called Shutdown themselves, so a second call must work.
    auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 5s);
    (void)server->Shutdown(c);
    thread.join();
  }
  int port() const { return server->Port(); }
};

// Routes shared by several tests: "/" echoes path and body for paths without a route of their own,
// and "/small" accepts at most 16 body bytes. The counter may be null; otherwise it must outlive
// the server, as the handler keeps the pointer.
std::shared_ptr<ServeMux> testMux(std::atomic<int>* bodyTooLarge = nullptr) {
  auto m = std::make_shared<ServeMux>();
  m->Handle("/", [](ResponseWriter& w, const Request& r) {
    w.header().Set("Content-Type", "text/plain");
    w.Write("path=" + r.path + " body=" + r.body);
  });
  m->Handle("/small", [bodyTooLarge](ResponseWriter& w, const Request& r) {
    // The handler is still called for a body over the limit, with this flag set, and chooses the
    // 413 reply itself.
    if (r.bodyTooLarge) {
      if (bodyTooLarge) ++*bodyTooLarge;
      Error(w, "too large", 413);
      return;
    }
    w.Write("got " + std::to_string(r.body.size()));
  }, RouteOptions{.maxBodyBytes = 16});
  return m;
}

TEST(Server, KeepAlivePipeliningAndHead) {
  Running s(testMux());
  RawConn c(s.port());
  ASSERT_TRUE(c.connected());
  // Three requests in one write, so the server must find each boundary itself and answer in order.
  // The one with a body comes last: once "body=abc" is read, the two earlier replies have arrived
  // too.
  c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nHEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
         "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  std::string got = c.readUntil("body=abc");
  EXPECT_NE(got.find("path=/a body="), std::string::npos);
  EXPECT_EQ(got.find("path=/b"), std::string::npos);  // HEAD: no body...
  // Starting at the first reply's body skips its status line, so the match is the HEAD reply.
  auto headReply = got.find("HTTP/1.1 200 OK", got.find("path=/a"));
  // 13 is the length of "path=/b body=". The GET reply has that length too, hence the search from
  // headReply; the POST reply is 16 bytes long and cannot match by mistake.
  EXPECT_NE(got.find("Content-Length: 13\r\n", headReply), std::string::npos);  // ...but its length
  EXPECT_NE(got.find("path=/c body=abc"), std::string::npos) << got;
  EXPECT_NE(got.find("Date: "), std::string::npos);
}

TEST(Server, MalformedAndOversizedRequests) {
  std::atomic<int> tooLarge{0};
  Running s(testMux(&tooLarge));
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;
  } cases[] = {
      {"both lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"conflicting lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400 Bad Request"},
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"body over route limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
       "HTTP/1.1 413 Request Entity Too Large"},
      {"chunked body over route limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
  };
  // Each case gets a fresh connection, because the server closes it after the reply; that close is
  // also what ends readAll.
  for (const auto& c : cases) {
    RawConn conn(s.port());
    conn.send(c.request);
    std::string got = conn.readAll();  // the server closes after these
    EXPECT_EQ(got.substr(0, c.statusLine.size()), c.statusLine) << c.name << ": " << got.substr(0, 200);
  }
  // One for the declared length of 100 and one for the chunk of hex 20, that is 32 bytes; both
  // exceed 16. It shows that the limit reaches the handler whether or not the length is known in
  // advance.
  EXPECT_EQ(tooLarge.load(), 2);
  // Within the limit the body arrives whole.
  RawConn ok(s.port());
  // Exactly 16 bytes: the limit itself is still allowed.
  ok.send("POST /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'd'));
  EXPECT_NE(ok.readAll().find("got 16"), std::string::npos);
}

// Fields are bounded only by the header limit as a whole; the body limit is the
// route's, also when it is above the server-wide default; a body whose chunked
// framing does not parse gets 400.
TEST(Server, LargeFieldsRouteBodyLimitsAndBadChunks) {
  auto m = std::make_shared<ServeMux>();
  m->Handle("/", [](ResponseWriter& w, const Request& r) {
    std::string name;
    // Field names here are too long to look up conveniently, so the handler scans for one above
    // 1000 bytes. Without one, the reply says name=0.
    for (const auto& [k, v] : r.header.Fields())
      if (k.size() > 1000) name = k;
    w.Write("value=" + std::to_string(r.header.Get("X-Big").size()) + " name=" + std::to_string(name.size()) +
            " body=" + std::to_string(r.body.size()) + " tooLarge=" + std::to_string(r.bodyTooLarge));
  }, RouteOptions{.maxBodyBytes = 1 << 20});
  Running s(m);  // server-wide default: 64 KiB
  // 307200 bytes, above the server default of 65536 and below the route's 1048576, so it passes
  // only if the route's limit replaces the default.
  const std::string big(300 << 10, 'b');
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;
    // Also selects how the case is read: an empty string means that the server is expected to
    // close the connection.
    std::string reply;  // "" to skip
  } cases[] = {
      {"64 KiB value", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65600, 'a') + "\r\n\r\n",
       "HTTP/1.1 200 OK", "value=65600 name=0"},
      {"near-limit value", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1000000, 'a') + "\r\n\r\n",
       "HTTP/1.1 200 OK", "value=1000000 name=0"},
      {"64 KiB name", "GET / HTTP/1.1\r\nHost: x\r\nX" + std::string(70000, 'a') + ": v\r\n\r\n",
       "HTTP/1.1 200 OK", "value=0 name=70001"},
      {"value over the header limit",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
      {"length above the server default",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       "HTTP/1.1 200 OK", "body=307200 tooLarge=0"},
      {"length above the route limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10737418240\r\n\r\nabc",
       "HTTP/1.1 200 OK", "body=0 tooLarge=1"},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnull\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"chunk longer than its size",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nnull\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    RawConn conn(s.port());
    conn.send(c.request);
    // A 200 reply may leave the connection open, where readAll would sit out its 5 s timeout, so
    // those cases stop at the expected text. The 10 GiB case sends just 3 body bytes, so its reply
    // must come from the declared length alone.
    std::string got = c.reply.empty() ? conn.readAll() : conn.readUntil(c.reply);
    EXPECT_EQ(got.substr(0, c.statusLine.size()), c.statusLine) << c.name << ": " << got.substr(0, 200);
    if (!c.reply.empty()) EXPECT_NE(got.find(c.reply), std::string::npos) << c.name << ": " << got.substr(0, 300);
  }
  // Still serving.
  RawConn ok(s.port());
  ok.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ok.readAll().find("value=0"), std::string::npos);
}

TEST(Server, ExpectContinue) {
  Running s(testMux());
  RawConn c(s.port());
  c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  // Equality, not a search: nothing but the interim reply may arrive while the body is still
  // unsent.
  EXPECT_EQ(c.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hi");
  EXPECT_NE(c.readUntil("body=hi").find("body=hi"), std::string::npos);
}

TEST(Server, BlockingHandlersRunOffTheIOThreads) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  auto m = std::make_shared<ServeMux>();
  m->Handle("/fast", [](ResponseWriter& w, const Request&) { w.Write("fast"); });
  // `entered` tells the test that the handler is running, and the shared future holds it there
  // until release. The future is captured by copy, `entered` by reference.
  m->Handle("/slow", [&, released](ResponseWriter& w, const Request&) {
    entered = true;
    released.wait();
    w.Write("slow");
  }, RouteOptions{.blocking = true});
  ServerOptions o;
  o.ioThreads = 1;  // a blocked I/O thread would stall /fast
  Running s(m, o);
  RawConn slow(s.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!entered) std::this_thread::sleep_for(1ms);
  RawConn fast(s.port());
  fast.send("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Arrives while /slow is still waiting, since release is set only below. The blank line before
  // "fast" ties the match to the start of the body.
  EXPECT_NE(fast.readAll().find("\r\n\r\nfast"), std::string::npos);
  release.set_value();
  EXPECT_NE(slow.readUntil("slow").find("\r\n\r\nslow"), std::string::npos);
}

TEST(Server, ShutdownClosesIdleWaitsForActiveAndReportsClosed) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  auto m = std::make_shared<ServeMux>();
  m->Handle("/", [](ResponseWriter& w, const Request&) { w.Write("ok"); });
  m->Handle("/slow", [&, released](ResponseWriter& w, const Request&) {
    entered = true;
    released.wait();
    w.Write("finished");
  }, RouteOptions{.blocking = true});
  Running s(m);
  RawConn idle(s.port());
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reading the reply first makes this connection idle, not busy, when shutdown begins.
  idle.readUntil("ok");
  RawConn active(s.port());
  active.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!entered) std::this_thread::sleep_for(1ms);

  // Shutdown blocks until /slow is done, so it runs on its own thread while the test observes the
  // stages in between.
  auto shut = std::async(std::launch::async, [&] {
    auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 5s);
    return s.server->Shutdown(c);
  });
  auto st = s.result.get();  // Serve returns as soon as shutdown begins
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrServerClosed()));
  EXPECT_TRUE(idle.closedByPeer());
  // Both the Serve result and the idle close were seen before this, so neither waits for the
  // active request.
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);  // still waiting for /slow
  release.set_value();
  std::string reply = active.readAll();
  // The request did not ask for a close; the server announces it because it is shutting down.
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_NE(reply.find("finished"), std::string::npos);
  EXPECT_TRUE(shut.get());
  RawConn late(s.port());
  // A refused connect shows that the listening socket is gone, not merely left unserved with a
  // backlog.
  EXPECT_FALSE(late.connected());
}

TEST(Server, ShutdownFailsWhenTheLimitPasses) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  auto m = std::make_shared<ServeMux>();
  m->Handle("/slow", [&, released](ResponseWriter& w, const Request&) {
    entered = true;
    released.wait();
    w.Write("late");
  }, RouteOptions{.blocking = true});
  Running s(m);
  RawConn active(s.port());
  active.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!entered) std::this_thread::sleep_for(1ms);
  // The handler is held well past these 100 ms, so the context must end first and its error must
  // come back from Shutdown.
  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 100ms);
  auto st = s.server->Shutdown(c);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ctx::DeadlineExceeded()));
  // Lets the handler return before Running's destructor calls Shutdown again with its own 5 s
  // limit.
  release.set_value();
}

TEST(Server, ReadAndIdleTimeoutsCloseTheConnection) {
  ServerOptions o;
  o.readTimeout = 200ms;
  o.idleTimeout = 300ms;
  Running s(testMux(), o);
  RawConn partial(s.port());
  // The blank line that ends a header is missing, so the read timeout applies and no handler runs.
  partial.send("GET / HTTP/1.1\r\nHost: x\r\n");  // never finished
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(partial.readAll(), "");
  // Below the client's own 5 s receive timeout, so passing means that the server closed the
  // connection, not that recv gave up.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  RawConn idle(s.port());
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.readUntil("body=");
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closedByPeer());
  // The clock starts after the reply was read, slightly later than the server's own timer, so the
  // bound is 200 ms, not the full 300. An immediate close would still fail.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
}

TEST(Server, StreamsLargeFiles) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time from sharing a file.
  fs::path p = fs::temp_directory_path() / ("big_" + std::to_string(::getpid()) + ".bin");
  std::string content;
  // A repeating alphabet makes a byte depend on its offset: offsets 0 to 9 must read "abcdefghij",
  // and a shifted or lost block shows in the full comparison.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(p, std::ios::binary) << content;
  auto m = std::make_shared<ServeMux>();
  m->Handle("/", [p](ResponseWriter& w, const Request& r) { ServeFile(w, r, p.string()); });
  Running s(m);
  RawConn c(s.port());
  // Two ranges, the second open-ended: 299990 to the end of a 300000-byte file is its last 10
  // bytes.
  c.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=0-9,299990-\r\n\r\n");
  std::string got = c.readAll();
  EXPECT_NE(got.find("206 Partial Content"), std::string::npos);
  // The line break after the ten letters belongs to the multipart framing, so the first part ends
  // exactly at offset 9.
  EXPECT_NE(got.find("abcdefghij\r\n"), std::string::npos);
  RawConn whole(s.port());
  whole.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  got = whole.readAll();
  auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(got.substr(body + 4), content);
  fs::remove(p);
}

// A Transfer-Encoding that does not end in chunked leaves the body's end unknown:
// 400 and the connection closed, so the body is never read as a request.
TEST(Server, TransferEncodingShapes) {
  Running s(testMux());
  // Sent where a wrongly framed body would leave the next request. The "/" route echoes paths, so
  // "smuggled" in a reply reveals that these bytes were taken as a request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name;
    std::string fields;  // Transfer-Encoding lines
    std::string body;
    // 400 where chunked is not the single final coding, 501 where it is but gzip comes before it:
    // there the body's end is known, but the coding is not supported. Two header lines count as
    // one list, in order.
    std::string statusLine;
  } cases[] = {
      {"gzip only", "Transfer-Encoding: gzip\r\n", smuggled, "HTTP/1.1 400 Bad Request"},
      {"identity", "Transfer-Encoding: identity\r\n", smuggled, "HTTP/1.1 400 Bad Request"},
      {"chunked then gzip", "Transfer-Encoding: chunked, gzip\r\n", smuggled, "HTTP/1.1 400 Bad Request"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"second line not chunked", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"empty", "Transfer-Encoding: \r\n", smuggled, "HTTP/1.1 400 Bad Request"},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", smuggled, "HTTP/1.1 400 Bad Request"},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + smuggled,
       "HTTP/1.1 501 Not Implemented"},
      {"gzip line then chunked line", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       "0\r\n\r\n" + smuggled, "HTTP/1.1 501 Not Implemented"},
  };
  for (const auto& c : cases) {
    RawConn conn(s.port());
    conn.send("POST /x HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + c.body);
    std::string got = conn.readAll();  // ends when the server closes
    EXPECT_EQ(got.substr(0, c.statusLine.size()), c.statusLine) << c.name << ": " << got.substr(0, 200);
    EXPECT_EQ(got.find("smuggled"), std::string::npos) << c.name;
    // Searching from offset 1 skips the status line at the start, so a match would be a second
    // reply.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.name << ": one reply only";
  }
  {
    RawConn conn(s.port());
    // The same framing that HTTP/1.1 accepts is refused when the request line says HTTP/1.0.
    conn.send("POST /x HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled);
    std::string got = conn.readAll();
    EXPECT_EQ(got.substr(0, 24), "HTTP/1.1 400 Bad Request") << got.substr(0, 200);
    EXPECT_EQ(got.find("smuggled"), std::string::npos);
  }
  // chunked alone (any case) frames the body, and the connection stays usable.
  RawConn ok(s.port());
  ok.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + smuggled);
  // Here the second request is legitimate: the first body ends at its zero chunk, so both must be
  // answered on this connection.
  std::string got = ok.readUntil("path=/smuggled");
  EXPECT_NE(got.find("path=/x body=abc"), std::string::npos) << got.substr(0, 300);
  EXPECT_NE(got.find("path=/smuggled"), std::string::npos);
}

// One address holding its limit of connections (idle, never sending a byte)
// leaves the service to the others; its next connection is closed at once.
TEST(Server, ConnectionsPerAddressAreLimited) {
  ServerOptions o;
  o.maxConnsPerAddress = 3;
  Running s(testMux(), o);
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConn>(s.port(), "127.0.0.1"));
    ASSERT_TRUE(held.back()->connected());
  }
  // The accept of the held ones is asynchronous: wait until one more is refused.
  bool refused = false;
  // An extra connection may be served while the held ones still wait to be accepted. It closes at
  // the end of the pass and the loop tries again, with up to 200 pauses of 5 ms, about a second.
  for (int i = 0; i < 200 && !refused; ++i) {
    RawConn extra(s.port(), "127.0.0.1");
    extra.send("GET /extra HTTP/1.1\r\nHost: x\r\n\r\n");
    // readUntil suits both outcomes: a served connection stays open after its reply, a refused one
    // ends the read by closing.
    std::string got = extra.readUntil("path=/extra");
    refused = got.find("path=/extra") == std::string::npos;
    if (!refused) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(refused);
  RawConn other(s.port(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  other.send("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(other.readAll().find("path=/other"), std::string::npos);
  // A held connection that ends frees its place.
  held.front()->close();
  bool served = false;
  // The server learns of the close asynchronously, so early attempts may still be refused.
  for (int i = 0; i < 200 && !served; ++i) {
    RawConn again(s.port(), "127.0.0.1");
    again.send("GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    served = again.readAll().find("path=/again") != std::string::npos;
    if (!served) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(served);
}

// For a file the write limit counts time without progress: a slow reader gets
// the whole file although it takes several times the limit; a reader that stops
// is cut off.
TEST(Server, FileWriteLimitIsAnIdleLimit) {
  namespace fs = std::filesystem;
  // 16 MiB is meant to exceed what the socket buffers can absorb, so the server's progress depends
  // on the client reading.
  fs::path p = fs::temp_directory_path() / ("slow_" + std::to_string(::getpid()) + ".bin");
  const size_t size = 16 << 20;
  {
    std::string content(size, 'x');
    std::ofstream(p, std::ios::binary) << content;
  }
  auto m = std::make_shared<ServeMux>();
  m->Handle("/", [p](ResponseWriter& w, const Request& r) { ServeFile(w, r, p.string()); });
  ServerOptions o;
  o.writeTimeout = 250ms;
  Running s(m, o);
  {
    RawConn slow(s.port(), nullptr, 32 << 10);
    slow.send("GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto t0 = std::chrono::steady_clock::now();
    size_t total = 0;
    // At most 32 KiB a read makes at least 512 reads, each followed by 2 ms: over 1024 ms in
    // total, more than four times the 250 ms limit, while no single pause comes near it.
    for (size_t n; (n = slow.readSome(32 << 10)) > 0;) {
      total += n;
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(std::chrono::steady_clock::now() - t0, 4 * o.writeTimeout);
    EXPECT_GT(total, size);  // the header and every byte of the file
  }
  {
    RawConn stalled(s.port(), nullptr, 32 << 10);
    stalled.send("GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    size_t total = stalled.readSome(64 << 10);
    // 1250 ms without a read, five times the limit, so the server must give up in the meantime.
    std::this_thread::sleep_for(5 * o.writeTimeout);
    // Drains what was already buffered before the cut; the total staying below the file size shows
    // that the rest was never sent.
    for (size_t n; (n = stalled.readSome(1 << 20)) > 0;) total += n;
    EXPECT_LT(total, size);
  }
  fs::remove(p);
}

TEST(Server, ListenFailsOnAPortInUse) {
  Running s(testMux());
  ServerOptions o;
  // Running has already bound this port and keeps it to the end of the test, so the second Listen
  // must fail.
  o.addr = "127.0.0.1:" + std::to_string(s.port());
  Server second(o, testMux());
  auto st = second.Listen();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("listen tcp"), std::string::npos);
}

}  // namespace
}  // namespace http
