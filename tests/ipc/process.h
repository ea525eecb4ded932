#ifndef ZU_TESTS_IPC_PROCESS_H
#define ZU_TESTS_IPC_PROCESS_H

// A child process whose standard output and error are collected, line by
// line, by a background thread (so the child never blocks on a full pipe).
// Every wait is bounded; the destructor kills the child.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ipctest {

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] with the arguments; standard input is /dev/null.
    bool Start(const std::vector<std::string>& argv);
    pid_t pid() const { return m_pid; }

    // The lines received so far.
    std::vector<std::string> Lines() const;
    // Number of lines equal to `line`.
    int Count(const std::string& line) const;
    // Waits until `count` lines equal `line`, at most `ms`; runs loop steps
    // meanwhile when pump is set.
    bool WaitFor(const std::string& line, int count = 1, int ms = 5000, bool pump = false) const;
    // Waits until a line starts with `prefix`; gives the rest of it.
    bool WaitForPrefix(const std::string& prefix, std::string* rest, int ms = 5000) const;

    void Kill(int signal);
    // The exit status, or -1 when the child did not end within `ms` (it is
    // then killed) or ended by a signal.
    int Wait(int ms = 10000);

private:
    void Drain(int fd);

    pid_t m_pid = -1;
    int m_status = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_partial;
};

// Runs a program to its end within `ms`; gives its exit status (-1 on a
// timeout or a signal) and its output lines.
int Run(const std::vector<std::string>& argv, std::vector<std::string>* lines = nullptr, int ms = 10000);

}  // namespace ipctest

#endif
