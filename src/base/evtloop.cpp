#include <zu/base/evtloop.h>

#include "deferred.h"
#include "loopstep.h"

#include <zu/base/datetime.h>
#include <zu/base/event.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#if defined(__linux__) && __has_include(<sys/epoll.h>)
#include <sys/epoll.h>
#define ZU_LOOP_EPOLL 1
#else
#define ZU_LOOP_EPOLL 0
#endif

zuFDWatch::~zuFDWatch() = default;

bool zuFDWatch::ReportsChanges() const
{
    return false;
}

int zuFDWatch::RecheckWithinMs() const
{
    return -1;
}

// The loop keeps every watch's descriptor registered with epoll, so a step
// costs in proportion to the descriptors that are ready. A registration
// changes only when the watch's answers change: watches that report their
// changes (ReportsChanges) are asked again only after AddWatch, their own
// OnEvents and UpdateWatch; the others are asked before every step, as the
// contract of WantedEvents promises them. Descriptors that epoll refuses
// (regular files, a second watch on one descriptor) and systems without
// epoll are served by poll(2), with the same readiness bits.

namespace
{

const int kInterest = zuFD_INPUT | zuFD_OUTPUT | zuFD_HANGUP;
// Tag of the wake-up descriptor's registration.
const uint64_t kWakeTag = ~uint64_t(0);
const int kMaxEvents = 128;

struct WatchEntry
{
    zuFDWatch* watch = nullptr;
    // Cleared by RemoveWatch; a step never calls an entry that is not alive.
    std::atomic<bool> alive{true};
    bool reports = false;
    // Serial of the newest step that called the watch; an outer step skips
    // a watch that a nested step has called since the outer wait.
    uint64_t lastStep = 0;
    // Queued to be asked again (in LoopState::dirty).
    bool dirty = false;
    // Index in LoopState::askEachStep, or -1.
    long askIndex = -1;
    // Tag of its registration: slot index and generation.
    uint64_t tag = 0;
    // What the kernel has: the descriptor and interest registered (fd -1:
    // none), and whether epoll refused it, so that poll(2) serves it.
    int fd = -1;
    int events = 0;
    bool refused = false;
    // The watch's last answer to WantedEvents (registered interest may be
    // wider in the epoll set).
    int wanted = 0;
};

struct Slot
{
    WatchEntry* entry = nullptr;
    uint32_t generation = 0;
};

struct Ready
{
    uint64_t tag;
    int revents;
    // From the epoll set, whose interest may be wider than wanted.
    bool wide;
};

struct LoopState
{
    std::mutex mutex;
    std::unordered_map<zuFDWatch*, std::unique_ptr<WatchEntry>> watches;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    std::vector<WatchEntry*> askEachStep;
    std::vector<WatchEntry*> dirty;
    std::vector<WatchEntry*> refused;
    // Which entry a descriptor's epoll registration belongs to: an entry
    // whose descriptor was closed behind its back (the kernel then drops
    // the registration) must not delete the registration of the next
    // descriptor to get that number.
    std::unordered_map<int, WatchEntry*> epollOwner;
    // Removed entries, freed when no step is running any more (a step may
    // still hold their tags).
    std::vector<std::unique_ptr<WatchEntry>> removed;
    int wakeFd = -1;
    int epollFd = -1;
    // A WakeUp since the last wait began: the next wait returns at once.
    std::atomic<bool> wakeRequested{false};
    // A write to wakeFd is pending (not yet drained), so another is not needed.
    std::atomic<bool> wakeArmed{false};
    uint64_t stepSerial = 0;
    int depth = 0;
    // Emptied vectors of the main thread's steps, kept for their capacity,
    // so that a step allocates nothing; a nested step finds them taken and
    // uses its own.
    std::vector<WatchEntry*> spareAsk;
    std::vector<Ready> spareReady;
};

// Kept off 0, 1 and 2: a program started with a standard stream closed
// would otherwise write its output into the loop's descriptors.
int KeepOffStandardStreams(int fd)
{
    if (fd >= 0 && fd <= 2) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

// The same bits serve poll(2) and epoll: Linux gives both one meaning.
short PollBits(int wanted)
{
    short bits = 0;
    if (wanted & zuFD_INPUT)
        bits |= POLLIN;
    if (wanted & zuFD_OUTPUT)
        bits |= POLLOUT;
    if (wanted & zuFD_HANGUP)
        bits |= POLLRDHUP;
    return bits;
}

#if ZU_LOOP_EPOLL
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLRDHUP == POLLRDHUP,
              "epoll and poll(2) readiness bits differ");
#endif

void OpenDescriptors(LoopState& s)
{
    s.wakeFd = KeepOffStandardStreams(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
#if ZU_LOOP_EPOLL
    s.epollFd = KeepOffStandardStreams(epoll_create1(EPOLL_CLOEXEC));
    if (s.epollFd >= 0 && s.wakeFd >= 0) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        if (epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.wakeFd, &ev) != 0) {
            close(s.epollFd);
            s.epollFd = -1;
        }
    }
#endif
}

