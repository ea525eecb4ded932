#include <zu/base/app.h>

#include <zu/base/datetime.h>
#include <zu/base/evtloop.h>
#include <zu/base/thread.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{

class TestVictim : public zuObject
{
public:
    explicit TestVictim(int* deaths) : m_deaths(deaths) {}
    ~TestVictim() override
    {
        ++*m_deaths;
        zuAppConsole* app = zuAppConsole::GetInstance();
        if (app && app->GetTraits())
            app->GetTraits()->CancelDeferredDelete(this);
    }

private:
    int* m_deaths;
};

const zuEventType TEST_EVT_QUIT = zuNewEventType();

class TestApp : public zuAppConsole
{
public:
    void OnQuit(zuEvent&) { ExitMainLoop(); }
    ZU_DECLARE_EVENT_TABLE()
};

// Traits without a socket table, as a host without socket watching.
class TestNoTableTraits : public zuAppTraits
{
public:
    GSocketGUIFunctionsTable* SocketNotificationTable() override { return nullptr; }
};

class TestNoTableApp : public zuAppConsole
{
protected:
    zuAppTraits* CreateTraits() override { return new TestNoTableTraits; }
};

class TestRunApp : public zuAppConsole
{
public:
    bool initResult = true;
    int exits = 0;
    bool OnInit() override { return initResult; }
    int OnRun() override { return 7; }
    int OnExit() override { return ++exits; }
};

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(nullptr, zuAppConsole::GetInstance()); }
    void TearDown() override { EXPECT_EQ(nullptr, zuAppConsole::GetInstance()); }
};

}

ZU_BEGIN_EVENT_TABLE(TestApp, zuAppConsole)
    ZU_EVT_CUSTOM(TEST_EVT_QUIT, -1, TestApp::OnQuit)
ZU_END_EVENT_TABLE()

// One registered instance at a time; a second one is reported and ignored.
TEST_F(AppTest, SingleInstance)
{
    EXPECT_STREQ("zuAppConsole", CLASSINFO(zuAppConsole)->GetClassName());
    {
        zuAppConsole app;
        EXPECT_EQ(&app, zuAppConsole::GetInstance());
        LogCapture log;
        {
            zuAppConsole second;
            EXPECT_EQ(&app, zuAppConsole::GetInstance());
        }
        EXPECT_EQ(&app, zuAppConsole::GetInstance());
        EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "another application object"));
        EXPECT_FALSE(app.IsMainLoopRunning());
    }
    EXPECT_EQ(nullptr, zuAppConsole::GetInstance());
}

// Traits are created once, on demand; the default socket table is the one
// registered with SetLoopSocketTable, and derived traits may give none.
TEST_F(AppTest, TraitsAndSocketTable)
{
    GSocketGUIFunctionsTable* saved = zuAppTraits::GetLoopSocketTable();
    auto* fake = reinterpret_cast<GSocketGUIFunctionsTable*>(&saved);
    zuAppTraits::SetLoopSocketTable(fake);
    {
        zuAppConsole app;
        zuAppTraits* traits = app.GetTraits();
        ASSERT_NE(nullptr, traits);
        EXPECT_EQ(traits, app.GetTraits());
        EXPECT_EQ(fake, traits->SocketNotificationTable());
    }
    {
        TestNoTableApp app;
        ASSERT_NE(nullptr, app.GetTraits());
        EXPECT_EQ(nullptr, app.GetTraits()->SocketNotificationTable());
    }
    zuAppTraits::SetLoopSocketTable(saved);
    EXPECT_EQ(saved, zuAppTraits::GetLoopSocketTable());
}

// With an event queued, DeferDelete deletes in the next loop step, not at
// once; a second request is ignored; CancelDeferredDelete keeps the object alive.
TEST_F(AppTest, DeferredDeleteAndCancel)
{
    zuAppConsole app;
    zuAppTraits* traits = app.GetTraits();
    zuEvtHandler sink;
    sink.AddPendingEvent(zuEvent(0, TEST_EVT_QUIT));
    int deaths = 0;
    auto* doomed = new TestVictim(&deaths);
    auto* spared = new TestVictim(&deaths);
    traits->DeferDelete(doomed);
    traits->DeferDelete(doomed);
    traits->DeferDelete(spared);
    EXPECT_TRUE(zuAppTraits::IsDeletePending(doomed));
    EXPECT_EQ(0, deaths);
    traits->CancelDeferredDelete(spared);
    EXPECT_FALSE(zuAppTraits::IsDeletePending(spared));
    EXPECT_TRUE(zuYield());
    EXPECT_EQ(1, deaths);
    EXPECT_FALSE(zuAppTraits::IsDeletePending(doomed));
    zuYield();
    EXPECT_EQ(1, deaths);
    delete spared;
    EXPECT_EQ(2, deaths);
}

