// Child processes without a shell: run a program with arguments, feed its
// standard input from a string, capture standard output and standard error in
// full, and report how it ended.
//
//   process::Options opts;
//   opts.stdinText = "= Title\n";
//   opts.timeout = std::chrono::seconds(60);
//   process::Output out = process::Run("node", {"-e", script}, opts);
//   if (!out.status) ... out.status.error().message() is "exit status 1",
//                        "signal: killed" or
//                        "exec: \"node\": executable file not found in $PATH"
//
// The child inherits the working directory and the environment (plus the
// entries of Options::env) and runs in its own process group; when the time
// bound passes the whole group is killed. Every call is independent and safe to
// make from several threads at once; no descriptor leaks into other children,
// the child is always reaped, and a child that stops reading its input does not
// raise SIGPIPE in the caller.
//
// Child is the long-lived form: a program kept running with pipes on its
// standard input, output and error, talked to in turns (Exchange).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace process {

struct Options {
  // Written to the child's standard input, which is then closed.
  std::string stdinText;
  // Run-time bound; zero or negative means none. When it passes, the child's
  // process group is killed with SIGKILL and the run fails ("signal: killed").
  std::chrono::milliseconds timeout{0};
  // "NAME=value" entries added to the inherited environment; an entry replaces
  // an inherited variable of the same name. PATH given here is also the search
  // path used to find the program.
  std::vector<std::string> env;
  // When set, the child is killed (SIGKILL) as soon as this process ends, also
  // when it crashes or is killed. Such children are started from one
  // long-lived thread of this process, since the kernel ties the signal to the
  // thread that started the child.
  bool endWithParent = false;
};

struct Output {
  std::string stdoutText;
  std::string stderrText;
  // Ok when the program started and exited with status 0. Otherwise the error:
  // "exit status N", "signal: <name>", or the start failure
  // ("exec: \"x\": executable file not found in $PATH", "fork/exec /p: permission denied").
  errors::Status status;
  // The exit status, or -1 when the program did not start or ended by a signal.
  int exitCode = -1;
  // True when the time bound ended the run.
  bool timedOut = false;
};

// Runs program (looked up on the search path unless it contains a "/") with
// args (not including the program name) and waits for it to end.
Output Run(const std::string& program, const std::vector<std::string>& args, const Options& opts = {});

// Presence probe: runs the program with standard input, output and error
// connected to nothing (the null device). Ok when it started and exited with
// status 0. Options::stdinText is ignored; the time bound applies.
errors::Status Probe(const std::string& program, const std::vector<std::string>& args,
                     const Options& opts = {});

// A running program with pipes on its standard input, output and error, in its
// own process group. Destroying it kills the group and reaps the program.
// One thread at a time may use a Child.
class Child {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts program (looked up as Run does) with args; Options::stdinText and
  // Options::timeout are not used. Errors as Run reports start failures.
  static errors::Result<std::unique_ptr<Child>> Start(const std::string& program,
                                                      const std::vector<std::string>& args, const Options& opts);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  enum class Progress {
    Done,      // done() returned true
    TimedOut,  // the deadline passed first
    Closed,    // the program closed its standard output (it has ended or is ending)
  };
  // Writes input to the program's standard input and collects its standard
  // output and standard error until done(output collected so far) returns
  // true, the deadline passes or the output ends. Standard error is kept up to
  // kMaxStderr bytes (the rest is dropped).
  Progress Exchange(std::string_view input, const std::function<bool(const std::string&)>& done,
                    Clock::time_point deadline);

  // Collected output; the caller takes from them what it has used.
  std::string& Stdout() { return stdout_; }
  std::string& Stderr() { return stderr_; }

  // Kills the process group with SIGKILL (the program is reaped by Wait or on destruction).
  void Kill();
  // Closes standard input, waits up to grace for the program to end, kills it
  // then, and reaps it. "exit status N" / "signal: <name>" as Run reports them;
  // ok for status 0. Later calls return the same status.
  errors::Status Wait(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  pid_t Pid() const { return pid_; }

  static constexpr size_t kMaxStderr = 1 << 20;

 private:
  Child() = default;
  bool reaped_ = false;
  errors::Status status_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

// The path that Run would execute for program, with PATH taken from env when
// it holds a PATH entry and from the process environment otherwise.
errors::Result<std::string> LookPath(const std::string& program, const std::vector<std::string>& env = {});

}  // namespace process