LoopState& State();
void MarkDirty(LoopState& s, WatchEntry* entry);

// fork(2) keeps the loop's state in the child, mutex held across it so that
// the copy is whole. The child gets descriptors of its own: a forked epoll
// descriptor is the parent's very set, so each process would be woken by,
// and handed, the other's readiness (and a wake-up meant for the other),
// and changing a registration would change the other's. Its watches are
// registered again in its own set before its next wait.
void BeforeFork()
{
    State().mutex.lock();
}

void AfterForkInParent()
{
    State().mutex.unlock();
}

void AfterForkInChild()
{
    LoopState& s = State();
    if (s.epollFd >= 0)
        close(s.epollFd);
    if (s.wakeFd >= 0)
        close(s.wakeFd);
    s.epollFd = -1;
    s.wakeFd = -1;
    OpenDescriptors(s);
    s.epollOwner.clear();
    s.refused.clear();
    for (auto& item : s.watches) {
        WatchEntry* entry = item.second.get();
        entry->fd = -1;
        entry->events = 0;
        entry->refused = false;
        MarkDirty(s, entry);
    }
    s.wakeArmed.store(false);
    s.mutex.unlock();
}

// Never destroyed, and its descriptors never closed: other threads and
// static destructors may still wake the loop while the process exits, and
// writing to a closed (possibly reused) descriptor would be worse than the
// two descriptors the exit releases anyway.
LoopState& State()
{
    static LoopState* state = [] {
        LoopState* s = new LoopState;
        OpenDescriptors(*s);
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        return s;
    }();
    return *state;
}

// Creates the descriptors while the process is still single-threaded, so
// that they exist before anything counts or hands out descriptors.
const bool g_stateReady = (State(), true);

void DrainWakeFd(LoopState& s)
{
    uint64_t value;
    while (read(s.wakeFd, &value, sizeof value) > 0)
    {
    }
    // Only after the drain: a WakeUp that came in between and skipped its
    // write has set wakeRequested, which the next step sees.
    s.wakeArmed.store(false);
}

struct DepthGuard
{
    explicit DepthGuard(LoopState& s) : state(s) { ++state.depth; }
    ~DepthGuard() { --state.depth; }
    LoopState& state;
};

WatchEntry* EntryOf(LoopState& s, uint64_t tag)
{
    const uint32_t index = (uint32_t)(tag & 0xffffffffu);
    if (index >= s.slots.size())
        return nullptr;
    const Slot& slot = s.slots[index];
    return slot.generation == (uint32_t)(tag >> 32) ? slot.entry : nullptr;
}

void MarkDirty(LoopState& s, WatchEntry* entry)
{
    if (!entry->dirty) {
        entry->dirty = true;
        s.dirty.push_back(entry);
    }
}

void EraseFrom(std::vector<WatchEntry*>& list, WatchEntry* entry)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == entry) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
    }
}

