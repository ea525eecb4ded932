#include "deferred.h"

#include <zu/base/evtloop.h>
#include <zu/base/object.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace
{

struct DeferredList
{
    std::mutex mutex;
    std::deque<zuObject*> objects;
};

// Never destroyed: objects may cancel their deferred deletion from static
// destructors that run after function-local statics are gone.
DeferredList& List()
{
    static DeferredList* list = new DeferredList;
    return *list;
}

}

void zuDeferred::Add(zuObject* obj)
{
    if (!obj)
        return;
    DeferredList& l = List();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if (std::find(l.objects.begin(), l.objects.end(), obj) != l.objects.end())
            return;
        l.objects.push_back(obj);
    }
    zuEventLoop::WakeUp();
}

void zuDeferred::Cancel(zuObject* obj)
{
    DeferredList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.objects.erase(std::remove(l.objects.begin(), l.objects.end(), obj), l.objects.end());
}

bool zuDeferred::IsPending(const zuObject* obj)
{
    DeferredList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    return std::find(l.objects.begin(), l.objects.end(), obj) != l.objects.end();
}

bool zuDeferred::HasAny()
{
    DeferredList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    return !l.objects.empty();
}

bool zuDeferred::RunAll()
{
    DeferredList& l = List();
    size_t budget;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        budget = l.objects.size();
    }
    bool deleted = false;
    while (budget-- > 0)
    {
        zuObject* obj;
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            if (l.objects.empty())
                break;
            obj = l.objects.front();
            l.objects.pop_front();
        }
        // Deleted without the lock: destructors cancel and queue deletions.
        delete obj;
        deleted = true;
    }
    return deleted;
}
