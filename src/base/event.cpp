#include <zu/base/event.h>

#include <zu/base/evtloop.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

const zuEventType zuEVT_NULL = 0;
const zuEventType zuEVT_SOCKET = 1;

namespace
{

// Types made at run time start well above the fixed ones.
std::atomic<zuEventType> g_nextEventType{1000};

struct PendingEvent
{
    zuEvtHandler* handler;
    std::unique_ptr<zuEvent> event;
};

struct PendingQueue
{
    std::mutex mutex;
    std::deque<PendingEvent> events;
};

// Never destroyed: handlers and sockets that are static objects drop their
// events from their destructors, possibly after a function-local static
// would already be gone.
PendingQueue& Queue()
{
    static PendingQueue* queue = new PendingQueue;
    return *queue;
}

bool Matches(const zuEventTableEntry& entry, const zuEvent& event)
{
    if (entry.m_eventType != event.GetEventType())
        return false;
    if (entry.m_id == -1)
        return true;
    if (entry.m_lastId == -1)
        return entry.m_id == event.GetId();
    return event.GetId() >= entry.m_id && event.GetId() <= entry.m_lastId;
}

template <typename Pred>
void DropIf(Pred pred)
{
    // Deleted outside the lock: an event's destructor may queue or drop
    // events itself.
    std::vector<std::unique_ptr<zuEvent>> dropped;
    {
        PendingQueue& q = Queue();
        std::lock_guard<std::mutex> lock(q.mutex);
        for (auto it = q.events.begin(); it != q.events.end();)
        {
            if (pred(*it))
            {
                dropped.push_back(std::move(it->event));
                it = q.events.erase(it);
            }
            else
                ++it;
        }
    }
}

const zuEventTableEntry g_noEntries[] = {{0, 0, 0, nullptr}};
const zuEventTable g_evtHandlerTable = {nullptr, g_noEntries};

}

zuEventType zuNewEventType()
{
    return g_nextEventType.fetch_add(1);
}

ZU_IMPLEMENT_DYNAMIC_CLASS(zuEvent, zuObject)

zuEvent::zuEvent(int id, zuEventType type) : m_eventType(type), m_eventObject(nullptr), m_id(id), m_skipped(false) {}

zuEvent::zuEvent(const zuEvent& other)
    : zuObject(other),
      m_eventType(other.m_eventType),
      m_eventObject(other.m_eventObject),
      m_id(other.m_id),
      m_skipped(other.m_skipped)
{
}

zuEvent& zuEvent::operator=(const zuEvent& other)
{
    zuObject::operator=(other);
    m_eventType = other.m_eventType;
    m_eventObject = other.m_eventObject;
    m_id = other.m_id;
    m_skipped = other.m_skipped;
    return *this;
}

zuEvent::~zuEvent() = default;

zuEvent* zuEvent::Clone() const
{
    return new zuEvent(*this);
}

ZU_IMPLEMENT_DYNAMIC_CLASS(zuEvtHandler, zuObject)

zuEvtHandler::zuEvtHandler() = default;

zuEvtHandler::~zuEvtHandler()
{
    DropIf([this](const PendingEvent& p) { return p.handler == this; });
}

const zuEventTable* zuEvtHandler::GetStaticEventTable()
{
    return &g_evtHandlerTable;
}

const zuEventTable* zuEvtHandler::GetEventTable() const
{
    return GetStaticEventTable();
}

bool zuEvtHandler::ProcessEvent(zuEvent& event)
{
    for (const zuEventTable* table = GetEventTable(); table; table = table->m_baseTable)
    {
        for (const zuEventTableEntry* entry = table->m_entries; entry && entry->m_fn; ++entry)
        {
            if (!Matches(*entry, event))
                continue;
            event.Skip(false);
            entry->m_fn(this, event);
            // The handler may have deleted this object: touch nothing of it
            // once the event is taken.
            if (!event.GetSkipped())
                return true;
        }
    }
    return false;
}

void zuEvtHandler::AddPendingEvent(const zuEvent& event)
{
    std::unique_ptr<zuEvent> copy(event.Clone());
    zuCHECK_RET(copy, "zuEvtHandler::AddPendingEvent: Clone() gave no event");
    {
        PendingQueue& q = Queue();
        std::lock_guard<std::mutex> lock(q.mutex);
        q.events.push_back(PendingEvent{this, std::move(copy)});
    }
    // The main thread is not waiting while it queues, and a step looks at
    // the queue before it waits: only other threads need to wake the loop.
    if (!zuIsMainThread())
        zuEventLoop::WakeUp();
}

void zuEvtHandler::ProcessPendingEvents()
{
    PendingQueue& q = Queue();
    size_t budget;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        budget = q.events.size();
    }
    // Events queued by the handlers run on the next call, so a handler that
    // posts to itself cannot keep this call going forever.
    while (budget-- > 0)
    {
        PendingEvent item;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.events.empty())
                return;
            item = std::move(q.events.front());
            q.events.pop_front();
        }
        item.handler->ProcessEvent(*item.event);
    }
}

bool zuEvtHandler::HasPendingEvents()
{
    PendingQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return !q.events.empty();
}

void zuEvtHandler::DropPendingEventsFor(const zuObject* eventObject)
{
    DropIf([eventObject](const PendingEvent& p) { return p.event->GetEventObject() == eventObject; });
}