// Drops the kernel's registration of the entry. Caller holds the mutex.
void Unregister(LoopState& s, WatchEntry* entry)
{
    if (entry->refused)
        EraseFrom(s.refused, entry);
#if ZU_LOOP_EPOLL
    else if (entry->fd >= 0 && s.epollFd >= 0) {
        auto owner = s.epollOwner.find(entry->fd);
        if (owner != s.epollOwner.end() && owner->second == entry) {
            epoll_ctl(s.epollFd, EPOLL_CTL_DEL, entry->fd, nullptr);
            s.epollOwner.erase(owner);
        }
    }
#endif
    entry->fd = -1;
    entry->events = 0;
    entry->refused = false;
}

// Makes the registration cover fd and wanted. In the epoll set the
// interest may stay wider than wanted: it is narrowed only when a readiness
// that nobody wants shows up (Narrow), so that the common cycle (input seen,
// then read before the next wait) costs no change in the kernel. poll(2)
// asks for exactly what is wanted. Caller holds the mutex.
void Register(LoopState& s, WatchEntry* entry, int fd, int wanted)
{
    entry->wanted = wanted;
    if (wanted == 0 && s.epollFd >= 0 && !entry->refused)
        return;
    if (fd < 0 || wanted == 0) {
        Unregister(s, entry);
        return;
    }
    if (s.epollFd < 0) {
        entry->fd = fd;
        entry->events = wanted;
        return;
    }
#if ZU_LOOP_EPOLL
    if (entry->refused) {
        if (fd == entry->fd) {
            entry->events = wanted;
            return;
        }
        Unregister(s, entry);
    }
    if (fd == entry->fd && (wanted & ~entry->events) == 0)
        return;
    const bool same = fd == entry->fd;
    const int interest = same ? (entry->events | wanted) : wanted;
    if (!same)
        Unregister(s, entry);
    epoll_event ev = {};
    ev.events = static_cast<uint32_t>(PollBits(interest));
    ev.data.u64 = entry->tag;
    int r;
    if (same) {
        r = epoll_ctl(s.epollFd, EPOLL_CTL_MOD, fd, &ev);
        // The descriptor was closed and its number reused since.
        if (r != 0 && errno == ENOENT)
            r = epoll_ctl(s.epollFd, EPOLL_CTL_ADD, fd, &ev);
    } else {
        r = epoll_ctl(s.epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
    entry->fd = fd;
    if (r == 0) {
        entry->events = interest;
        s.epollOwner[fd] = entry;
    } else {
        entry->events = wanted;
        entry->refused = true;
        s.refused.push_back(entry);
    }
#endif
}

// Brings a registration in the epoll set down to what the watch wants now,
// after a readiness that it does not want. Caller holds the mutex.
void Narrow(LoopState& s, WatchEntry* entry, int wanted)
{
    entry->wanted = wanted;
    if (entry->refused || entry->fd < 0 || s.epollFd < 0)
        return;
    if (wanted == 0) {
        Unregister(s, entry);
        return;
    }
#if ZU_LOOP_EPOLL
    epoll_event ev = {};
    ev.events = static_cast<uint32_t>(PollBits(wanted));
    ev.data.u64 = entry->tag;
    if (epoll_ctl(s.epollFd, EPOLL_CTL_MOD, entry->fd, &ev) == 0)
        entry->events = wanted;
    else
        Unregister(s, entry);
#endif
}

// Asks the watches whose answers may have changed, and applies them; returns
// the shortest RecheckWithinMs among them (-1: none). Main thread; the
// watches are called without the mutex held.
int Refresh(LoopState& s)
{
    std::vector<WatchEntry*> ask;
    ask.swap(s.spareAsk);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ask.swap(s.dirty);
        for (WatchEntry* entry : ask)
            entry->dirty = false;
        ask.insert(ask.end(), s.askEachStep.begin(), s.askEachStep.end());
    }
    int recheck = -1;
    for (WatchEntry* entry : ask) {
        if (!entry->alive.load())
            continue;
        const int wanted = entry->watch->WantedEvents() & kInterest;
        const int fd = wanted ? entry->watch->GetFD() : -1;
        const int within = entry->watch->RecheckWithinMs();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!entry->alive.load())
            continue;
        Register(s, entry, fd, wanted);
        if (within >= 0) {
            recheck = recheck < 0 || within < recheck ? within : recheck;
            // Its answers change with the clock: ask it again next step.
            if (entry->reports)
                MarkDirty(s, entry);
        }
    }
    ask.clear();
    s.spareAsk.swap(ask);
    return recheck;
}