// Objects still waiting for deletion go with the application object.
TEST_F(AppTest, DeferredDeleteAtApplicationEnd)
{
    int deaths = 0;
    {
        zuAppConsole app;
        zuEvtHandler sink;
        sink.AddPendingEvent(zuEvent(0, TEST_EVT_QUIT));
        app.GetTraits()->DeferDelete(new TestVictim(&deaths));
        EXPECT_EQ(0, deaths);
    }
    EXPECT_EQ(1, deaths);
}

// With no loop running and no event queued, DeferDelete deletes at once, so
// a program that never runs its loop keeps no list of dead objects.
TEST_F(AppTest, DeferDeleteWithoutLoopDeletesAtOnce)
{
    zuAppConsole app;
    zuAppTraits* traits = app.GetTraits();
    int deaths = 0;
    for (int i = 0; i < 1000; ++i)
        traits->DeferDelete(new TestVictim(&deaths));
    EXPECT_EQ(1000, deaths);
    EXPECT_FALSE(zuYield());
}

// A long deferred list still takes additions, cancellations and deletions
// in any order, each object once.
TEST_F(AppTest, LongDeferredList)
{
    zuAppConsole app;
    zuAppTraits* traits = app.GetTraits();
    zuEvtHandler sink;
    sink.AddPendingEvent(zuEvent(0, TEST_EVT_QUIT));
    int deaths = 0;
    const int n = 20000;
    std::vector<TestVictim*> victims;
    for (int i = 0; i < n; ++i)
    {
        victims.push_back(new TestVictim(&deaths));
        traits->DeferDelete(victims.back());
    }
    EXPECT_EQ(0, deaths);
    // Every other one is cancelled, from the newest back, and deleted directly.
    for (int i = n - 1; i >= 0; i -= 2)
    {
        traits->CancelDeferredDelete(victims[i]);
        EXPECT_FALSE(zuAppTraits::IsDeletePending(victims[i]));
        delete victims[i];
    }
    EXPECT_EQ(n / 2, deaths);
    EXPECT_TRUE(zuAppTraits::IsDeletePending(victims[0]));
    EXPECT_TRUE(zuYield());
    EXPECT_EQ(n, deaths);
}

namespace
{

// Handled inside a loop step: runs a nested step and checks that the
// object deferred before is not deleted underneath.
class TestNester : public zuEvtHandler
{
public:
    int* deaths = nullptr;
    int deathsSeenInside = -1;
    void OnPing(zuEvent&)
    {
        zuYield();
        deathsSeenInside = *deaths;
    }
    ZU_DECLARE_EVENT_TABLE()
};

const zuEventType TEST_EVT_NEST = zuNewEventType();

}

ZU_BEGIN_EVENT_TABLE(TestNester, zuEvtHandler)
    ZU_EVT_CUSTOM(TEST_EVT_NEST, -1, TestNester::OnPing)
ZU_END_EVENT_TABLE()

// Nested steps leave deferred deletes to the outermost step.
TEST_F(AppTest, NestedStepDoesNotDelete)
{
    zuAppConsole app;
    int deaths = 0;
    TestNester nester;
    nester.deaths = &deaths;
    nester.AddPendingEvent(zuEvent(0, TEST_EVT_NEST));
    app.GetTraits()->DeferDelete(new TestVictim(&deaths));
    zuEventLoop::RunOnce(0);
    EXPECT_EQ(0, nester.deathsSeenInside);
    EXPECT_EQ(1, deaths);
}

// ExitMainLoop from an event handler ends MainLoop with the exit code.
TEST_F(AppTest, ExitFromHandler)
{
    TestApp app;
    app.SetExitCode(3);
    app.AddPendingEvent(zuEvent(0, TEST_EVT_QUIT));
    EXPECT_EQ(3, app.MainLoop());
    EXPECT_FALSE(app.IsMainLoopRunning());
}

