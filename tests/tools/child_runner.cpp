#include "tools/child_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zutest {
namespace {

bool NameMatches(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<std::string> removals = {"HTTP_PROXY", "http_proxy", "ftp_proxy", "FTP_PROXY", "no_proxy",
                                       "NO_PROXY",   "ZU_TRACE",   "REQUEST_METHOD"};
  for (const std::string& change : changes) {
    const std::size_t eq = change.find('=');
    removals.push_back(change.substr(0, eq));
  }
  std::vector<std::string> kept;
  for (const std::string& entry : env) {
    bool drop = false;
    for (const std::string& name : removals) drop = drop || NameMatches(entry, name);
    if (!drop) kept.push_back(entry);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) kept.push_back(change);
  return kept;
}

long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
  ChildResult result;

  // Everything the child needs is prepared before fork: the test process
  // has threads, so the child may only make async-signal-safe calls.
  std::vector<std::string> argvStrings;
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = ChildEnvironment(options.env);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const bool closeStdout = options.closeStdout;

  const std::vector<int> ignoreSignals = options.ignoreSignals;

  int outPipe[2] = {-1, -1};
  int errRead = -1;
  int errWrite = -1;
  // Standard output on the pseudo-terminal of standard error: the child's
  // descriptor 1 is errWrite as well, and nothing comes through outPipe.
  const bool stdoutOnErrPty = options.stdoutOnPty && options.stderrOnPty;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto openPty = [&options](int* master, int* slave) {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = options.ptyColumns;
    size.ws_row = 24;
    if (openpty(master, slave, nullptr, nullptr, &size) != 0) {
      *master = *slave = -1;
      return false;
    }
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*slave, F_SETFD, FD_CLOEXEC);
    return true;
  };
  const bool outReady = options.stdoutOnPty && !stdoutOnErrPty ? openPty(&outPipe[0], &outPipe[1])
                                                               : pipe2(outPipe, O_CLOEXEC) == 0;
  if (devNull < 0 || !outReady) {
    if (devNull >= 0) close(devNull);
    return result;
  }
  if (options.stderrOnPty) {
    openPty(&errRead, &errWrite);
  } else {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) == 0) {
      errRead = errPipe[0];
      errWrite = errPipe[1];
    }
  }
  if (errRead < 0) {
    close(devNull);
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : ignoreSignals) {
      struct sigaction ignore;
      std::memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(sig, &ignore, nullptr);
    }
    dup2(devNull, STDIN_FILENO);
    if (closeStdout)
      close(STDOUT_FILENO);
    else
      dup2(stdoutOnErrPty ? errWrite : outPipe[1], STDOUT_FILENO);
    dup2(errWrite, STDERR_FILENO);
    if (cwd && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(devNull);
  close(outPipe[1]);
  close(errWrite);
  if (pid < 0) {
    close(outPipe[0]);
    close(errRead);
    return result;
  }
  result.started = true;

  const auto start = std::chrono::steady_clock::now();
  int fds[2] = {outPipe[0], errRead};
  bool reaped = false;
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  char buffer[65536];
  // Bounded: after the deadline the child is killed, which closes its ends
  // and lets it be reaped; a second, hard deadline ends the loop anyway.
  while ((fds[0] >= 0 || fds[1] >= 0 || !reaped) && ElapsedMs(start) < options.timeoutMs + 10000) {
    struct pollfd polls[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polls[count].fd = fds[i];
      polls[count].events = POLLIN;
      polls[count].revents = 0;
      which[count] = i;
      ++count;
    }
    const int ready = count > 0 ? poll(polls, count, 20) : (usleep(5000), 0);
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if (polls[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        if (i == 0) {
          result.outBytes += static_cast<std::size_t>(n);
          if (!options.discardStdout) result.out.append(buffer, static_cast<std::size_t>(n));
        } else {
          result.err.append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A pseudo-terminal's master reports EIO once the slave is closed.
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (!reaped) {
      const pid_t got = wait4(pid, &status, WNOHANG, &usage);
      if (got == pid) reaped = true;
    }
    if (!reaped && options.whileRunning) options.whileRunning(pid);
    if (!reaped && !result.timedOut && ElapsedMs(start) >= options.timeoutMs) {
      result.timedOut = true;
      kill(pid, SIGKILL);
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (!reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.timedOut = true;
  }
  result.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string Describe(const ChildResult& result) {
  std::ostringstream text;
  text << "started=" << result.started << " timedOut=" << result.timedOut << " exit=" << result.exitStatus
       << " signal=" << result.signal << " stdout=" << result.outBytes << " bytes, stderr: \"" << result.err << "\"";
  return text.str();
}

}  // namespace zutest
