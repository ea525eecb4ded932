// Runs a program as a child process with a time limit and captures what it
// writes, for the tests that drive the command-line tools.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zutest {

struct ChildOptions {
  // Environment changes: "NAME=value" sets, "NAME" removes. Applied after
  // the variables that would change the tools' behaviour (HTTP_PROXY,
  // http_proxy, ftp_proxy, FTP_PROXY, no_proxy, NO_PROXY, ZU_TRACE,
  // REQUEST_METHOD) were removed from this process's
  // environment.
  std::vector<std::string> env;
  // Standard error goes to the slave side of a new pseudo-terminal of
  // `ptyColumns` columns instead of a pipe.
  bool stderrOnPty = false;
  unsigned short ptyColumns = 100;
  // Standard output goes to a pseudo-terminal too: the same one as standard
  // error with stderrOnPty (everything it showed is then in `err`), or one
  // of its own (shown in `out`).
  bool stdoutOnPty = false;
  // Signals whose disposition is set to SIG_IGN in the child before it
  // starts the program (as nohup does for SIGHUP).
  std::vector<int> ignoreSignals;
  // Start the child with standard output closed.
  bool closeStdout = false;
  // Count standard output without keeping it (for large bodies).
  bool discardStdout = false;
  // Working directory of the child; empty keeps the current one.
  std::string cwd;
  // The child is killed (SIGKILL) when it has not ended after this long.
  int timeoutMs = 20000;
  // Called about every 20 ms while the child runs, with its pid.
  std::function<void(pid_t)> whileRunning;
};

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  // The exit status, or -1 when the child ended by a signal (see signal).
  int exitStatus = -1;
  int signal = 0;
  std::string out;
  std::size_t outBytes = 0;
  // Standard error, or what the pseudo-terminal showed.
  std::string err;
  // Peak resident set size of the child, in KiB (getrusage's ru_maxrss).
  long maxRssKiB = 0;
};

// Runs `program` with `args` (without the program name) and no standard
// input (/dev/null), and waits for it within options.timeoutMs.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = ChildOptions());

// A one-line account of a result for test messages.
std::string Describe(const ChildResult& result);

}  // namespace zutest
