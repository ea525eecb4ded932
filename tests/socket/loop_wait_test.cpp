#include "socket_fixture.h"

#include <zu/base/evtloop.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace sockettest;

namespace {

class LoopWaitTest : public LoopTest {};

// Counts the steps of the main loop: a watch that wants nothing is asked
// before every step.
class StepCounter : public zuFDWatch {
public:
    StepCounter() { zuEventLoop::AddWatch(this); }
    ~StepCounter() override { zuEventLoop::RemoveWatch(this); }
    int GetFD() const override { return -1; }
    int WantedEvents() const override
    {
        ++steps;
        return 0;
    }
    void OnEvents(int) override {}
    mutable int steps = 0;
};

// Records that an event reached it.
class Marker : public zuEvtHandler {
public:
    bool ProcessEvent(zuEvent&) override
    {
        ++seen;
        return true;
    }
    int seen = 0;
};

}  // namespace

// A message that has arrived whole is read field by field on the main
// thread without a turn of the loop: an event queued before ReadMsg is
// still queued after it.
TEST_F(LoopWaitTest, ArrivedMessageReadsWithoutLoopTurn)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->WriteMsg("hello", 5);
    ASSERT_TRUE(WaitReadable(*p.accepted, 21));
    Marker marker;
    marker.AddPendingEvent(zuEvent());
    char buf[16] = {};
    p.accepted->ReadMsg(buf, sizeof(buf));
    EXPECT_FALSE(p.accepted->Error());
    EXPECT_EQ(std::string(buf, p.accepted->LastCount()), "hello");
    EXPECT_EQ(marker.seen, 0);
    EXPECT_TRUE(PumpUntil([&] { return marker.seen == 1; }));

    // A read that must wait still runs the loop, and gets the bytes.
    Marker later;
    later.AddPendingEvent(zuEvent());
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(send(Inspect::Descriptor(*p.client), "xyz", 3, MSG_NOSIGNAL), 3);
    });
    p.accepted->SetFlags(zuSOCKET_FLAG_WAITALL);
    p.accepted->Read(buf, 3);
    writer.join();
    EXPECT_EQ(p.accepted->LastCount(), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(later.seen, 1);
}

// A main-thread wait with nothing to wait for sleeps in the loop up to its
// deadline instead of waking in short slices, and still ends on time.
TEST_F(LoopWaitTest, IdleWaitSleepsToItsDeadline)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    Pump(20);
    StepCounter counter;
    const long long start = NowMs();
    EXPECT_FALSE(p.accepted->WaitForRead(0, 300));
    const long long took = NowMs() - start;
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);
    EXPECT_LE(counter.steps, 5);
}

// InterruptWait from another thread ends a main-thread wait that sleeps in
// the loop.
TEST_F(LoopWaitTest, InterruptFromAnotherThread)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.accepted->InterruptWait();
    });
    const long long start = NowMs();
    EXPECT_FALSE(p.accepted->WaitForRead(10, 0));
    other.join();
    EXPECT_LT(NowMs() - start, 5000);
}
