#include <zu/base/evtloop.h>

#include "deferred.h"

#include <zu/base/event.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

zuFDWatch::~zuFDWatch() = default;

namespace
{

// One registration of a watch. Steps keep their own references, so that a
// watch removed during a step is recognised as gone (alive false) even when
// its address is registered again.
struct WatchEntry
{
    zuFDWatch* watch;
    std::atomic<bool> alive{true};
    // Serial of the newest step that called the watch; an outer step skips
    // a watch that a nested step has called since the outer poll.
    uint64_t lastStep = 0;
};

struct LoopState
{
    std::mutex mutex;
    std::vector<std::shared_ptr<WatchEntry>> watches;
    int wakeFd = -1;
    uint64_t stepSerial = 0;
    int depth = 0;
};

// Kept off 0, 1 and 2: a program started with a standard stream closed
// would otherwise write its output into the loop's wake-up descriptor.
int CreateWakeFd()
{
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0 && fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

// Never destroyed, and its eventfd never closed: other threads and static
// destructors may still wake the loop while the process exits, and writing
// to a closed (possibly reused) descriptor would be worse than the one
// descriptor the exit releases anyway.
LoopState& State()
{
    static LoopState* state = [] {
        LoopState* s = new LoopState;
        s->wakeFd = CreateWakeFd();
        return s;
    }();
    return *state;
}

// Creates the wake-up descriptor while the process is still single-threaded,
// so that it exists before anything counts or hands out descriptors.
const bool g_stateReady = (State(), true);

void DrainWakeFd(int fd)
{
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0)
    {
    }
}

struct DepthGuard
{
    explicit DepthGuard(LoopState& s) : state(s) { ++state.depth; }
    ~DepthGuard() { --state.depth; }
    LoopState& state;
};

}

bool zuDeferred::LoopStepRunning()
{
    return State().depth > 0;
}

void zuEventLoop::AddWatch(zuFDWatch* watch)
{
    zuCHECK_RET(watch, "zuEventLoop::AddWatch: null watch");
    LoopState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& entry : s.watches)
            if (entry->watch == watch)
                return;
        auto entry = std::make_shared<WatchEntry>();
        entry->watch = watch;
        s.watches.push_back(std::move(entry));
    }
    WakeUp();
}

void zuEventLoop::RemoveWatch(zuFDWatch* watch)
{
    LoopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.watches.begin(); it != s.watches.end(); ++it)
    {
        if ((*it)->watch == watch)
        {
            (*it)->alive.store(false);
            s.watches.erase(it);
            return;
        }
    }
}

void zuEventLoop::WakeUp()
{
    const int fd = State().wakeFd;
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable.
    ssize_t n;
    do
        n = write(fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

bool zuEventLoop::RunOnce(int timeoutMs)
{
    zuCHECK_MSG(zuIsMainThread(), false, "zuEventLoop::RunOnce must run on the main thread");
    LoopState& s = State();
    DepthGuard depth(s);
    bool did = false;

    if (zuEvtHandler::HasPendingEvents())
    {
        zuEvtHandler::ProcessPendingEvents();
        did = true;
    }

    std::vector<std::shared_ptr<WatchEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        entries = s.watches;
    }
    std::vector<pollfd> fds;
    std::vector<WatchEntry*> polled;
    fds.reserve(entries.size() + 1);
    polled.reserve(entries.size() + 1);
    if (s.wakeFd >= 0)
    {
        fds.push_back(pollfd{s.wakeFd, POLLIN, 0});
        polled.push_back(nullptr);
    }
    for (const auto& entry : entries)
    {
        if (!entry->alive.load())
            continue;
        const int wanted = entry->watch->WantedEvents() & (zuFD_INPUT | zuFD_OUTPUT | zuFD_HANGUP);
        if (wanted == 0)
            continue;
        const int fd = entry->watch->GetFD();
        if (fd < 0)
            continue;
        short events = 0;
        if (wanted & zuFD_INPUT)
            events |= POLLIN;
        if (wanted & zuFD_OUTPUT)
            events |= POLLOUT;
        if (wanted & zuFD_HANGUP)
            events |= POLLRDHUP;
        fds.push_back(pollfd{fd, events, 0});
        polled.push_back(entry.get());
    }

    const bool topLevel = s.depth == 1;
    int timeout = timeoutMs < 0 ? -1 : timeoutMs;
    if (did || zuEvtHandler::HasPendingEvents() || (topLevel && zuDeferred::HasAny()))
        timeout = 0;
    const uint64_t serial = ++s.stepSerial;

    int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (ready < 0)
        ready = 0;
    for (size_t i = 0; i < fds.size() && ready > 0; ++i)
    {
        if (fds[i].revents == 0)
            continue;
        --ready;
        WatchEntry* entry = polled[i];
        if (!entry)
        {
            DrainWakeFd(fds[i].fd);
            continue;
        }
        // Removed by an earlier OnEvents or handler of this step, or called
        // by a nested step with fresher readiness than this poll's.
        if (!entry->alive.load() || entry->lastStep > serial)
            continue;
        entry->lastStep = serial;
        entry->watch->OnEvents(fds[i].revents);
        did = true;
    }

    if (topLevel && zuDeferred::RunAll())
        did = true;
    return did;
}
