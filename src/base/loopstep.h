#ifndef ZU_SRC_BASE_LOOPSTEP_H
#define ZU_SRC_BASE_LOOPSTEP_H

// The step behind zuEventLoop::RunOnce. Main thread only.
namespace zuMainLoopStep
{
// One step as RunOnce describes it. With returnWhenBusy false, the pending
// events that the step dispatched first do not cut its wait short: for
// zuAppConsole::MainLoop, which looks at nothing but its exit request
// between steps, and that request wakes the loop. Whatever the handlers
// left for the loop (events queued, watches added or changed, deletions
// deferred, a WakeUp) still ends or shortens the wait as in RunOnce.
bool Run(int timeoutMs, bool returnWhenBusy);
}

#endif
