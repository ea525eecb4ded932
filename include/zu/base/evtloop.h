#ifndef ZU_BASE_EVTLOOP_H
#define ZU_BASE_EVTLOOP_H

#include <zu/base/defs.h>

// Interest bits returned by zuFDWatch::WantedEvents.
enum
{
    zuFD_INPUT = 1,
    zuFD_OUTPUT = 2,
    // The peer shut its side down (POLLRDHUP), even while input is unread.
    zuFD_HANGUP = 4
};

// A descriptor watched by the main loop. Unless it reports its changes
// (ReportsChanges), the loop asks GetFD and WantedEvents again before every
// wait, so a watch changes what it waits for just by answering differently;
// WantedEvents 0 (or GetFD -1) leaves it out of the wait altogether, so a
// watch that has nothing to wait for never wakes the loop. Remove a watch
// (or let it answer -1 first) before its descriptor is closed. The loop does
// not own watches.
class ZU_BASE_API zuFDWatch
{
public:
    virtual ~zuFDWatch();
    // The descriptor to poll, or -1 for none.
    virtual int GetFD() const = 0;
    // zuFD_INPUT | zuFD_OUTPUT | zuFD_HANGUP, or 0.
    virtual int WantedEvents() const = 0;
    // Called on the main thread with the poll(2) revents of the descriptor
    // (POLLIN, POLLOUT, POLLERR, POLLHUP, POLLNVAL...). Errors and hang-ups
    // are reported even when only input or output was asked for.
    virtual void OnEvents(int revents) = 0;
    // True for a watch that calls zuEventLoop::UpdateWatch whenever its
    // answers may change (other than during its own OnEvents, after which
    // the loop asks anyway). The loop then asks it only when it is added,
    // after its OnEvents and after UpdateWatch, so that a step costs in
    // proportion to the ready descriptors. Read once, by AddWatch. The
    // default is false.
    virtual bool ReportsChanges() const;
    // For a watch whose answers change with the clock alone (an interest
    // that resumes at a set time): the longest the loop may wait before it
    // asks the watch again, in milliseconds; -1 (the default) for no limit.
    // Asked whenever WantedEvents is.
    virtual int RecheckWithinMs() const;
};

// The main loop's steps. RunOnce belongs to the main thread, and watches are
// asked and called there only. AddWatch and RemoveWatch are meant for the
// main thread too; they lock the watch list, so calling them elsewhere does
// not corrupt it, but a watch removed by another thread may be in the middle
// of a call made by a step that started before: delete watches on the main
// thread.
namespace zuEventLoop
{
// Adds a watch (once; adding it again does nothing) and wakes the loop.
// From inside OnEvents or an event handler, the new watch is first polled by
// the next step.
ZU_BASE_API void AddWatch(zuFDWatch* watch);
// Removes a watch: on the main thread it is never called again, not even by
// a step that already polled it, so it may be deleted right after, also from
// inside its own OnEvents. Removing a watch that is not added does nothing.
ZU_BASE_API void RemoveWatch(zuFDWatch* watch);
// One step: dispatches the pending events (zuEvtHandler), waits on the watched
// descriptors and the loop's wake-up descriptor for up to timeoutMs
// (negative: without limit; 0 when events are still pending or something
// was done already), calls OnEvents of each ready watch, then runs the
// deferred deletes of the application traits. Reentrant: a handler may run
// a nested step, which skips the deferred deletes (so that no object is
// deleted under a handler still running); a watch that a nested step called
// is not called again by the outer step with the outer poll's older
// readiness. Returns whether an event, a watch or a deletion was handled;
// refused (false, with a report) off the main thread.
ZU_BASE_API bool RunOnce(int timeoutMs);
// Tells the loop that the watch's GetFD or WantedEvents may answer
// differently: it asks again before its next wait (a wait in progress on
// the main thread is woken when this runs elsewhere). Safe from any thread;
// a watch that is not added is ignored.
ZU_BASE_API void UpdateWatch(zuFDWatch* watch);
// Makes the current or next wait of RunOnce return at once. Safe from any
// thread; on the main thread, which is not waiting while it calls this, it
// costs no system call.
ZU_BASE_API void WakeUp();
}

#endif
