#include <zu/base/app.h>
#include <zu/base/datetime.h>
#include <zu/base/evtloop.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// A connected pair of local stream sockets, closed on destruction.
struct SocketPair
{
    int fd[2] = {-1, -1};
    SocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    bool Ok() const { return fd[0] >= 0 && fd[1] >= 0; }
    void Send(char c) const { ASSERT_EQ(1, write(fd[1], &c, 1)); }
};

class TestWatch : public zuFDWatch
{
public:
    TestWatch(int fd, int wanted) : m_fd(fd), m_wanted(wanted) {}
    int GetFD() const override
    {
        ++fdQueries;
        return m_fd;
    }
    int WantedEvents() const override { return m_wanted; }
    void OnEvents(int revents) override
    {
        ++calls;
        lastRevents = revents;
        if (m_wanted & zuFD_INPUT)
        {
            char buf[64];
            while (read(m_fd, buf, sizeof buf) > 0)
            {
            }
        }
        // A copy, since the callback may delete this watch (and with it
        // onEvents) while it runs.
        if (std::function<void(TestWatch*)> callback = onEvents)
            callback(this);
    }
    void SetWanted(int wanted) { m_wanted = wanted; }

    int calls = 0;
    int lastRevents = 0;
    mutable int fdQueries = 0;
    std::function<void(TestWatch*)> onEvents;

private:
    int m_fd;
    int m_wanted;
};

// Runs loop steps until done() or about 2 seconds passed.
template <typename Done>
bool StepUntil(Done done)
{
    const long long deadline = zuGetMonotonicMillis() + 2000;
    while (!done())
    {
        if (zuGetMonotonicMillis() > deadline)
            return false;
        zuEventLoop::RunOnce(20);
    }
    return true;
}

class LoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(nullptr, zuAppConsole::GetInstance());
        // Empty the wake-up descriptor and queues left by earlier tests.
        for (int i = 0; i < 10; ++i)
            zuEventLoop::RunOnce(0);
    }
};

}

// A readable descriptor is reported with POLLIN, once per arrival.
TEST_F(LoopTest, InputIsReported)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    TestWatch watch(pair.fd[0], zuFD_INPUT);
    zuEventLoop::AddWatch(&watch);
    zuEventLoop::AddWatch(&watch);
    zuEventLoop::RunOnce(0);
    EXPECT_EQ(0, watch.calls);
    pair.Send('x');
    EXPECT_TRUE(StepUntil([&] { return watch.calls > 0; }));
    EXPECT_EQ(1, watch.calls);
    EXPECT_TRUE(watch.lastRevents & POLLIN);
    zuEventLoop::RunOnce(0);
    EXPECT_EQ(1, watch.calls);
    zuEventLoop::RemoveWatch(&watch);
}

// Output interest on a writable socket and a hang-up reported with input.
TEST_F(LoopTest, OutputAndHangUp)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    TestWatch out(pair.fd[1], zuFD_OUTPUT);
    zuEventLoop::AddWatch(&out);
    EXPECT_TRUE(StepUntil([&] { return out.calls > 0; }));
    EXPECT_TRUE(out.lastRevents & POLLOUT);
    zuEventLoop::RemoveWatch(&out);

    TestWatch in(pair.fd[0], zuFD_INPUT);
    zuEventLoop::AddWatch(&in);
    shutdown(pair.fd[1], SHUT_RDWR);
    EXPECT_TRUE(StepUntil([&] { return in.calls > 0; }));
    EXPECT_TRUE(in.lastRevents & (POLLHUP | POLLIN));
    zuEventLoop::RemoveWatch(&in);
}

// A watch that asks for nothing is never polled, even when its descriptor
// is ready, and the step does not spin on it.
TEST_F(LoopTest, ZeroInterestIsNotPolled)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    pair.Send('x');
    shutdown(pair.fd[1], SHUT_RDWR);
    TestWatch idle(pair.fd[0], 0);
    zuEventLoop::AddWatch(&idle);
    zuEventLoop::RunOnce(0);
    const long long start = zuGetMonotonicMillis();
    EXPECT_FALSE(zuEventLoop::RunOnce(30));
    EXPECT_GE(zuGetMonotonicMillis() - start, 20);
    EXPECT_EQ(0, idle.calls);
    EXPECT_EQ(0, idle.fdQueries);
    idle.SetWanted(zuFD_INPUT);
    EXPECT_TRUE(StepUntil([&] { return idle.calls > 0; }));
    zuEventLoop::RemoveWatch(&idle);
}

