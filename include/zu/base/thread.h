#ifndef ZU_BASE_THREAD_H
#define ZU_BASE_THREAD_H

#include <zu/base/defs.h>

class ZU_BASE_API zuThread
{
public:
    // Whether the caller runs on the main thread: the thread that loaded the
    // base library (ran its static initialisation).
    static bool IsMain();
    // Gives the rest of the caller's time slice to other threads.
    static void Yield();
};

#define zuIsMainThread() zuThread::IsMain()

#endif
