/*
 * Tests how zuEvtHandler finds the method for an event and how queued events reach it later. The
 * test handlers append a line to a list of strings for each call, so a test compares which methods
 * ran, in what order and with which id or payload. ProcessEvent goes straight to the event tables,
 * while AddPendingEvent puts a clone in a queue that ProcessPendingEvents or zuYield empties. That
 * queue is shared by all handlers, so the fixture drains it around each test. The later tests
 * cover handlers that are destroyed or that queue more events while the queue is being worked
 * through.
 */
#include <zu/base/event.h>

#include <zu/base/app.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Variables at file level are initialized from top to bottom, so both types have their values
// before the event tables further down use them.
const zuEventType TEST_EVT_PING = zuNewEventType();
const zuEventType TEST_EVT_OTHER = zuNewEventType();

// A derived event with its own field and Clone, like socket events.
class TestPingEvent : public zuEvent
{
public:
    explicit TestPingEvent(int id = 0, int payload = 0) : zuEvent(id, TEST_EVT_PING), m_payload(payload) {}
    TestPingEvent(const TestPingEvent& other) : zuEvent(other), m_payload(other.m_payload) {}
    TestPingEvent& operator=(const TestPingEvent& other) = default;
    // The queue keeps clones, so this override is what carries m_payload to the handler. The
    // caller owns the returned object.
    zuEvent* Clone() const override { return new TestPingEvent(*this); }
    int GetPayload() const { return m_payload; }

private:
    int m_payload;
};

// Fixes the event type so that a table row gives only the id and the method.
#define TEST_EVT_PING_ID(id, fn) ZU_EVT_CUSTOM(TEST_EVT_PING, id, fn)

class TestBaseHandler : public zuEvtHandler
{
public:
    std::vector<std::string> calls;
    // Read by OnPing in the derived class; it makes that method call Skip, so the search goes on
    // to the base table.
    bool skipInDerived = false;

    void OnBaseOther(zuEvent& event) { calls.push_back("base-other " + std::to_string(event.GetId())); }
    void OnBasePing(TestPingEvent& event) { calls.push_back("base-ping " + std::to_string(event.GetPayload())); }

    ZU_DECLARE_EVENT_TABLE()
};

class TestHandler : public TestBaseHandler
{
public:
    ~TestHandler() override
    {
        if (deaths)
            ++*deaths;
    }
    // Counter owned by the test; it outlives the handler, so a deletion can still be seen
    // afterwards. Null means not counted.
    int* deaths = nullptr;
    bool deleteSelf = false;

    void OnPing(TestPingEvent& event)
    {
        calls.push_back("ping " + std::to_string(event.GetId()) + " " + std::to_string(event.GetPayload()));
        if (skipInDerived)
            event.Skip();
        // Must stay the last statement, since calls and skipInDerived are members and are gone
        // after it. Only a handler created with new may set deleteSelf.
        if (deleteSelf)
            delete this;
    }
    void OnRange(TestPingEvent& event) { calls.push_back("range " + std::to_string(event.GetId())); }
    void OnAny(zuEvent& event) { calls.push_back("any " + std::to_string(event.GetId())); }

private:
    ZU_DECLARE_EVENT_TABLE()
};

}

// Each table names its parent class, where the search continues when no row matches or the method
// skips. An id of -1 matches any id, and a range includes both ends, so 10 and 19 match but 20
// does not. The ZU_EVT_ENTRY row has -1 as its second id, which makes it a row for the single id
// 30.
ZU_BEGIN_EVENT_TABLE(TestBaseHandler, zuEvtHandler)
    ZU_EVT_CUSTOM(TEST_EVT_OTHER, -1, TestBaseHandler::OnBaseOther)
    ZU_EVT_CUSTOM(TEST_EVT_PING, 1, TestBaseHandler::OnBasePing)
ZU_END_EVENT_TABLE()

ZU_BEGIN_EVENT_TABLE(TestHandler, TestBaseHandler)
    TEST_EVT_PING_ID(1, TestHandler::OnPing)
    ZU_EVT_CUSTOM_RANGE(TEST_EVT_PING, 10, 19, TestHandler::OnRange)
    ZU_EVT_ENTRY(TEST_EVT_PING, 30, -1, zuEventHandler(TestHandler::OnAny))
ZU_END_EVENT_TABLE()

