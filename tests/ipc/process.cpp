/*
 * Runs a child with fork and execv and gathers its standard output and error through one pipe.
 * Start gives the read end to a thread in Drain, which adds finished lines to m_lines under
 * m_mutex; Lines and Count read them under the same lock, and the two line waits poll those. Wait
 * reaps the child and then joins the reader, so Lines called after it sees all finished lines.
 */
#include "process.h"

#include <zu/base/app.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ipctest {

namespace {

long long Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Process::~Process()
{
    // m_pid is positive only while the child is unreaped, so a process id the system has reused is
    // never signalled.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
}

bool Process::Start(const std::vector<std::string>& argv)
{
    int out[2];
    // Close-on-exec keeps both pipe ends out of executed programs; the dup2 copies on 1 and 2 lack
    // the flag and survive execv.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, Drain would never see end of file and joining it would
    // hang.
    close(out[1]);
    if (m_pid < 0) {
        close(out[0]);
        return false;
    }
    m_reader = std::thread([this, fd = out[0]] { Drain(fd); });
    return true;
}

void Process::Drain(int fd)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                // m_partial lives across reads: "pri" followed by "ce\n" gives the one line
                // "price".
                m_lines.push_back(m_partial);
                m_partial.clear();
            } else {
                m_partial.push_back(buf[i]);
            }
        }
    }
    close(fd);
}

std::vector<std::string> Process::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

int Process::Count(const std::string& line) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& l : m_lines)
        if (l == line)
            ++n;
    return n;
}

bool Process::WaitFor(const std::string& line, int count, int ms, bool pump) const
{
    const long long end = Now() + ms;
    // Lines that came before the call count too, so waiting for a repeat needs a higher count.
    while (Count(line) < count) {
        if (Now() > end)
            return false;
        if (pump)
            zuYield();
        else
            usleep(2000);
    }
    return true;
}

bool Process::WaitForPrefix(const std::string& prefix, std::string* rest, int ms) const
{
    const long long end = Now() + ms;
    for (;;) {
        for (const std::string& l : Lines()) {
            if (l.compare(0, prefix.size(), prefix) == 0) {
                *rest = l.substr(prefix.size());
                return true;
            }
        }
        if (Now() > end)
            return false;
        usleep(2000);
    }
}

void Process::Kill(int signal)
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

int Process::Wait(int ms)
{
    // A repeated call gives the stored status.
    if (m_pid <= 0)
        return m_status;
    const long long end = Now() + ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            break;
        if (Now() > end) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            if (m_reader.joinable())
                m_reader.join();
            return m_status = -1;
        }
        usleep(2000);
    }
    m_pid = -1;
    if (m_reader.joinable())
        m_reader.join();
    return m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Run(const std::vector<std::string>& argv, std::vector<std::string>* lines, int ms)
{
    Process p;
    if (!p.Start(argv))
        return -1;
    int status = p.Wait(ms);
    if (lines)
        *lines = p.Lines();
    return status;
}

}  // namespace ipctest