// Waits up to timeout for the registered descriptors; fills `ready`.
void Wait(LoopState& s, int timeout, std::vector<Ready>& ready)
{
    std::vector<pollfd> fds;
    std::vector<uint64_t> tags;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.epollFd >= 0) {
            if (!s.refused.empty()) {
                fds.push_back(pollfd{s.epollFd, POLLIN, 0});
                tags.push_back(0);
                for (WatchEntry* entry : s.refused) {
                    fds.push_back(pollfd{entry->fd, PollBits(entry->events), 0});
                    tags.push_back(entry->tag);
                }
            }
        } else {
            if (s.wakeFd >= 0) {
                fds.push_back(pollfd{s.wakeFd, POLLIN, 0});
                tags.push_back(kWakeTag);
            }
            for (const auto& item : s.watches) {
                const WatchEntry* entry = item.second.get();
                if (entry->fd >= 0) {
                    fds.push_back(pollfd{entry->fd, PollBits(entry->events), 0});
                    tags.push_back(entry->tag);
                }
            }
        }
    }

    bool epollReady = s.epollFd >= 0 && fds.empty();
    if (!fds.empty() || s.epollFd < 0) {
        int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
        for (size_t i = 0; i < fds.size() && n > 0; ++i) {
            if (fds[i].revents == 0)
                continue;
            --n;
            if (s.epollFd >= 0 && i == 0)
                epollReady = true;
            else
                ready.push_back(Ready{tags[i], fds[i].revents, false});
        }
        // The epoll set is only looked at, not waited on, after a poll.
        timeout = 0;
    }
#if ZU_LOOP_EPOLL
    if (epollReady) {
        epoll_event events[kMaxEvents];
        int n = epoll_wait(s.epollFd, events, kMaxEvents, timeout);
        for (int i = 0; i < n; ++i)
            ready.push_back(Ready{events[i].data.u64, static_cast<int>(events[i].events), true});
    }
#else
    (void)epollReady;
#endif
}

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
        std::unique_ptr<WatchEntry>& place = s.watches[watch];
        if (place)
            return;
        place.reset(new WatchEntry);
        WatchEntry* entry = place.get();
        entry->watch = watch;
        entry->reports = watch->ReportsChanges();
        uint32_t index;
        if (!s.freeSlots.empty()) {
            index = s.freeSlots.back();
            s.freeSlots.pop_back();
        } else {
            index = static_cast<uint32_t>(s.slots.size());
            s.slots.push_back(Slot());
        }
        s.slots[index].entry = entry;
        entry->tag = (uint64_t(s.slots[index].generation) << 32) | index;
        if (!entry->reports) {
            entry->askIndex = static_cast<long>(s.askEachStep.size());
            s.askEachStep.push_back(entry);
        }
        MarkDirty(s, entry);
    }
    WakeUp();
}

void zuEventLoop::RemoveWatch(zuFDWatch* watch)
{
    LoopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.watches.find(watch);
    if (it == s.watches.end())
        return;
    std::unique_ptr<WatchEntry> entry = std::move(it->second);
    s.watches.erase(it);
    entry->alive.store(false);
    // Unregistered now, so the caller may close the descriptor right after.
    Unregister(s, entry.get());
    if (entry->askIndex >= 0) {
        WatchEntry* last = s.askEachStep.back();
        s.askEachStep[static_cast<size_t>(entry->askIndex)] = last;
        last->askIndex = entry->askIndex;
        s.askEachStep.pop_back();
    }
    if (entry->dirty)
        EraseFrom(s.dirty, entry.get());
    Slot& slot = s.slots[static_cast<size_t>(entry->tag & 0xffffffffu)];
    slot.entry = nullptr;
    ++slot.generation;
    s.freeSlots.push_back(static_cast<uint32_t>(entry->tag & 0xffffffffu));
    // A step may still hold the entry; between steps nothing does.
    if (!(zuIsMainThread() && s.depth == 0))
        s.removed.push_back(std::move(entry));
}

