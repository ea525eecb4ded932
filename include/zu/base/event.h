#ifndef ZU_BASE_EVENT_H
#define ZU_BASE_EVENT_H

#include <zu/base/defs.h>
#include <zu/base/object.h>

typedef int zuEventType;

// Both are constant-initialised, so event tables built at any time see
// their values.
extern ZU_BASE_API const zuEventType zuEVT_NULL;
extern ZU_BASE_API const zuEventType zuEVT_SOCKET;

// A new event type, different from every other one; safe from any thread.
ZU_BASE_API zuEventType zuNewEventType();

// An event: its type, an identifier (e.g. of the object that sends it), the
// object it comes from (not owned) and whether a handler passed it on.
class ZU_BASE_API zuEvent : public zuObject
{
public:
    zuEvent(int id = 0, zuEventType type = zuEVT_NULL);
    zuEvent(const zuEvent& other);
    zuEvent& operator=(const zuEvent& other);
    ~zuEvent() override;

    // A copy of the event, owned by the caller. Derived events override it
    // so that queued copies keep their own fields.
    virtual zuEvent* Clone() const;

    zuEventType GetEventType() const { return m_eventType; }
    void SetEventType(zuEventType type) { m_eventType = type; }
    int GetId() const { return m_id; }
    void SetId(int id) { m_id = id; }
    zuObject* GetEventObject() const { return m_eventObject; }
    void SetEventObject(zuObject* object) { m_eventObject = object; }

    // A handler that calls Skip() lets the search for handlers go on.
    void Skip(bool skip = true) { m_skipped = skip; }
    bool GetSkipped() const { return m_skipped; }

    ZU_DECLARE_DYNAMIC_CLASS(zuEvent)

protected:
    zuEventType m_eventType;
    zuObject* m_eventObject;
    int m_id;
    bool m_skipped;
};

class zuEvtHandler;

// The stored form of a handler method: calls the method on the handler with
// the event cast to the method's event class.
typedef void (*zuEventFunction)(zuEvtHandler* handler, zuEvent& event);

// One row of a static event table. id -1 matches every identifier; lastId
// other than -1 makes the row match the range id..lastId.
struct zuEventTableEntry
{
    zuEventType m_eventType;
    int m_id;
    int m_lastId;
    zuEventFunction m_fn;
};

// A class's table: its rows (ended by a row with a null function) and the
// table of the base class, searched after it.
struct zuEventTable
{
    const zuEventTable* m_baseTable;
    const zuEventTableEntry* m_entries;
};

template <auto Method>
struct zuEventThunk_;

template <class Class, class Event, void (Class::*Method)(Event&)>
struct zuEventThunk_<Method>
{
    static void Call(zuEvtHandler* handler, zuEvent& event)
    {
        (static_cast<Class*>(handler)->*Method)(static_cast<Event&>(event));
    }
};

template <class Class, class Event, void (Class::*Method)(Event&) noexcept>
struct zuEventThunk_<Method>
{
    static void Call(zuEvtHandler* handler, zuEvent& event)
    {
        (static_cast<Class*>(handler)->*Method)(static_cast<Event&>(event));
    }
};

// The zuEventFunction of a handler method written as Class::OnSomething,
// whose shape is void (DerivedEvent&), DerivedEvent deriving from zuEvent.
#define zuEventHandler(func) (&zuEventThunk_<&func>::Call)

// Receives events: synchronously through ProcessEvent, or later, on the main
// thread, through AddPendingEvent.
//
// Pending events form one process-wide first-in first-out queue guarded by a
// mutex: any thread may add to it, and the main loop (or
// ProcessPendingEvents, or zuYield) dispatches it on the main thread.
class ZU_BASE_API zuEvtHandler : public zuObject
{
public:
    zuEvtHandler();
    // Drops the events still queued for this handler.
    ~zuEvtHandler() override;
    zuEvtHandler(const zuEvtHandler&) = delete;
    zuEvtHandler& operator=(const zuEvtHandler&) = delete;

    // Looks up the event tables from this class towards the root for rows
    // matching the event's type and identifier, and calls their handlers in
    // that order until one does not Skip. Returns whether a handler took the
    // event. The handler may delete this object, provided it does not Skip.
    virtual bool ProcessEvent(zuEvent& event);

    // Queues event.Clone() for this handler and wakes the main loop.
    // Safe from any thread.
    void AddPendingEvent(const zuEvent& event);

    // Dispatches the events that are queued when called, oldest first; events
    // queued meanwhile wait for the next call. Reentrant: a handler may call
    // it (or zuYield) again. Main thread only.
    static void ProcessPendingEvents();
    static bool HasPendingEvents();
    // Removes (and deletes) the queued events whose event object is
    // eventObject; their handlers never see them.
    static void DropPendingEventsFor(const zuObject* eventObject);

    ZU_DECLARE_DYNAMIC_CLASS(zuEvtHandler)

protected:
    static const zuEventTable* GetStaticEventTable();
    virtual const zuEventTable* GetEventTable() const;
};

// In a class derived from zuEvtHandler: declares the class's event table.
// Leaves the access at public.
#define ZU_DECLARE_EVENT_TABLE()                                  \
protected:                                                        \
    static const zuEventTable* GetStaticEventTable();             \
    const zuEventTable* GetEventTable() const override;           \
public:

// In a source file: the table of theClass, whose base class baseClass (a
// zuEvtHandler or derived from it) has its own table searched afterwards.
// Rows are built on first use, so they may name event types that other
// units initialise.
#define ZU_BEGIN_EVENT_TABLE(theClass, baseClass)                                         \
    const zuEventTable* theClass::GetEventTable() const { return theClass::GetStaticEventTable(); } \
    const zuEventTable* theClass::GetStaticEventTable()                                    \
    {                                                                                      \
        typedef baseClass zuEventTableBase_;                                               \
        static const zuEventTableEntry entries[] = {

// A row for events of the given type and identifier (-1: any identifier);
// method is written Class::OnSomething.
#define ZU_EVT_CUSTOM(type, id, method) {type, id, -1, zuEventHandler(method)},
#define ZU_EVT_CUSTOM_RANGE(type, id1, id2, method) {type, id1, id2, zuEventHandler(method)},
// A row with an already converted zuEventFunction.
#define ZU_EVT_ENTRY(type, id1, id2, fn) {type, id1, id2, fn},

#define ZU_END_EVENT_TABLE()                                                               \
            {0, 0, 0, nullptr}};                                                           \
        static const zuEventTable table = {zuEventTableBase_::GetStaticEventTable(), entries}; \
        return &table;                                                                     \
    }

#endif