// ExitMainLoop from another thread wakes and ends a loop that is idle.
TEST_F(AppTest, ExitFromAnotherThread)
{
    zuAppConsole app;
    std::atomic<bool> sawRunning{false};
    std::thread stopper([&] {
        for (int i = 0; i < 500 && !app.IsMainLoopRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sawRunning = app.IsMainLoopRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.ExitMainLoop();
    });
    const long long start = zuGetMonotonicMillis();
    EXPECT_EQ(0, app.MainLoop());
    EXPECT_LT(zuGetMonotonicMillis() - start, 10000);
    stopper.join();
    EXPECT_TRUE(sawRunning);
}

// An exit asked for before the loop starts makes it return at once, once.
TEST_F(AppTest, ExitBeforeLoop)
{
    zuAppConsole app;
    app.ExitMainLoop();
    EXPECT_EQ(0, app.MainLoop());
    app.AddPendingEvent(zuEvent());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.ExitMainLoop();
    });
    EXPECT_EQ(0, app.MainLoop());
    stopper.join();
}

namespace
{

// Runs `onEvent` for each event it gets.
class TestCallbackHandler : public zuEvtHandler
{
public:
    bool ProcessEvent(zuEvent&) override
    {
        onEvent();
        return true;
    }
    std::function<void()> onEvent;
};

// Calls ExitMainLoop when deleted.
class TestExitOnDelete : public zuObject
{
public:
    ~TestExitOnDelete() override { zuAppConsole::GetInstance()->ExitMainLoop(); }
};

}

// What a handler leaves for the loop runs without waiting: events that
// handlers queue one after another, and a deletion a handler deferred.
TEST_F(AppTest, HandlersWorkRunsWithoutWaiting)
{
    zuAppConsole app;
    TestCallbackHandler handler;
    int left = 3;
    handler.onEvent = [&] {
        if (--left > 0)
            handler.AddPendingEvent(zuEvent());
        else
            app.ExitMainLoop();
    };
    const std::vector<std::function<void()>> starts = {
        [&] { handler.AddPendingEvent(zuEvent()); },
        [&] {
            left = 0;
            handler.onEvent = [&] { app.GetTraits()->DeferDelete(new TestExitOnDelete); };
            handler.AddPendingEvent(zuEvent());
        },
    };
    for (size_t i = 0; i < starts.size(); ++i)
    {
        std::atomic<bool> done{false};
        std::thread guard([&] {
            for (int n = 0; n < 500 && !done.load(); ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load())
                app.ExitMainLoop();
        });
        starts[i]();
        const long long start = zuGetMonotonicMillis();
        app.MainLoop();
        const long long took = zuGetMonotonicMillis() - start;
        done = true;
        guard.join();
        EXPECT_LT(took, 2500) << "case " << i;
    }
    EXPECT_EQ(0, left);
}

// Run calls OnInit, OnRun and OnExit, and stops after a failed OnInit.
TEST_F(AppTest, RunSequence)
{
    TestRunApp app;
    EXPECT_EQ(7, app.Run());
    EXPECT_EQ(1, app.exits);
    app.initResult = false;
    EXPECT_EQ(-1, app.Run());
    EXPECT_EQ(1, app.exits);
}

// The build signature check accepts this library's own signature only.
TEST_F(AppTest, CheckBuildOptions)
{
    EXPECT_STREQ(ZU_BUILD_OPTIONS_SIGNATURE, zuAppConsole::GetBuildOptionsSignature());
#if defined(__clang__)
    EXPECT_STREQ("2.8 (debug,ANSI,clang,zu containers)", ZU_BUILD_OPTIONS_SIGNATURE);
#else
    EXPECT_STREQ("2.8 (debug,ANSI,g++,zu containers)", ZU_BUILD_OPTIONS_SIGNATURE);
#endif
    LogCapture log;
    EXPECT_TRUE(zuAppConsole::CheckBuildOptions(ZU_BUILD_OPTIONS_SIGNATURE, "zuNet"));
    EXPECT_EQ(0u, log.Messages().size());
    EXPECT_FALSE(zuAppConsole::CheckBuildOptions("2.6 (release,Unicode,msvc,stl)", "zuNet"));
    EXPECT_FALSE(zuAppConsole::CheckBuildOptions(nullptr, "zuOther"));
    EXPECT_EQ(1u, log.Count(zuLOG_ERROR, "zuNet"));
    EXPECT_EQ(1u, log.Count(zuLOG_ERROR, "zuOther"));
}

// The main thread is the one that loaded the library.
TEST(ThreadTest, MainThread)
{
    EXPECT_TRUE(zuThread::IsMain());
    EXPECT_TRUE(zuIsMainThread());
    bool otherIsMain = true;
    std::thread other([&otherIsMain] {
        otherIsMain = zuThread::IsMain();
        zuThread::Yield();
        EXPECT_FALSE(zuYield());
    });
    other.join();
    EXPECT_FALSE(otherIsMain);
}
