/*
 * Runs a relay script under node as a child process and lets tests steer it through pipes, with
 * helpers to sign events, publish them in bulk and get a URL nobody listens on. Start spawns the
 * child and a reader thread, then waits until the script prints its port. The reader turns each
 * output line into state guarded by one mutex and wakes the waiters; commands go out on the
 * child's standard input and their acknowledgements come back through that same reader.
 */
#include "tests/support/test_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/relaypool/pool.h"

extern char** environ;

#ifndef TEST_SUPPORT_REPO_DIR
#define TEST_SUPPORT_REPO_DIR "."
#endif

namespace testsupport {

// mu guards the fields declared after cv. The descriptors are not guarded: the reader thread uses
// out_fd without the lock, so it may be closed only after that thread is joined.
struct TestRelay::Impl {
  pid_t pid = -1;
  bool bad = false;  // badrelay.js, which takes control lines
  int in_fd = -1;   // child's standard input
  int out_fd = -1;  // child's standard output
  std::thread reader;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int port = 0;
  bool eof = false;
  int connections = 0;
  std::vector<std::string> received;
  std::vector<std::string> replies;  // "OK ..." and "ERR ..." lines

  // A read can end in the middle of a line, so buf carries the tail over: "RECV a\nREC" delivers
  // one line and keeps "REC" for the next chunk. Text without a final newline is dropped at end of
  // output.
  void Read() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(out_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t pos;
      while ((pos = buf.find('\n')) != std::string::npos) {
        Line(buf.substr(0, pos));
        buf.erase(0, pos + 1);
      }
    }
    // Setting eof under the lock and notifying releases waiters that would otherwise sit out their
    // timeout after the child is gone.
    std::lock_guard lock(mu);
    eof = true;
    cv.notify_all();
  }

  void Line(const std::string& line) {
    std::lock_guard lock(mu);
    if (line.rfind("PORT ", 0) == 0) {
      port = std::atoi(line.c_str() + 5);
    } else if (line.rfind("RECV ", 0) == 0) {
      received.push_back(line.substr(5));
    } else if (line.rfind("CONN ", 0) == 0) {
      connections = std::atoi(line.c_str() + 5);
    } else if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0) {
      replies.push_back(line);
    }
    cv.notify_all();
  }

  // Sends one line and waits up to five seconds for exactly the given acknowledgement. Returns
  // false on a failed write, on timeout, or once the child's output has ended.
  bool Command(const std::string& cmd, const std::string& ack) {
    size_t seen;
    {
      std::lock_guard lock(mu);
      // Only replies after this point count; otherwise the "OK PING" of an earlier call would
      // satisfy this one at once.
      seen = replies.size();
    }
    std::string line = cmd + "\n";
    if (::write(in_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] {
      for (size_t i = seen; i < replies.size(); ++i)
        if (replies[i] == ack) return true;
      return eof;
    }) && !eof;
  }

  // The order matters: the child must be gone before the join, because Read returns only when the
  // output pipe closes. Fields are reset to -1, so a second call does nothing.
  void Stop() {
    if (in_fd >= 0) ::close(in_fd);
    in_fd = -1;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300; ++i) {  // up to 3 s, then SIGKILL
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        ::usleep(10000);
      }
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
      }
    }
    if (reader.joinable()) reader.join();
    if (out_fd >= 0) ::close(out_fd);
    out_fd = -1;
  }
};

// Members initialise in declaration order, so impl_ has to be declared before port_, which reads
// through it.
TestRelay::TestRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), port_(impl_->port) {}

TestRelay::~TestRelay() { impl_->Stop(); }

std::string TestRelay::Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

errors::Result<std::unique_ptr<TestRelay>> TestRelay::StartReal(std::vector<std::string> args) {
  return Start("tests/lib/relay.js", std::move(args));
}

errors::Result<std::unique_ptr<TestRelay>> TestRelay::StartBad(const std::string& mode, std::vector<std::string> args) {
  // The mode goes ahead of the caller's arguments: mode "x" with {"--a"} runs the script with
  // --mode x --a.
  args.insert(args.begin(), {"--mode", mode});
  auto r = Start("tests/lib/badrelay.js", std::move(args));
  if (r) (*r)->impl_->bad = true;
  return r;
}

