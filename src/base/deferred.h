#ifndef ZU_SRC_BASE_DEFERRED_H
#define ZU_SRC_BASE_DEFERRED_H

class zuObject;

// The process-wide list of objects whose deletion zuAppTraits deferred.
// Adding and cancelling are safe from any thread; the deletions run on the
// main thread.
namespace zuDeferred
{
// Adding, cancelling and looking up take constant time.
// Queues obj once (a second call for the same object does nothing).
void Add(zuObject* obj);
// Takes obj off the list without deleting it.
void Cancel(zuObject* obj);
bool IsPending(const zuObject* obj);
bool HasAny();
// Deletes the objects queued so far, oldest first; objects queued by their
// destructors wait for the next call. Returns whether any was deleted.
bool RunAll();
// Whether a step of the main loop (zuEventLoop::RunOnce) is running on the
// main thread; defined by the loop. Main thread only.
bool LoopStepRunning();
}

#endif