void zuEventLoop::UpdateWatch(zuFDWatch* watch)
{
    LoopState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.watches.find(watch);
        if (it == s.watches.end())
            return;
        MarkDirty(s, it->second.get());
    }
    // The main thread asks before its next wait; a wait in progress must
    // start again to see the change.
    if (!zuIsMainThread())
        WakeUp();
}

void zuEventLoop::WakeUp()
{
    LoopState& s = State();
    s.wakeRequested.store(true);
    // The main thread is not waiting while it runs this, and its next wait
    // sees the request: the write and the drain it would cost are saved.
    if (zuIsMainThread() || s.wakeFd < 0)
        return;
    if (s.wakeArmed.exchange(true))
        return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable.
    ssize_t n;
    do
        n = write(s.wakeFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

bool zuEventLoop::RunOnce(int timeoutMs)
{
    zuCHECK_MSG(zuIsMainThread(), false, "zuEventLoop::RunOnce must run on the main thread");
    return zuMainLoopStep::Run(timeoutMs, true);
}

bool zuMainLoopStep::Run(int timeoutMs, bool returnWhenBusy)
{
    LoopState& s = State();
    DepthGuard depth(s);
    bool did = false;

    if (zuEvtHandler::HasPendingEvents())
    {
        zuEvtHandler::ProcessPendingEvents();
        did = true;
    }

    const int recheck = Refresh(s);

    const bool topLevel = s.depth == 1;
    int timeout = timeoutMs < 0 ? -1 : timeoutMs;
    if (recheck >= 0 && (timeout < 0 || recheck < timeout))
        timeout = recheck;
    if (s.wakeRequested.exchange(false) || (did && returnWhenBusy) || zuEvtHandler::HasPendingEvents() ||
        (topLevel && zuDeferred::HasAny()))
        timeout = 0;
    const uint64_t serial = ++s.stepSerial;

    // A wait that found only readiness nobody wants (now narrowed away)
    // waits again for what is left of the timeout, so that such a
    // registration never ends a wait early.
    const long long deadline = timeout > 0 ? zuGetMonotonicMillis() + timeout : 0;
    std::vector<Ready> ready;
    ready.swap(s.spareReady);
    for (;;)
    {
        ready.clear();
        Wait(s, timeout, ready);
        bool answered = false;
        for (const Ready& r : ready)
        {
            if (r.tag == kWakeTag)
            {
                DrainWakeFd(s);
                answered = true;
                continue;
            }
            WatchEntry* entry;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                entry = EntryOf(s, r.tag);
            }
            // Removed by an earlier OnEvents or handler of this step, or
            // called by a nested step with fresher readiness than this wait's.
            if (!entry || !entry->alive.load() || entry->lastStep > serial)
            {
                answered = true;
                continue;
            }
            int revents = r.revents;
            if (r.wide)
            {
                // What poll(2) would have reported for the interest of now.
                const int wanted = entry->watch->WantedEvents() & kInterest;
                if (wanted != 0)
                    revents &= PollBits(wanted) | POLLERR | POLLHUP;
                else
                    revents = 0;
                if (revents == 0)
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    if (entry->alive.load())
                        Narrow(s, entry, wanted);
                    continue;
                }
            }
            answered = true;
            entry->lastStep = serial;
            entry->watch->OnEvents(revents);
            did = true;
            if (entry->reports && entry->alive.load())
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (entry->alive.load())
                    MarkDirty(s, entry);
            }
        }
        if (answered || ready.empty() || timeout == 0)
            break;
        if (timeout > 0)
        {
            const long long left = deadline - zuGetMonotonicMillis();
            if (left <= 0)
                break;
            timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
    }
    ready.clear();
    s.spareReady.swap(ready);

    if (topLevel && zuDeferred::RunAll())
        did = true;
    if (topLevel)
    {
        std::vector<std::unique_ptr<WatchEntry>> gone;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            gone.swap(s.removed);
        }
    }
    return did;
}