// Removing (and deleting) watches inside OnEvents: a watch removed by an
// earlier callback of the same step is not called, even though it was
// ready.
TEST_F(LoopTest, RemoveInsideOnEvents)
{
    SocketPair a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    auto* first = new TestWatch(a.fd[0], zuFD_INPUT);
    auto* second = new TestWatch(b.fd[0], zuFD_INPUT);
    int secondCalls = 0;
    bool firstDeleted = false;
    // Whichever is called first removes and deletes both.
    auto removeBoth = [&](TestWatch* self) {
        TestWatch* other = self == first ? second : first;
        if (self == second)
            ++secondCalls;
        zuEventLoop::RemoveWatch(other);
        zuEventLoop::RemoveWatch(self);
        delete other;
        delete self;
        firstDeleted = true;
    };
    first->onEvents = removeBoth;
    second->onEvents = removeBoth;
    zuEventLoop::AddWatch(first);
    zuEventLoop::AddWatch(second);
    a.Send('1');
    b.Send('2');
    // Both are readable before the poll, so one step sees both ready.
    EXPECT_TRUE(StepUntil([&] { return firstDeleted; }));
    for (int i = 0; i < 5; ++i)
        zuEventLoop::RunOnce(0);
    EXPECT_LE(secondCalls, 1);
}

// A watch added inside OnEvents is polled from the next step on.
TEST_F(LoopTest, AddInsideOnEvents)
{
    SocketPair a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    TestWatch late(b.fd[0], zuFD_INPUT);
    TestWatch trigger(a.fd[0], zuFD_INPUT);
    trigger.onEvents = [&](TestWatch*) { zuEventLoop::AddWatch(&late); };
    b.Send('b');
    zuEventLoop::AddWatch(&trigger);
    a.Send('a');
    EXPECT_TRUE(StepUntil([&] { return trigger.calls > 0; }));
    EXPECT_TRUE(StepUntil([&] { return late.calls > 0; }));
    zuEventLoop::RemoveWatch(&trigger);
    zuEventLoop::RemoveWatch(&late);
}

// A nested step run from OnEvents calls other ready watches; the outer step
// then does not call them again with its stale readiness.
TEST_F(LoopTest, NestedStepTakesOverReadiness)
{
    SocketPair a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    TestWatch outer(a.fd[0], zuFD_INPUT);
    TestWatch inner(b.fd[0], zuFD_INPUT);
    bool nested = false;
    auto nest = [&](TestWatch*) {
        if (!nested)
        {
            nested = true;
            zuYield();
        }
    };
    outer.onEvents = nest;
    inner.onEvents = nest;
    zuEventLoop::AddWatch(&outer);
    zuEventLoop::AddWatch(&inner);
    a.Send('a');
    b.Send('b');
    EXPECT_TRUE(StepUntil([&] { return outer.calls > 0 && inner.calls > 0; }));
    EXPECT_EQ(1, outer.calls);
    EXPECT_EQ(1, inner.calls);
    zuEventLoop::RemoveWatch(&outer);
    zuEventLoop::RemoveWatch(&inner);
}

// zuYield returns within a few milliseconds when there is nothing to do.
TEST_F(LoopTest, YieldReturnsQuicklyWhenIdle)
{
    const long long start = zuGetMonotonicMillis();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(zuYield());
    EXPECT_LT(zuGetMonotonicMillis() - start, 1000);
}

// WakeUp from another thread ends a step's wait early.
TEST_F(LoopTest, WakeUpFromAnotherThread)
{
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zuEventLoop::WakeUp();
    });
    const long long start = zuGetMonotonicMillis();
    zuEventLoop::RunOnce(10000);
    EXPECT_LT(zuGetMonotonicMillis() - start, 5000);
    waker.join();
}

// RunOnce off the main thread is refused with a report.
TEST_F(LoopTest, RunOnceOffMainThreadIsRefused)
{
    LogCapture log;
    bool result = true;
    std::thread other([&result] { result = zuEventLoop::RunOnce(0); });
    other.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "main thread"));
}

namespace
{

// A watch that tells the loop of its changes, counting how often it is asked.
class ReportingWatch : public TestWatch
{
public:
    using TestWatch::TestWatch;
    bool ReportsChanges() const override { return true; }
    int WantedEvents() const override
    {
        ++wantedQueries;
        return TestWatch::WantedEvents();
    }
    mutable int wantedQueries = 0;
};

}

// A watch that reports its changes is not asked before every step, and a
// change of its interest takes effect with UpdateWatch.
TEST_F(LoopTest, ReportingWatchIsAskedOnUpdateOnly)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    ReportingWatch watch(pair.fd[0], 0);
    zuEventLoop::AddWatch(&watch);
    for (int i = 0; i < 5; ++i)
        zuEventLoop::RunOnce(0);
    EXPECT_EQ(1, watch.wantedQueries);

    pair.Send('x');
    watch.SetWanted(zuFD_INPUT);
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(0);
    EXPECT_EQ(0, watch.calls);
    zuEventLoop::UpdateWatch(&watch);
    EXPECT_TRUE(StepUntil([&] { return watch.calls > 0; }));
    EXPECT_TRUE(watch.lastRevents & POLLIN);

    // Asked again after its own OnEvents: with no interest left it is not
    // called again, though a new byte arrives.
    watch.onEvents = [](TestWatch* w) { w->SetWanted(0); };
    pair.Send('y');
    EXPECT_TRUE(StepUntil([&] { return watch.calls > 1; }));
    const int calls = watch.calls;
    pair.Send('z');
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(10);
    EXPECT_EQ(calls, watch.calls);
    zuEventLoop::RemoveWatch(&watch);
    // Updating a watch that is not added does nothing.
    zuEventLoop::UpdateWatch(&watch);
    zuEventLoop::RunOnce(0);
}