namespace
{

class EventTest : public ::testing::Test
{
protected:
    // Events left over from an earlier test would otherwise run in this one and spoil its call
    // list.
    void SetUp() override { DrainQueue(); }
    void TearDown() override { DrainQueue(); }
    static void DrainQueue()
    {
        // One round may leave events that handlers queued meanwhile, hence the loop. The limit of
        // 100 rounds turns a handler that keeps queueing into a failed assertion instead of a
        // hang.
        for (int i = 0; i < 100 && zuEvtHandler::HasPendingEvents(); ++i)
            zuEvtHandler::ProcessPendingEvents();
        ASSERT_FALSE(zuEvtHandler::HasPendingEvents());
    }
};

using Calls = std::vector<std::string>;

}

// The event record, identifiers, types and copies (Clone keeps derived
// fields).
TEST_F(EventTest, EventBasics)
{
    EXPECT_STREQ("zuEvent", CLASSINFO(zuEvent)->GetClassName());
    EXPECT_TRUE(CLASSINFO(zuEvent)->IsDynamic());
    EXPECT_NE(zuEVT_NULL, zuEVT_SOCKET);
    EXPECT_NE(TEST_EVT_PING, TEST_EVT_OTHER);
    EXPECT_NE(zuEVT_SOCKET, TEST_EVT_PING);

    zuEvent plain;
    EXPECT_EQ(0, plain.GetId());
    EXPECT_EQ(zuEVT_NULL, plain.GetEventType());
    EXPECT_EQ(nullptr, plain.GetEventObject());
    EXPECT_FALSE(plain.GetSkipped());

    TestHandler source;
    TestPingEvent ping(7, 99);
    ping.SetEventObject(&source);
    std::unique_ptr<zuEvent> copy(ping.Clone());
    EXPECT_EQ(7, copy->GetId());
    EXPECT_EQ(TEST_EVT_PING, copy->GetEventType());
    EXPECT_EQ(&source, copy->GetEventObject());
    // The cast is valid only because Clone made a TestPingEvent; 99 shows that the derived field
    // was copied too.
    EXPECT_EQ(99, static_cast<TestPingEvent*>(copy.get())->GetPayload());
}

// Rows match by type and exact id, id range or any id; the derived table
// is searched first and Skip lets the base table's row run too.
TEST_F(EventTest, TableLookup)
{
    TestHandler h;
    struct Case
    {
        zuEventType type;
        int id;
        bool skip;
        bool handled;
        Calls calls;
    };
    // With id 1 and skip set, OnPing runs and skips, then the base row for id 1 runs and the event
    // counts as handled. Id 20 lies just past the range and the base table takes pings only with
    // id 1, so nobody handles it. Type TEST_EVT_OTHER has no row in the derived table and falls
    // through to the base row for any id.
    const Case cases[] = {
        {TEST_EVT_PING, 1, false, true, Calls{"ping 1 5"}},
        {TEST_EVT_PING, 1, true, true, Calls{"ping 1 5", "base-ping 5"}},
        {TEST_EVT_PING, 10, false, true, Calls{"range 10"}},
        {TEST_EVT_PING, 19, false, true, Calls{"range 19"}},
        {TEST_EVT_PING, 20, false, false, Calls{}},
        {TEST_EVT_PING, 30, false, true, Calls{"any 30"}},
        {TEST_EVT_OTHER, 12345, false, true, Calls{"base-other 12345"}},
        {zuEVT_SOCKET, 1, false, false, Calls{}},
    };
    for (const Case& c : cases)
    {
        h.calls.clear();
        h.skipInDerived = c.skip;
        TestPingEvent event(c.id, 5);
        // The constructor always sets TEST_EVT_PING, so the type of the case is put in afterwards.
        event.SetEventType(c.type);
        EXPECT_EQ(c.handled, h.ProcessEvent(event)) << c.type << "/" << c.id;
        EXPECT_EQ(c.calls, h.calls) << c.type << "/" << c.id;
    }
    zuEvtHandler bare;
    TestPingEvent event(1, 5);
    EXPECT_FALSE(bare.ProcessEvent(event));
}

// AddPendingEvent queues a clone: later changes to the original do not
// show, and nothing runs until the queue is processed, in FIFO order.
TEST_F(EventTest, PendingEventsAreClonesDispatchedLater)
{
    TestHandler h;
    TestPingEvent event(1, 1);
    h.AddPendingEvent(event);
    // Overwrites the original while its first clone is still queued; a queue that kept a pointer
    // would deliver payload 2 twice.
    event = TestPingEvent(1, 2);
    h.AddPendingEvent(event);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_TRUE(zuEvtHandler::HasPendingEvents());
    zuEvtHandler::ProcessPendingEvents();
    EXPECT_EQ((Calls{"ping 1 1", "ping 1 2"}), h.calls);
    EXPECT_FALSE(zuEvtHandler::HasPendingEvents());
}

