#include <zu/base/module.h>

#include <zu/base/app.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moduletest
{

// What the test modules did, in order; recorded only while enabled so that
// other tests that start the modules (through an application) stay quiet.
struct ModuleJournal
{
    bool enabled = false;
    std::string failing;
    std::vector<std::string> calls;
};

ModuleJournal& Journal()
{
    static ModuleJournal journal;
    return journal;
}

class TestModuleBase : public zuModule
{
public:
    ZU_DECLARE_ABSTRACT_CLASS(TestModuleBase)

protected:
    bool Start(const char* name)
    {
        if (!Journal().enabled)
            return true;
        Journal().calls.push_back(std::string("init ") + name);
        return Journal().failing != name;
    }
    void Stop(const char* name)
    {
        if (Journal().enabled)
            Journal().calls.push_back(std::string("exit ") + name);
    }
};

class TestModuleA : public TestModuleBase
{
public:
    bool OnInit() override { return Start("A"); }
    void OnExit() override { Stop("A"); }
    ZU_DECLARE_DYNAMIC_CLASS(TestModuleA)
};

class TestModuleB : public TestModuleBase
{
public:
    bool OnInit() override { return Start("B"); }
    void OnExit() override { Stop("B"); }
    ZU_DECLARE_DYNAMIC_CLASS(TestModuleB)
};

class TestModuleC : public TestModuleBase
{
public:
    bool OnInit() override { return Start("C"); }
    void OnExit() override { Stop("C"); }
    ZU_DECLARE_DYNAMIC_CLASS(TestModuleC)
};

// A module class that is not creatable is never started.
class TestAbstractModule : public TestModuleBase
{
public:
    bool OnInit() override { return Start("abstract"); }
    void OnExit() override { Stop("abstract"); }
    ZU_DECLARE_ABSTRACT_CLASS(TestAbstractModule)
};

class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(nullptr, zuAppConsole::GetInstance());
        zuModule::CleanUpModules();
        Journal() = ModuleJournal();
        Journal().enabled = true;
    }
    void TearDown() override
    {
        zuModule::CleanUpModules();
        Journal() = ModuleJournal();
    }
    static std::vector<std::string> Journaled() { return Journal().calls; }
};

using Calls = std::vector<std::string>;

ZU_IMPLEMENT_ABSTRACT_CLASS(TestModuleBase, zuModule)
ZU_IMPLEMENT_DYNAMIC_CLASS(TestModuleA, TestModuleBase)
ZU_IMPLEMENT_DYNAMIC_CLASS(TestModuleB, TestModuleBase)
ZU_IMPLEMENT_DYNAMIC_CLASS(TestModuleC, TestModuleBase)
ZU_IMPLEMENT_ABSTRACT_CLASS(TestAbstractModule, TestModuleBase)

}

using moduletest::Calls;
using moduletest::Journal;
using moduletest::ModuleTest;

// Modules start in registration order and stop in reverse order, once.
TEST_F(ModuleTest, StartStopOrder)
{
    EXPECT_STREQ("zuModule", CLASSINFO(zuModule)->GetClassName());
    EXPECT_FALSE(CLASSINFO(zuModule)->IsDynamic());
    ASSERT_TRUE(zuModule::InitializeModules());
    EXPECT_TRUE(zuModule::AreModulesInitialized());
    EXPECT_TRUE(zuModule::InitializeModules());
    EXPECT_EQ((Calls{"init A", "init B", "init C"}), ModuleTest::Journaled());
    zuModule::CleanUpModules();
    EXPECT_FALSE(zuModule::AreModulesInitialized());
    EXPECT_EQ((Calls{"init A", "init B", "init C", "exit C", "exit B", "exit A"}), ModuleTest::Journaled());
    zuModule::CleanUpModules();
    EXPECT_EQ(6u, ModuleTest::Journaled().size());
}

// A module failing to start stops the ones already started, in reverse,
// and is not stopped itself; the failure is logged with its name.
TEST_F(ModuleTest, FailureStopsStartedModules)
{
    LogCapture log;
    Journal().failing = "C";
    EXPECT_FALSE(zuModule::InitializeModules());
    EXPECT_FALSE(zuModule::AreModulesInitialized());
    EXPECT_EQ((Calls{"init A", "init B", "init C", "exit B", "exit A"}), ModuleTest::Journaled());
    EXPECT_EQ(1u, log.Count(zuLOG_ERROR, "TestModuleC"));
    zuModule::CleanUpModules();
    EXPECT_EQ(5u, ModuleTest::Journaled().size());
}

// The application object starts the modules and its destruction stops them.
TEST_F(ModuleTest, ApplicationRunsModules)
{
    {
        zuAppConsole app;
        EXPECT_TRUE(app.AreModulesStarted());
        EXPECT_EQ((Calls{"init A", "init B", "init C"}), ModuleTest::Journaled());
    }
    EXPECT_EQ((Calls{"init A", "init B", "init C", "exit C", "exit B", "exit A"}), ModuleTest::Journaled());
    EXPECT_EQ(nullptr, zuAppConsole::GetInstance());
}