// UpdateWatch from another thread wakes a step that is waiting, so the new
// interest is seen at once.
TEST_F(LoopTest, UpdateFromAnotherThreadWakesTheWait)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    ReportingWatch watch(pair.fd[0], 0);
    zuEventLoop::AddWatch(&watch);
    zuEventLoop::RunOnce(0);
    pair.Send('x');
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.SetWanted(zuFD_INPUT);
        zuEventLoop::UpdateWatch(&watch);
    });
    const long long start = zuGetMonotonicMillis();
    while (watch.calls == 0 && zuGetMonotonicMillis() - start < 5000)
        zuEventLoop::RunOnce(10000);
    other.join();
    EXPECT_EQ(1, watch.calls);
    EXPECT_LT(zuGetMonotonicMillis() - start, 5000);
    zuEventLoop::RemoveWatch(&watch);
}

// Descriptors the kernel's event set refuses still work as with poll(2): a
// regular file is always readable, and two watches on one descriptor are
// both called.
TEST_F(LoopTest, RegularFileAndSharedDescriptor)
{
    char name[] = "/tmp/zu_loop_test.XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    TestWatch fileWatch(file, zuFD_OUTPUT);
    zuEventLoop::AddWatch(&fileWatch);
    EXPECT_TRUE(StepUntil([&] { return fileWatch.calls > 0; }));
    EXPECT_TRUE(fileWatch.lastRevents & POLLOUT);
    zuEventLoop::RemoveWatch(&fileWatch);
    close(file);

    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    TestWatch first(pair.fd[1], zuFD_OUTPUT);
    TestWatch second(pair.fd[1], zuFD_OUTPUT);
    zuEventLoop::AddWatch(&first);
    zuEventLoop::AddWatch(&second);
    EXPECT_TRUE(StepUntil([&] { return first.calls > 0 && second.calls > 0; }));
    zuEventLoop::RemoveWatch(&first);
    // The other watch keeps its registration.
    const int calls = second.calls;
    EXPECT_TRUE(StepUntil([&] { return second.calls > calls; }));
    zuEventLoop::RemoveWatch(&second);
}

// A WakeUp on the main thread makes the next step return at once.
TEST_F(LoopTest, WakeUpOnMainThread)
{
    zuEventLoop::WakeUp();
    const long long start = zuGetMonotonicMillis();
    EXPECT_FALSE(zuEventLoop::RunOnce(5000));
    EXPECT_LT(zuGetMonotonicMillis() - start, 1000);
}

// A watch whose descriptor number changes between steps is followed to
// the new descriptor.
TEST_F(LoopTest, DescriptorChangeIsFollowed)
{
    SocketPair a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    class MovingWatch : public TestWatch
    {
    public:
        using TestWatch::TestWatch;
        int GetFD() const override { return fd; }
        int fd = -1;
    } watch(-1, zuFD_INPUT);
    watch.fd = a.fd[0];
    zuEventLoop::AddWatch(&watch);
    zuEventLoop::RunOnce(0);
    watch.fd = b.fd[0];
    a.Send('a');
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(10);
    EXPECT_EQ(0, watch.calls);
    b.Send('b');
    EXPECT_TRUE(StepUntil([&] { return watch.calls > 0; }));
    zuEventLoop::RemoveWatch(&watch);
}

// A watch whose interest resumes at a set time bounds the wait until then,
// so it is asked again in time although nothing else happens.
TEST_F(LoopTest, RecheckBoundsTheWait)
{
    SocketPair pair;
    ASSERT_TRUE(pair.Ok());
    class TimedWatch : public ReportingWatch
    {
    public:
        using ReportingWatch::ReportingWatch;
        int WantedEvents() const override { return zuGetMonotonicMillis() >= resumeAt ? zuFD_INPUT : 0; }
        int RecheckWithinMs() const override
        {
            const long long left = resumeAt - zuGetMonotonicMillis();
            return left > 0 ? static_cast<int>(left) : -1;
        }
        long long resumeAt = 0;
    } watch(pair.fd[0], 0);
    watch.resumeAt = zuGetMonotonicMillis() + 100;
    pair.Send('x');
    zuEventLoop::AddWatch(&watch);
    const long long start = zuGetMonotonicMillis();
    while (watch.calls == 0 && zuGetMonotonicMillis() - start < 5000)
        zuEventLoop::RunOnce(10000);
    EXPECT_EQ(1, watch.calls);
    EXPECT_GE(zuGetMonotonicMillis() - start, 90);
    EXPECT_LT(zuGetMonotonicMillis() - start, 5000);
    zuEventLoop::RemoveWatch(&watch);
}
