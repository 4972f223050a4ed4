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
#pragma once

#include <chrono>
#include <string>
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

// The path that Run would execute for program, with PATH taken from env when
// it holds a PATH entry and from the process environment otherwise.
errors::Result<std::string> LookPath(const std::string& program, const std::vector<std::string>& env = {});

}  // namespace process
