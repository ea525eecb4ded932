#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuget {

namespace {

// The temporary file that an interrupting signal removes. The handler may
// only use async-signal-safe calls, so the name lives in a fixed buffer.
char g_cleanupPath[PATH_MAX];
volatile sig_atomic_t g_cleanupArmed = 0;

void ArmCleanup(const std::string& path)
{
    g_cleanupArmed = 0;
    if (path.size() >= sizeof g_cleanupPath)
        return;
    std::memcpy(g_cleanupPath, path.c_str(), path.size() + 1);
    g_cleanupArmed = 1;
}

void DisarmCleanup()
{
    g_cleanupArmed = 0;
}

void OnInterrupt(int sig)
{
    if (g_cleanupArmed)
        unlink(g_cleanupPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Standard output was closed when the program started; a placeholder now
// holds its descriptor.
bool g_stdoutWasClosed = false;

mode_t CurrentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}

OutputSink::OutputSink() : m_toStdout(false), m_direct(false) {}

OutputSink::~OutputSink()
{
    if (m_toStdout)
        m_file.Detach();
    else
        Discard();
}

void OutputSink::SetError(const std::string& what, int err)
{
    const std::string target = m_toStdout ? std::string("standard output") : m_path;
    m_error = target + ": " + what;
    if (err != 0)
        m_error += std::string(": ") + std::strerror(err);
}

bool OutputSink::Open(const std::string& path)
{
    if (path.empty() || path == "-") {
        m_toStdout = true;
        if (g_stdoutWasClosed) {
            SetError("cannot write: it is closed", 0);
            return false;
        }
        m_file.Attach(STDOUT_FILENO);
        return true;
    }
    m_path = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            SetError("is a directory", 0);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe (/dev/null, a FIFO) is written in place:
            // renaming a file over it would replace the device or pipe itself.
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                const int err = errno;
                SetError("cannot open", err);
                return false;
            }
            m_direct = true;
            m_file.Attach(fd);
            return true;
        }
    }
    // A link to an existing file keeps pointing at it: the new file takes
    // the place of the link's target.
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved))
        m_target = resolved;
    else
        m_target = path;
    std::vector<char> name(m_target.begin(), m_target.end());
    const char suffix[] = ".zuget-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        SetError("cannot create a temporary file beside it", err);
        return false;
    }
    m_tempPath = name.data();
    ArmCleanup(m_tempPath);
    m_file.Attach(fd);
    return true;
}

bool OutputSink::Write(const void* data, std::size_t size)
{
    if (!m_file.IsOpened()) {
        SetError("cannot write: not open", 0);
        return false;
    }
    if (m_file.Write(data, size) == size)
        return true;
    SetError("cannot write", m_file.GetLastErrno());
    return false;
}

bool OutputSink::Commit()
{
    if (m_toStdout)
        return true;
    if (m_direct) {
        if (m_file.Close())
            return true;
        SetError("cannot write", m_file.GetLastErrno());
        return false;
    }
    if (m_tempPath.empty()) {
        SetError("nothing to save", 0);
        return false;
    }
    struct stat st;
    const mode_t mode = stat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                              : (0666 & ~CurrentUmask());
    const int fd = m_file.fd();
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
        SetError("cannot write", errno);
        Discard();
        return false;
    }
    if (!m_file.Close()) {
        SetError("cannot write", m_file.GetLastErrno());
        Discard();
        return false;
    }
    if (rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        SetError("cannot rename " + m_tempPath + " to it", errno);
        Discard();
        return false;
    }
    DisarmCleanup();
    m_tempPath.clear();
    return true;
}

void OutputSink::Discard()
{
    if (m_toStdout || m_direct)
        return;
    m_file.Close();
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        DisarmCleanup();
        m_tempPath.clear();
    }
}

void GuardStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            // The libraries open descriptors while they load (the main
            // loop's wake-up eventfd, for one); one that found the standard
            // descriptor closed took its number. Such an anonymous inode
            // has no file type and is no stream the caller gave.
            if (fd == STDOUT_FILENO && (st.st_mode & S_IFMT) == 0)
                g_stdoutWasClosed = true;
            continue;
        }
        if (errno != EBADF)
            continue;
        // open() takes the lowest free descriptor, which is fd itself.
        const int placeholder = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (placeholder != fd && placeholder >= 0)
            close(placeholder);
        if (fd == STDOUT_FILENO)
            g_stdoutWasClosed = true;
    }
}

void InstallInterruptCleanup()
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        // A signal ignored when the program started (nohup, a shell's
        // background job) stays ignored: whoever started it wants it to
        // run on.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

}
