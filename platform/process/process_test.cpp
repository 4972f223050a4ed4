/*
 * Exercises process::Run, Probe, LookPath and Child against real programs, mostly short sh scripts
 * whose output and exit status are known in advance. Statuses are turned into text by one helper,
 * so success, exit codes, signals and start failures are compared as plain strings. Some cases
 * build files in temporary directories or read /proc, which ties them to Linux. Tests running in
 * one process share its environment and its children: the concurrency case ends by asserting that
 * no child remains, so one left unreaped by an earlier test would fail it.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The error is read only when the status is not ok; a mismatch then prints the real message
// instead of a bare true or false.
std::string Message(const errors::Status& s) { return s ? "ok" : s.error().message(); }

// mkdtemp fills in the X characters in place, so the template has to be a writable array. The
// result is copied into a string before that array goes away, and is empty when creation failed.
// Callers remove the directory themselves.
std::string TempDir() {
  char tmpl[] = "/tmp/process_test.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// True when the process is gone or only a zombie waiting for its new parent.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state letter follows the command name, which is in parentheses and may itself contain one,
  // hence the search from the end. In "123 (sleep) Z 1" the letter sits two places after the last
  // parenthesis.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Run, CapturesOutputsAndExitStatus) {
  // Death by signal has no exit status, so those rows expect -1. The script signals itself through
  // $$, the shell's own process id.
  struct Case {
    std::string script;
    std::string wantStatus;
    int wantCode;
    std::string wantOut, wantErr;
  } cases[] = {
      {"echo out; echo err >&2", "ok", 0, "out\n", "err\n"},
      {"printf 'partial'; echo failing >&2; exit 3", "exit status 3", 3, "partial", "failing\n"},
      {"exit 1", "exit status 1", 1, "", ""},
      {"kill -TERM $$", "signal: terminated", -1, "", ""},
      {"kill -KILL $$", "signal: killed", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    process::Output out = process::Run("sh", {"-c", c.script});
    EXPECT_EQ(Message(out.status), c.wantStatus);
    EXPECT_EQ(out.exitCode, c.wantCode);
    EXPECT_EQ(out.stdoutText, c.wantOut);
    EXPECT_EQ(out.stderrText, c.wantErr);
    EXPECT_FALSE(out.timedOut);
  }
}

TEST(Run, LargeInputAndOutputsAtOnce) {
  // More than any pipe buffer in both directions and on both outputs: a
  // sequential writer or reader would deadlock here.
  std::string input;
  for (int i = 0; input.size() < (8u << 20); ++i) input += "line " + std::to_string(i) + " \xc3\xa4\n";
  process::Options opts;
  opts.stdinText = input;
  opts.timeout = 60s;
  // tee copies its input to standard output and, through /dev/stderr, to standard error, so each
  // captured text must equal the 8 MiB input.
  process::Output out = process::Run("sh", {"-c", "tee /dev/stderr"}, opts);
  ASSERT_EQ(Message(out.status), "ok") << out.stderrText.substr(0, 200);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both huge strings on a mismatch.
  EXPECT_TRUE(out.stdoutText == input);
  EXPECT_TRUE(out.stderrText == input);
}

TEST(Run, ChildThatIgnoresItsInputRaisesNoSigpipe) {
  // The default SIGPIPE action would end this test binary.
  process::Options opts;
  // 16 MiB is far more than a pipe holds, so the writer is still busy when the child exits and
  // must meet the closed pipe.
  opts.stdinText = std::string(16u << 20, 'x');
  process::Output out = process::Run("true", {}, opts);
  EXPECT_EQ(Message(out.status), "ok");
  out = process::Run("sh", {"-c", "head -c 10; exit 4"}, opts);
  EXPECT_EQ(Message(out.status), "exit status 4");
  EXPECT_EQ(out.stdoutText, std::string(10, 'x'));
}

TEST(Run, StartFailures) {
  process::Output out = process::Run("no-such-program-here", {"--version"});
  EXPECT_EQ(Message(out.status), "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_EQ(out.exitCode, -1);

  // The search path of the child's environment is the one searched.
  process::Options opts;
  opts.env = {"PATH=/nonexistent-dir"};
  out = process::Run("sh", {"-c", "true"}, opts);
  EXPECT_EQ(Message(out.status), "exec: \"sh\": executable file not found in $PATH");
  EXPECT_EQ(Message(process::Probe("sh", {"-c", "true"}, opts)),
            "exec: \"sh\": executable file not found in $PATH");

  std::string dir = TempDir();
  // The path contains a slash, so no search takes place. Mode 0644 has no execute bit, which makes
  // the start itself fail, even for root.
  std::string file = dir + "/not-executable";
  std::ofstream(file) << "#!/bin/sh\necho hi\n";
  chmod(file.c_str(), 0644);
  out = process::Run(file, {});
  EXPECT_EQ(Message(out.status), "fork/exec " + file + ": permission denied");
  // Not searched for on PATH even when a directory there holds it.
  opts.env = {"PATH=" + dir};
  EXPECT_FALSE(process::LookPath("not-executable", opts.env));
  std::filesystem::remove_all(dir);
}

TEST(Run, LookPathFindsExecutablesOnly) {
  std::string dir = TempDir();
  std::filesystem::create_directory(dir + "/tool");  // a directory is not a program
  std::string other = TempDir();
  std::ofstream(other + "/tool") << "#!/bin/sh\necho from-other\n";
  chmod((other + "/tool").c_str(), 0755);
  // The entries are a relative directory, one whose "tool" is a directory, an empty one, and the
  // one with the runnable script; the search has to get past the first three.
  std::vector<std::string> env = {"PATH=relative:" + dir + "::" + other};
  auto found = process::LookPath("tool", env);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, other + "/tool");
  process::Options opts;
  opts.env = env;
  EXPECT_EQ(process::Run("tool", {}, opts).stdoutText, "from-other\n");
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other);
}

TEST(Run, EnvironmentAndWorkingDirectory) {
  setenv("PROCESS_TEST_INHERITED", "inherited", 1);
  setenv("PROCESS_TEST_REPLACED", "old", 1);
  process::Options opts;
  opts.env = {"PROCESS_TEST_ADDED=added", "PROCESS_TEST_REPLACED=new"};
  // The grep count of 1 shows that the new value took the old entry's place; an appended duplicate
  // would give 2.
  process::Output out = process::Run(
      "sh", {"-c", "echo $PROCESS_TEST_INHERITED $PROCESS_TEST_ADDED $PROCESS_TEST_REPLACED; pwd; env | grep -c PROCESS_TEST_REPLACED"},
      opts);
  ASSERT_EQ(Message(out.status), "ok");
  EXPECT_EQ(out.stdoutText,
            "inherited added new\n" + std::filesystem::current_path().string() + "\n1\n");
}

TEST(Run, TimeoutKillsTheWholeProcessGroup) {
  process::Options opts;
  opts.timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  // The shell starts a grandchild that would outlive it and keep the pipes open.
  process::Output out =
      process::Run("sh", {"-c", "sleep 30 & echo $!; echo stuck >&2; wait"}, opts);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Message(out.status), "signal: killed");
  EXPECT_TRUE(out.timedOut);
  EXPECT_EQ(out.stderrText, "stuck\n");
  // The sleep lasts 30 seconds, so finishing within 10 shows that the run did not wait for the
  // grandchild to close the pipes by itself.
  EXPECT_LT(elapsed, 10s);
  ASSERT_FALSE(out.stdoutText.empty());
  // The first output line is the background job's id from $!; stoi stops at the newline. It throws
  // on empty text, hence the assertion before it.
  pid_t grandchild = std::stoi(out.stdoutText);
  // The kill takes effect asynchronously, so this polls for up to 100 times 20 ms, about two
  // seconds.
  for (int i = 0; i < 100 && !ProcessEnded(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ProcessEnded(grandchild));

  // A child that ends within its bound is not affected.
  opts.timeout = 10s;
  EXPECT_EQ(Message(process::Run("sh", {"-c", "exit 0"}, opts).status), "ok");
}

TEST(Run, DescriptorsDoNotLeakIntoChildren) {
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the child's own standard streams, so a lower number here would make the
  // leak check meaningless. This also catches a failed open.
  ASSERT_GE(leaky, 3);
  process::Output out = process::Run("sh", {"-c", "ls /proc/$$/fd"});
  ASSERT_EQ(Message(out.status), "ok");
  std::vector<std::string> fds;
  std::string cur;
  for (char c : out.stdoutText) {
    if (c == '\n') {
      fds.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leaky)), fds.end()) << out.stdoutText;
  EXPECT_LE(fds.size(), 4u) << out.stdoutText;  // 0, 1, 2 and at most the shell's own
  close(leaky);
}

TEST(Probe, ReportsPresenceWithNothingConnected) {
  process::Options opts;
  opts.timeout = 10s;
  EXPECT_EQ(Message(process::Probe("true", {}, opts)), "ok");
  EXPECT_EQ(Message(process::Probe("false", {}, opts)), "exit status 1");
  EXPECT_EQ(Message(process::Probe("no-such-program-here", {"--version"}, opts)),
            "exec: \"no-such-program-here\": executable file not found in $PATH");
  // Standard input is the null device: a reader sees end of file at once.
  EXPECT_EQ(Message(process::Probe("sh", {"-c", "cat; test ! -t 1"}, opts)), "ok");
  opts.timeout = 200ms;
  EXPECT_EQ(Message(process::Probe("sleep", {"30"}, opts)), "signal: killed");
}

TEST(Run, ConcurrentRunsKeepTheirOwnData) {
  constexpr int kThreads = 12;
  constexpr int kRuns = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        process::Options opts;
        // Length and letter identify the run: thread 2, run 3 sends 102003 bytes of 'c', so data
        // from another thread or run cannot compare equal.
        opts.stdinText = std::string(100000 + t * 1000 + i, static_cast<char>('a' + t));
        opts.timeout = 60s;
        process::Output out = process::Run("cat", {}, opts);
        // Each thread writes only its own element, so no lock is needed; the counts are read after
        // the joins.
        if (!out.status || out.stdoutText != opts.stdinText) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // Every child was reaped.
  int status;
  // With -1 and ECHILD the kernel reports no children at all, zombies included. WNOHANG makes a
  // child still running yield 0 instead of blocking the test.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Child, ExchangesInTurnsAndReportsHowItEnded) {
  auto c = process::Child::Start("sh", {"-c", "while read line; do echo \"got $line\"; echo err >&2; done; exit 3"}, {});
  ASSERT_TRUE(c) << c.error().message();
  auto line = [](const std::string& out) { return out.find('\n') != std::string::npos; };
  auto deadline = [] { return process::Child::Clock::now() + std::chrono::seconds(10); };
  // The predicate sees everything collected so far, so the output is cleared after each turn; a
  // leftover "got one" line would end the second exchange at once.
  for (const char* in : {"one", "two"}) {
    ASSERT_EQ((*c)->Exchange(std::string(in) + "\n", line, deadline()), process::Child::Progress::Done);
    EXPECT_EQ((*c)->Stdout(), std::string("got ") + in + "\n");
    (*c)->Stdout().clear();
  }
  // Nothing more comes: the deadline ends the exchange.
  auto never = [](const std::string&) { return false; };
  EXPECT_EQ((*c)->Exchange("", never, process::Child::Clock::now() + std::chrono::milliseconds(100)),
            process::Child::Progress::TimedOut);
  auto st = (*c)->Wait(std::chrono::seconds(5));  // closes its input: the loop ends
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3");
  EXPECT_NE((*c)->Stderr().find("err\n"), std::string::npos);
}

// The parent-death signal is tied to the thread that starts a child: one
// started from a short-lived thread must outlive that thread.
TEST(Child, EndingWithTheParentSurvivesTheStartingThread) {
  process::Options opts;
  opts.endWithParent = true;
  std::unique_ptr<process::Child> child;
  // Joined at once, so the starting thread is gone before the child is used. An ASSERT inside the
  // lambda leaves only the lambda, which is why the pointer is checked again afterwards.
  std::thread([&] {
    auto c = process::Child::Start("sh", {"-c", "read line; echo \"$line\""}, opts);
    ASSERT_TRUE(c) << c.error().message();
    child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  // Leaves time for a wrongly tied death signal to arrive while the child is blocked reading its
  // input.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto line = [](const std::string& out) { return out.find('\n') != std::string::npos; };
  ASSERT_EQ(child->Exchange("alive\n", line, process::Child::Clock::now() + std::chrono::seconds(10)),
            process::Child::Progress::Done);
  EXPECT_EQ(child->Stdout(), "alive\n");
  EXPECT_TRUE(child->Wait(std::chrono::seconds(5)));
  // A start failure is reported like Run's.
  auto missing = process::Child::Start("/nonexistent/prog", {}, opts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fork/exec /nonexistent/prog: no such file or directory");
}

}  // namespace
