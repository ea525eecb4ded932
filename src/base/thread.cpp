#include <zu/base/thread.h>

#include <sched.h>
#include <thread>

namespace
{

const std::thread::id& MainThreadId()
{
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}

// Records the loading thread during static initialisation, before any
// other thread of the process can ask.
const bool g_mainRecorded = (MainThreadId(), true);

}

bool zuThread::IsMain()
{
    return std::this_thread::get_id() == MainThreadId();
}

void zuThread::Yield()
{
    sched_yield();
}