errors::Result<std::unique_ptr<TestRelay>> TestRelay::Start(const std::string& script, std::vector<std::string> args) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these descriptors out of children; the copies made by dup2 as 0 and 1 lack
  // the flag and survive. A stray write end held by another child would keep the reader from
  // seeing end of file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return errors::Fail("pipe failed");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return errors::Fail("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  std::string path = std::string(TEST_SUPPORT_REPO_DIR) + "/" + script;
  std::vector<std::string> argv_s = {"node", path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not change until the spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto impl = std::make_unique<Impl>();
  int rc = ::posix_spawnp(&impl->pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  impl->in_fd = in_pipe[1];
  impl->out_fd = out_pipe[0];
  // posix_spawnp returns the error code itself. With pid at -1 and no reader started, Stop only
  // closes the two pipe ends.
  if (rc != 0) {
    impl->pid = -1;
    impl->Stop();
    return errors::Fail(errors::Errorf("failed to start node %s: %s", script, std::strerror(rc)));
  }
  impl->reader = std::thread([p = impl.get()] { p->Read(); });
  {
    std::unique_lock lock(impl->mu);
    // Waiting for eof as well makes a script that exits at once fail without the full 20 seconds.
    impl->cv.wait_for(lock, std::chrono::seconds(20), [&] { return impl->port != 0 || impl->eof; });
    if (impl->port == 0) {
      // Stop joins the reader, which needs this mutex to record lines and eof; keeping it locked
      // would deadlock.
      lock.unlock();
      impl->Stop();
      return errors::Fail(errors::Errorf("%s did not report its port", script));
    }
  }
  return std::unique_ptr<TestRelay>(new TestRelay(std::move(impl)));
}

bool TestRelay::SetMode(const std::string& mode) { return impl_->Command("MODE " + mode, "OK MODE " + mode); }

bool TestRelay::Control(const std::string& command) { return impl_->Command(command, "OK " + command); }

std::vector<std::string> TestRelay::Received() const {
  if (impl_->bad) impl_->Command("PING", "OK PING");  // everything printed so far has been read
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

// Messages that arrived before the call count too, since every wake-up scans the whole list. pred
// runs with the mutex held, so it must not call methods of this relay that lock it.
bool TestRelay::WaitForReceived(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    for (const auto& m : impl_->received)
      if (pred(m)) return true;
    return false;
  });
}

int TestRelay::Connections() const {
  if (impl_->bad) impl_->Command("PING", "OK PING");
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

Signer::Signer() : key_(*nostr::SecretKey::Generate()), pubkey_(*key_.PublicKeyHex()) {}

// A created_at of 0 means the current time. Signing comes last because the signature covers the
// fields set before it; a failure gives a null pointer.
nostr::EventPtr Signer::Sign(int64_t kind, std::string content, nostr::Tags tags, int64_t created_at) const {
  nostr::Event e;
  e.kind = kind;
  e.content = std::move(content);
  e.tags = std::move(tags);
  e.created_at = created_at != 0 ? created_at : static_cast<int64_t>(std::time(nullptr));
  if (!key_.Sign(e)) return nullptr;
  return std::make_shared<const nostr::Event>(std::move(e));
}

errors::Status PublishAll(const std::string& url, const std::vector<nostr::EventPtr>& events) {
  auto pool = relaypool::NewPool();
  auto conn = pool->EnsureRelay(url);
  if (!conn) return errors::Fail(conn.error());
  // A few publishers at once keep large seed sets quick.
  constexpr size_t kWorkers = 8;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<errors::Error> first_error;
  std::vector<std::thread> workers;
  // Three events start three threads; an empty list starts none and succeeds.
  for (size_t w = 0; w < std::min(kWorkers, events.size()); ++w) {
    workers.emplace_back([&] {
      // fetch_add hands each index to exactly one worker, so no event is published twice.
      for (size_t i; (i = next.fetch_add(1)) < events.size();) {
        auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), std::chrono::seconds(20));
        auto st = (*conn)->Publish(c, *events[i]);
        if (!st) {
          std::lock_guard lock(mu);
          // Only the failing worker stops; the others carry on through the list, so later events
          // may still be published although an error is returned.
          if (!first_error) first_error = st.error();
          return;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  (*conn)->Close();
  if (first_error) return errors::Fail(*first_error);
  return {};
}

std::string ClosedPortUrl() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket never
  // listens and is closed before the URL is returned.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return "ws://127.0.0.1:" + std::to_string(port);
}

}  // namespace testsupport
