#include "deferred.h"

#include <zu/base/evtloop.h>
#include <zu/base/object.h>

#include <list>
#include <mutex>
#include <unordered_map>

namespace
{

// A queue in deferral order with an index by object, so that adding,
// cancelling and looking up are constant-time however long the list grows.
struct DeferredList
{
    std::mutex mutex;
    std::list<zuObject*> objects;
    std::unordered_map<const zuObject*, std::list<zuObject*>::iterator> index;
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
        if (l.index.count(obj))
            return;
        l.objects.push_back(obj);
        l.index.emplace(obj, std::prev(l.objects.end()));
    }
    zuEventLoop::WakeUp();
}

void zuDeferred::Cancel(zuObject* obj)
{
    DeferredList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.index.find(obj);
    if (it == l.index.end())
        return;
    l.objects.erase(it->second);
    l.index.erase(it);
}

bool zuDeferred::IsPending(const zuObject* obj)
{
    DeferredList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.index.count(obj) != 0;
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
            l.index.erase(obj);
        }
        // Deleted without the lock: destructors cancel and queue deletions.
        delete obj;
        deleted = true;
    }
    return deleted;
}
