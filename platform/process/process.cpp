/*
 * Starts child processes and exchanges their standard input, output and error over pipes, under a
 * deadline. Run does a whole run in one go, Probe discards the output and reports only how the
 * child ended, and Child keeps a process alive across several exchanges. Each looks the program up
 * in PATH, then goes through Spawn, which uses posix_spawn or, for a child that must end with this
 * process, a fork on the one Spawner thread. Children lead their own process group, so a kill
 * reaches their helpers too. Kills must come before WaitChild, which reaps the child and frees its
 * pid.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

// Go-style error texts: "permission denied", "killed".
std::string LowerFirst(const char* s) {
  std::string out = s ? s : "";
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string ErrnoText(int err) {
  const char* d = strerrordesc_np(err);
  return d ? LowerFirst(d) : "errno " + std::to_string(err);
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  return d ? LowerFirst(d) : "signal " + std::to_string(sig);
}

// Owns one descriptor and closes it when destroyed; -1 means none. Moving empties the source, so a
// descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

errors::Result<Pipe> MakePipe() {
  int fds[2];
  // O_CLOEXEC is set as the pipe is made, because a fork on another thread could otherwise carry a
  // write end into a foreign child and hold back end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return errors::Fail("pipe: " + ErrnoText(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Used on the parent's ends only. A pipe's two ends have separate status flags, so the child still
// sees ordinary blocking descriptors.
void SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Blocks SIGPIPE on this thread while a child's input is written, so that a
// child that exits without reading gives EPIPE instead of a signal; a SIGPIPE
// raised meanwhile is consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before belongs to someone else and must not be consumed by the
    // destructor.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    // Collecting has to come before the mask is restored, or the pending signal would be delivered
    // at that moment. The zero timeout keeps this from blocking if there is nothing to collect.
    if (raised_ && !wasPending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t set_, old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Writes as much of input from written on as fd takes without blocking. Returns
// whether the input is done: all written, or refused (EPIPE or another error: the
// child does not take more).
bool WriteSome(int fd, std::string_view input, size_t& written, SigpipeGuard& sigpipe) {
  while (written < input.size()) {
    ssize_t w = write(fd, input.data() + written, std::min<size_t>(input.size() - written, 1 << 16));
    if (w > 0) {
      written += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (w < 0 && errno == EPIPE) sigpipe.Raised();
    // Counts the rest as written so that a refused input looks finished and is not tried again.
    written = input.size();
  }
  return true;
}

// The last match wins. The '=' right after the name is required, so "PATHX=1" does not answer for
// PATH, and "PATH=" gives an empty value and not nullopt.
std::optional<std::string> EnvValue(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      found = e.substr(name.size() + 1);
  }
  return found;
}

// The inherited environment with the overrides applied (later entries win).
std::vector<std::string> BuildEnv(const std::vector<std::string>& overrides) {
  // With A=1 and B=2 inherited and overrides A=3, A=4, the first loop keeps B=2, then A=3 is added
  // and replaced by A=4. An override without '=' neither sets nor hides a variable.
  std::vector<std::string> out;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (!EnvValue(overrides, nameOf(entry))) out.push_back(std::move(entry));
  }
  for (const auto& o : overrides) {
    if (o.find('=') == std::string::npos) continue;
    std::string name = nameOf(o);
    std::erase_if(out, [&](const std::string& e) { return nameOf(e) == name; });
    out.push_back(o);
  }
  return out;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Reaps the child and returns 0 or an errno value. After this the pid may be reused, so no signal
// may be sent to it.
int WaitChild(pid_t pid, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, 0);
    if (r == pid) return 0;
    if (r < 0 && errno == EINTR) continue;
    return errno ? errno : ECHILD;
  }
}

// Waits up to the deadline for the child to end, without reaping it.
// Returns false when the deadline passed first.
bool WaitExitUntil(pid_t pid, std::optional<Clock::time_point> deadline) {
  // Without a deadline the answer is true at once; the blocking waitpid that callers make next
  // does the waiting.
  if (!deadline) return true;
#ifdef SYS_pidfd_open
  // A pidfd turns readable when the process ends and leaves it unreaped, so the exit status and
  // the pid stay available to the caller.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    Fd guard(pfd);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{pfd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) break;
    }
  }
#endif
  // No pidfd: check now and then without reaping.
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended, and si_pid then
    // stays 0. WNOWAIT leaves the status for WaitChild.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (Clock::now() >= *deadline) return false;
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
}

struct ChildIO {
  int in = -1, out = -1, err = -1;  // descriptors that become 0, 1, 2 in the child
};

// Ignored signals stay ignored across exec, so these are put back to default in the child whatever
// this process does with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                   SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

struct SpawnArgs {
  const std::string& path;
  const std::string& program;
  const std::vector<std::string>& args;
  const std::vector<std::string>& envOverrides;
  ChildIO io;
};

errors::Result<pid_t> PosixSpawn(const SpawnArgs& a, char** argv, char** envp) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Copies to 0, 1 and 2 must be made before everything from 3 up is closed, since the originals
  // are among those.
  posix_spawn_file_actions_adddup2(&fa, a.io.in, 0);
  posix_spawn_file_actions_adddup2(&fa, a.io.out, 1);
  posix_spawn_file_actions_adddup2(&fa, a.io.err, 2);
  // Whatever else is open in this process (sockets of other threads, pipes of
  // concurrent runs) stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its own pid, which KillGroup relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kDefaultSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, a.path.c_str(), &fa, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return errors::Fail("fork/exec " + a.path + ": " + ErrnoText(rc));
  return pid;
}

// fork and exec with the same set-up as PosixSpawn, plus a parent-death
// signal. Between fork and exec the child only makes system calls.
errors::Result<pid_t> ForkExecEndingWithParent(const SpawnArgs& a, char** argv, char** envp) {
  auto report = MakePipe();  // carries errno of a failed exec; closed by a good one
  if (!report) return errors::Fail(report.error());
  // Taken before the fork: if this process dies before prctl takes effect, no signal would come,
  // and the changed getppid reveals it.
  const pid_t parent = getpid();
  struct rlimit lim{};
  const int maxFd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                        : 65536;
  const int reportFd = report->write.get();
  pid_t pid = fork();
  if (pid < 0) return errors::Fail("fork/exec " + a.path + ": " + ErrnoText(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    setpgid(0, 0);
    int in = a.io.in, out = a.io.out, err = a.io.err;
    // Descriptors 0-2 are always open in the parent, so the pipes are above them.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
#ifdef SYS_close_range
    // Marks descriptors close-on-exec and does not close them, because the report pipe must stay
    // usable until exec succeeds. The loop is the fallback for kernels that refuse the call.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
      for (int fd = 3; fd < maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s : kDefaultSignals) sigaction(s, &dfl, nullptr);
    // The spawning thread blocks all signals, and a mask survives both fork and exec, so it must
    // be cleared here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(a.path.c_str(), argv, envp);
    int e = errno;
    while (write(reportFd, &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  // Without this the read below would never see end of file, as this process would itself hold the
  // pipe open for writing.
  report->write.reset();
  int childErr = 0;
  ssize_t n;
  while ((n = read(report->read.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  // A good exec closes the pipe and gives n = 0; a full int means exec failed, and that child is
  // reaped here since no caller learns its pid.
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    int status;
    WaitChild(pid, &status);
    return errors::Fail("fork/exec " + a.path + ": " + ErrnoText(childErr));
  }
  return pid;
}

// The thread that starts children ending with this process: the parent-death
// signal fires when the starting thread ends, so it is one that never ends.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* s = new Spawner;  // never destroyed: lives as long as the process
    return *s;
  }
  // Blocks until the job has run on the spawning thread, so the job may refer to the caller's
  // locals. Jobs run one after another.
  errors::Result<pid_t> Run(const std::function<errors::Result<pid_t>()>& job) {
    std::packaged_task<errors::Result<pid_t>()> task(job);
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      // Signals are taken by other threads.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (;;) {
        std::packaged_task<errors::Result<pid_t>()> task;
        {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<errors::Result<pid_t>()>> queue_;
};

errors::Result<pid_t> Spawn(const std::string& path, const std::string& program,
                            const std::vector<std::string>& args, const std::vector<std::string>& envOverrides,
                            ChildIO io, bool endWithParent = false) {
  std::vector<std::string> env = BuildEnv(envOverrides);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnArgs a{path, program, args, envOverrides, io};
  if (!endWithParent) return PosixSpawn(a, argv.data(), envp.data());
  return Spawner::Get().Run([&] { return ForkExecEndingWithParent(a, argv.data(), envp.data()); });
}

errors::Status ExitStatus(int status) {
  // For example, wait status 512 becomes "exit status 2" and 9 becomes "signal: killed".
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return errors::Ok();
    return errors::Fail("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) return errors::Fail("signal: " + SignalText(WTERMSIG(status)));
  return errors::Fail("unknown wait status " + std::to_string(status));
}

void KillGroup(pid_t pid) {
  // A negative pid addresses the whole group, so helpers the child started die too; the single pid
  // is the fallback when that fails.
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

std::optional<Clock::time_point> DeadlineOf(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return std::nullopt;
  return Clock::now() + timeout;
}

// Reads what is available; returns false at end of file or on error.
bool ReadSome(int fd, std::string& into) {
  char buf[65536];
  // Reads until the descriptor is empty, so it must be non-blocking; true means more may come
  // later.
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void Finish(Output& out, pid_t pid) {
  int status = 0;
  int werr = WaitChild(pid, &status);
  if (out.timedOut) {
    out.status = errors::Fail("signal: killed");
    return;
  }
  if (werr != 0) {
    out.status = errors::Fail("wait: " + ErrnoText(werr));
    return;
  }
  out.status = ExitStatus(status);
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
}

}  // namespace

errors::Result<std::string> LookPath(const std::string& program, const std::vector<std::string>& env) {
  // A name with a slash is returned unchecked; a bad one shows up as an exec error.
  if (program.find('/') != std::string::npos) return program;
  std::string notFound = "exec: \"" + program + "\": executable file not found in $PATH";
  if (program.empty()) return errors::Fail(notFound);
  std::optional<std::string> pathVar = EnvValue(env, "PATH");
  if (!pathVar) {
    const char* p = std::getenv("PATH");
    if (p) pathVar = p;
  }
  if (!pathVar) return errors::Fail(notFound);
  std::string_view rest = *pathVar;
  // With PATH "/bin:rel::/usr/bin" and program "ls" this tries /bin/ls, passes over "rel" and the
  // empty entry, then tries /usr/bin/ls. The last entry has no colon, and substr with npos takes
  // all that remains.
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Relative entries (including the empty one, meaning ".") are not searched:
    // a program must not be picked up from whatever the working directory holds.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return errors::Fail(notFound);
}

Output Run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  Output out;
  auto path = LookPath(program, opts.env);
  if (!path) {
    out.status = errors::Fail(path.error());
    return out;
  }
  auto inPipe = MakePipe();
  auto outPipe = MakePipe();
  auto errPipe = MakePipe();
  for (auto* p : {&inPipe, &outPipe, &errPipe}) {
    if (!*p) {
      out.status = errors::Fail(p->error());
      return out;
    }
  }
  auto deadline = DeadlineOf(opts.timeout);
  auto pid = Spawn(*path, program, args, opts.env,
                   ChildIO{inPipe->read.get(), outPipe->write.get(), errPipe->write.get()}, opts.endWithParent);
  // The child's ends must be closed here: an open write end would keep the output pipes from
  // reaching end of file, and an open read end would hide that the child stopped reading.
  inPipe->read.reset();
  outPipe->write.reset();
  errPipe->write.reset();
  if (!pid) {
    out.status = errors::Fail(pid.error());
    return out;
  }

  Fd in = std::move(inPipe->write);
  Fd rout = std::move(outPipe->read);
  Fd rerr = std::move(errPipe->read);
  SetNonBlocking(in.get());
  SetNonBlocking(rout.get());
  SetNonBlocking(rerr.get());

  SigpipeGuard sigpipe;
  size_t written = 0;
  const std::string& input = opts.stdinText;
  if (input.empty()) in.reset();

  while (in.valid() || rout.valid() || rerr.valid()) {
    pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    // Closed descriptors are left out and the indexes follow: once stdin is done, stdout is slot
    // 0, stderr slot 1 and inIdx stays -1.
    if (in.valid()) fds[inIdx = n++] = pollfd{in.get(), POLLOUT, 0};
    if (rout.valid()) fds[outIdx = n++] = pollfd{rout.get(), POLLIN, 0};
    if (rerr.valid()) fds[errIdx = n++] = pollfd{rerr.get(), POLLIN, 0};
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        out.timedOut = true;
        break;
      }
      // left is rounded down, so 5.7 ms reads as 5; adding 1 avoids waking just before the
      // deadline and spinning.
      waitMs = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    int r = poll(fds, static_cast<nfds_t>(n), waitMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      KillGroup(*pid);
      Finish(out, *pid);
      out.status = errors::Fail("poll: " + ErrnoText(errno));
      return out;
    }
    if (r == 0) continue;  // the deadline check above decides
    // Any event counts, hang-ups and errors included, as the read or write itself finds out what
    // happened. Closing stdin when the input is done gives the child its end of file.
    if (inIdx >= 0 && fds[inIdx].revents && WriteSome(in.get(), input, written, sigpipe)) in.reset();
    if (outIdx >= 0 && fds[outIdx].revents && !ReadSome(rout.get(), out.stdoutText)) rout.reset();
    if (errIdx >= 0 && fds[errIdx].revents && !ReadSome(rerr.get(), out.stderrText)) rerr.reset();
  }

  if (out.timedOut) {
    // Kill first, because Finish waits for the child without a limit.
    KillGroup(*pid);
    in.reset();
    Finish(out, *pid);
    // What the group wrote before it died is still in the pipes.
    if (rout.valid()) ReadSome(rout.get(), out.stdoutText);
    if (rerr.valid()) ReadSome(rerr.get(), out.stderrText);
    return out;
  }
  Finish(out, *pid);
  return out;
}

errors::Status Probe(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  auto path = LookPath(program, opts.env);
  if (!path) return errors::Fail(path.error());
  Fd devnull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return errors::Fail("open /dev/null: " + ErrnoText(errno));
  auto deadline = DeadlineOf(opts.timeout);
  auto pid = Spawn(*path, program, args, opts.env, ChildIO{devnull.get(), devnull.get(), devnull.get()},
                   opts.endWithParent);
  if (!pid) return errors::Fail(pid.error());
  Output out;
  if (!WaitExitUntil(*pid, deadline)) {
    out.timedOut = true;
    KillGroup(*pid);
  }
  Finish(out, *pid);
  return out.status;
}

// ---- Child ----

errors::Result<std::unique_ptr<Child>> Child::Start(const std::string& program, const std::vector<std::string>& args,
                                                    const Options& opts) {
  auto path = LookPath(program, opts.env);
  if (!path) return errors::Fail(path.error());
  auto inPipe = MakePipe();
  auto outPipe = MakePipe();
  auto errPipe = MakePipe();
  for (auto* p : {&inPipe, &outPipe, &errPipe}) {
    if (!*p) return errors::Fail(p->error());
  }
  auto pid = Spawn(*path, program, args, opts.env,
                   ChildIO{inPipe->read.get(), outPipe->write.get(), errPipe->write.get()}, opts.endWithParent);
  if (!pid) return errors::Fail(pid.error());
  std::unique_ptr<Child> c(new Child);
  c->pid_ = *pid;
  // Child now owns these three. The child's own ends stay in the local pipes and close on return,
  // which lets end of file and EPIPE come through.
  c->in_ = inPipe->write.release();
  c->out_ = outPipe->read.release();
  c->err_ = errPipe->read.release();
  for (int fd : {c->in_, c->out_, c->err_}) SetNonBlocking(fd);
  return c;
}

Child::~Child() {
  // Killing first keeps the destructor from sitting out the grace period.
  if (!reaped_) {
    Kill();
    Wait();
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::Kill() {
  // After reaping, the pid could belong to another process.
  if (!reaped_ && pid_ > 0) KillGroup(pid_);
}

errors::Status Child::Wait(std::chrono::milliseconds grace) {
  // Later calls return the stored status, since a child can be reaped only once.
  if (reaped_) return status_;
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  // Closing stdin above lets a child that reads to end of file finish by itself; only one still
  // running after the grace period is killed.
  if (!WaitExitUntil(pid_, Clock::now() + grace)) KillGroup(pid_);
  int status = 0;
  if (int werr = WaitChild(pid_, &status); werr != 0) {
    status_ = errors::Fail("wait: " + ErrnoText(werr));
  } else {
    status_ = ExitStatus(status);
  }
  reaped_ = true;
  // What it wrote to standard error before it ended is still in the pipe.
  if (err_ >= 0 && stderr_.size() < kMaxStderr) {
    ReadSome(err_, stderr_);
    if (stderr_.size() > kMaxStderr) stderr_.resize(kMaxStderr);
  }
  return status_;
}

Child::Progress Child::Exchange(std::string_view input, const std::function<bool(const std::string&)>& done,
                                Clock::time_point deadline) {
  // stdout_ is kept between calls and done sees all of it, not only what is new. Unlike in Run,
  // in_ stays open once the input is written, so a later Exchange can send more.
  SigpipeGuard sigpipe;
  size_t written = 0;
  bool writing = !input.empty() && in_ >= 0;
  std::string discard;
  for (;;) {
    // Asked before the closed and deadline checks, so output that arrived together with end of
    // file still counts.
    if (done(stdout_)) return Progress::Done;
    if (out_ < 0) return Progress::Closed;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Progress::TimedOut;
    pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    if (writing) fds[inIdx = n++] = pollfd{in_, POLLOUT, 0};
    fds[outIdx = n++] = pollfd{out_, POLLIN, 0};
    if (err_ >= 0) fds[errIdx = n++] = pollfd{err_, POLLIN, 0};
    int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
    if (r < 0 && errno != EINTR) return Progress::Closed;
    if (r <= 0) continue;
    if (inIdx >= 0 && fds[inIdx].revents && WriteSome(in_, input, written, sigpipe)) writing = false;
    if (fds[outIdx].revents && !ReadSome(out_, stdout_)) {
      ::close(out_);
      out_ = -1;
    }
    if (errIdx >= 0 && fds[errIdx].revents) {
      // Past the limit stderr is still read but thrown away, since a full pipe would block the
      // child.
      std::string& into = stderr_.size() < kMaxStderr ? stderr_ : discard;
      bool open = ReadSome(err_, into);
      if (stderr_.size() > kMaxStderr) stderr_.resize(kMaxStderr);
      discard.clear();
      if (!open) {
        ::close(err_);
        err_ = -1;
      }
    }
  }
}

}  // namespace process