// zuYield dispatches the pending events too.
TEST_F(EventTest, YieldDispatchesPendingEvents)
{
    TestHandler h;
    h.AddPendingEvent(TestPingEvent(10));
    // No application object exists in this test, so zuYield must work without one.
    EXPECT_TRUE(zuYield());
    EXPECT_EQ((Calls{"range 10"}), h.calls);
}

// Events queued from other threads arrive on the main thread in order.
TEST_F(EventTest, PendingEventsFromOtherThreads)
{
    TestHandler h;
    std::thread poster([&h] {
        for (int i = 0; i < 50; ++i)
            h.AddPendingEvent(TestPingEvent(1, i));
    });
    // Joining first means all 50 events are queued before the main thread starts to dispatch.
    poster.join();
    zuEvtHandler::ProcessPendingEvents();
    // Fatal on a mismatch, because front and back on an empty vector are undefined.
    ASSERT_EQ(50u, h.calls.size());
    EXPECT_EQ("ping 1 0", h.calls.front());
    EXPECT_EQ("ping 1 49", h.calls.back());
}

// DropPendingEventsFor removes exactly the events of that event object.
TEST_F(EventTest, DropPendingEventsFor)
{
    TestHandler h;
    zuEvtHandler gone, kept;
    TestPingEvent a(1, 1), b(1, 2), c(1, 3);
    // The event object is the source named in the event, not its receiver: all three events go to
    // h, and only b, with payload 2, has a source that is kept.
    a.SetEventObject(&gone);
    b.SetEventObject(&kept);
    c.SetEventObject(&gone);
    h.AddPendingEvent(a);
    h.AddPendingEvent(b);
    h.AddPendingEvent(c);
    zuEvtHandler::DropPendingEventsFor(&gone);
    zuEvtHandler::ProcessPendingEvents();
    EXPECT_EQ((Calls{"ping 1 2"}), h.calls);
}

// A handler destroyed with events queued never receives them; other
// handlers' events stay.
TEST_F(EventTest, DestroyedHandlerLosesItsEvents)
{
    int deaths = 0;
    TestHandler survivor;
    auto* doomed = new TestHandler;
    doomed->deaths = &deaths;
    doomed->AddPendingEvent(TestPingEvent(1, 1));
    survivor.AddPendingEvent(TestPingEvent(1, 2));
    // Deleted while its event is still queued; dispatching that event later would call into freed
    // memory.
    delete doomed;
    EXPECT_EQ(1, deaths);
    zuEvtHandler::ProcessPendingEvents();
    EXPECT_EQ((Calls{"ping 1 2"}), survivor.calls);
    EXPECT_FALSE(zuEvtHandler::HasPendingEvents());
}

// A handler may delete itself while handling a queued event; its other
// queued events are dropped and the queue goes on.
TEST_F(EventTest, HandlerDeletesItselfDuringDispatch)
{
    int deaths = 0;
    auto* h = new TestHandler;
    h->deaths = &deaths;
    h->deleteSelf = true;
    TestHandler other;
    h->AddPendingEvent(TestPingEvent(1, 1));
    h->AddPendingEvent(TestPingEvent(1, 2));
    other.AddPendingEvent(TestPingEvent(1, 3));
    zuEvtHandler::ProcessPendingEvents();
    // The first event deletes h and the second must be gone by then, or the destructor would run
    // again on a dead object. The third still arrives because it belongs to another handler.
    EXPECT_EQ(1, deaths);
    EXPECT_EQ((Calls{"ping 1 3"}), other.calls);
}

namespace
{

class TestReposter : public zuEvtHandler
{
public:
    int count = 0;
    void OnPing(TestPingEvent& event)
    {
        ++count;
        // Queues a clone of the very event being handled. If the running round also took new
        // events, ProcessPendingEvents would never return.
        AddPendingEvent(event);
    }
    ZU_DECLARE_EVENT_TABLE()
};

}

ZU_BEGIN_EVENT_TABLE(TestReposter, zuEvtHandler)
    ZU_EVT_CUSTOM(TEST_EVT_PING, -1, TestReposter::OnPing)
ZU_END_EVENT_TABLE()

// Events queued by a handler wait for the next round, so one call ends.
TEST_F(EventTest, RepostedEventsWaitForNextRound)
{
    {
        // After two rounds a third event is still queued. The inner scope destroys r, which drops
        // that event, so the queue is empty at the final check.
        TestReposter r;
        r.AddPendingEvent(TestPingEvent(3));
        zuEvtHandler::ProcessPendingEvents();
        EXPECT_EQ(1, r.count);
        zuEvtHandler::ProcessPendingEvents();
        EXPECT_EQ(2, r.count);
    }
    EXPECT_FALSE(zuEvtHandler::HasPendingEvents());
}
