/*
 * Checks three parts of the object layer: run-time class records, copy-on-write reference data and
 * the linked list of object pointers. The small classes in objecttest exist to give the records a
 * known hierarchy, which the ClassInfoTest cases look up by name, instantiate and cast along.
 * Those records live in one program-wide chain, so a test that adds one must also let it go.
 * TestShared drives the sharing hooks of zuObject, and TestCounted makes deletions by a list
 * visible through a counter.
 */
#include <zu/base/object.h>

#include <zu/base/list.h>
#include <zu/base/module.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace objecttest
{

class TestShape : public zuObject
{
public:
    ZU_DECLARE_ABSTRACT_CLASS(TestShape)
};

class TestCircle : public TestShape
{
public:
    int radius = 3;
    ZU_DECLARE_DYNAMIC_CLASS(TestCircle)
};

class TestNamed : public zuObject
{
public:
    ZU_DECLARE_ABSTRACT_CLASS(TestNamed)
};

class TestLabelledCircle : public TestCircle
{
public:
    ZU_DECLARE_DYNAMIC_CLASS(TestLabelledCircle)
};

// Has no class record of its own, so GetClassInfo is inherited and answers with the record of
// zuObject.
class TestUnregistered : public zuObject
{
};

// Adds one to the caller's counter on destruction. The counter is not owned and must outlive every
// instance.
class TestCounted : public zuObject
{
public:
    explicit TestCounted(int* deaths) : m_deaths(deaths) {}
    ~TestCounted() override { ++*m_deaths; }

private:
    int* m_deaths;
};

// TestLabelledCircle names TestNamed as second base in its record only; in C++ it derives from
// TestCircle alone. IsKindOf(TestNamed) therefore succeeds through the record, not through
// inheritance.
ZU_IMPLEMENT_ABSTRACT_CLASS(TestShape, zuObject)
ZU_IMPLEMENT_DYNAMIC_CLASS(TestCircle, TestShape)
ZU_IMPLEMENT_ABSTRACT_CLASS(TestNamed, zuObject)
ZU_IMPLEMENT_DYNAMIC_CLASS2(TestLabelledCircle, TestCircle, TestNamed)

}

using namespace objecttest;

// Static records are registered at load time with name, bases, size and
// factory as declared.
TEST(ClassInfoTest, Registration)
{
    const zuClassInfo* circle = zuClassInfo::FindClass("TestCircle");
    ASSERT_EQ(CLASSINFO(TestCircle), circle);
    EXPECT_STREQ("TestCircle", circle->GetClassName());
    EXPECT_EQ(CLASSINFO(TestShape), circle->GetBaseClass1());
    EXPECT_EQ(nullptr, circle->GetBaseClass2());
    EXPECT_STREQ("TestShape", circle->GetBaseClassName1());
    EXPECT_EQ(static_cast<int>(sizeof(TestCircle)), circle->GetSize());
    EXPECT_TRUE(circle->IsDynamic());
    EXPECT_FALSE(CLASSINFO(TestShape)->IsDynamic());
    EXPECT_EQ(CLASSINFO(zuObject), zuClassInfo::FindClass("zuObject"));
    // Lookup is case-sensitive, and a null name finds nothing.
    EXPECT_EQ(nullptr, zuClassInfo::FindClass("testcircle"));
    EXPECT_EQ(nullptr, zuClassInfo::FindClass(nullptr));

    // The cap on total ends the walk even if the chain were linked into a loop, so a broken chain
    // fails the test instead of hanging it.
    size_t seen = 0, total = 0;
    for (const zuClassInfo* info = zuClassInfo::GetFirst(); info && total < 100000; info = info->GetNext(), ++total)
        seen += (info == CLASSINFO(TestCircle) || info == CLASSINFO(TestShape));
    EXPECT_EQ(2u, seen);
}

// CreateObject makes creatable classes only; the object knows its record.
TEST(ClassInfoTest, CreateObject)
{
    EXPECT_EQ(nullptr, CLASSINFO(TestShape)->CreateObject());
    // The caller owns the created object, hence the unique_ptr.
    std::unique_ptr<zuObject> obj(zuClassInfo::FindClass("TestCircle")->CreateObject());
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(CLASSINFO(TestCircle), obj->GetClassInfo());
    TestCircle* circle = zuDynamicCast(obj.get(), TestCircle);
    ASSERT_NE(nullptr, circle);
    EXPECT_EQ(3, circle->radius);
}

// IsKindOf follows both bases; zuDynamicCast is null-safe and refuses
// unrelated classes; unregistered classes report their nearest record.
TEST(ClassInfoTest, IsKindOfAndDynamicCast)
{
    TestLabelledCircle labelled;
    // Casting through a const reference checks that the macro accepts pointers to const, and that
    // a more derived object passes as TestCircle.
    const zuObject& asObject = labelled;
    EXPECT_TRUE(labelled.IsKindOf(CLASSINFO(TestLabelledCircle)));
    EXPECT_TRUE(labelled.IsKindOf(CLASSINFO(TestCircle)));
    EXPECT_TRUE(labelled.IsKindOf(CLASSINFO(TestShape)));
    EXPECT_TRUE(labelled.IsKindOf(CLASSINFO(TestNamed)));
    EXPECT_TRUE(labelled.IsKindOf(CLASSINFO(zuObject)));
    EXPECT_FALSE(labelled.IsKindOf(CLASSINFO(zuModule)));
    EXPECT_FALSE(labelled.IsKindOf(nullptr));
    // The relation runs from derived to base only.
    EXPECT_FALSE(CLASSINFO(TestShape)->IsKindOf(CLASSINFO(TestCircle)));
    EXPECT_EQ(&labelled, zuDynamicCast(&asObject, TestCircle));

    TestCircle circle;
    zuObject* plain = &circle;
    EXPECT_EQ(nullptr, zuDynamicCast(plain, TestLabelledCircle));
    zuObject* none = nullptr;
    EXPECT_EQ(nullptr, zuDynamicCast(none, TestCircle));

    TestUnregistered unregistered;
    EXPECT_EQ(CLASSINFO(zuObject), unregistered.GetClassInfo());
}

// A record made at run time links in and unlinks when destroyed.
TEST(ClassInfoTest, DynamicRecordLifetime)
{
    {
        zuClassInfo temp("TestTemporaryRecord", CLASSINFO(zuObject), nullptr, 8, nullptr);
        EXPECT_EQ(&temp, zuClassInfo::FindClass("TestTemporaryRecord"));
        // A new record goes to the end of the chain, so nothing follows it.
        EXPECT_EQ(nullptr, temp.GetNext());
    }
    EXPECT_EQ(nullptr, zuClassInfo::FindClass("TestTemporaryRecord"));
    EXPECT_NE(nullptr, zuClassInfo::FindClass("TestCircle"));
}

namespace
{

struct TestRefData : zuObjectRefData
{
    int value = 0;
};

class TestShared : public zuObject
{
public:
    // -1 stands for an object that holds no data, as after UnRef.
    int Get() const { return m_refData ? static_cast<TestRefData*>(m_refData)->value : -1; }
    void Set(int v)
    {
        // Must come before the write: it gives this object data of its own, so copies keep their
        // value. With a at 5 and b copied from it, b.Set(6) leaves a at 5.
        UnShare();
        static_cast<TestRefData*>(m_refData)->value = v;
    }

protected:
    zuObjectRefData* CreateRefData() const override { return new TestRefData; }
    zuObjectRefData* CloneRefData(const zuObjectRefData* data) const override
    {
        // Only the value is copied; the clone keeps the reference count its own constructor set.
        TestRefData* copy = new TestRefData;
        copy->value = static_cast<const TestRefData*>(data)->value;
        return copy;
    }
};

}

// Copies share reference data until one of them writes (UnShare).
TEST(ObjectTest, RefDataSharing)
{
    TestShared a;
    a.Set(5);
    TestShared b(a);
    EXPECT_EQ(a.GetRefData(), b.GetRefData());
    EXPECT_EQ(2, a.GetRefData()->GetRefCount());
    b.Set(6);
    EXPECT_NE(a.GetRefData(), b.GetRefData());
    EXPECT_EQ(5, a.Get());
    EXPECT_EQ(6, b.Get());
    // Assignment drops b's data holding 6 and shares a's again, so the count is back to 2 until
    // UnRef lowers it to 1.
    b = a;
    EXPECT_EQ(5, b.Get());
    b.UnRef();
    EXPECT_EQ(-1, b.Get());
    EXPECT_EQ(1, a.GetRefData()->GetRefCount());
}

// zuList append/insert order, node links, find, erase without and with
// owned contents.
TEST(ListTest, NodesAndOwnership)
{
    int deaths = 0;
    // These live on the stack and outlast the list, which must not delete them; deaths still being
    // 0 after the block proves it.
    TestCounted a(&deaths), b(&deaths), c(&deaths);
    {
        zuList list;
        EXPECT_TRUE(list.IsEmpty());
        zuListNode* nb = list.Append(&b);
        list.Append(&c);
        // Insert without a position puts the object in front, giving a, b, c.
        list.Insert(&a);
        ASSERT_EQ(3u, list.GetCount());
        EXPECT_EQ(&a, list.GetFirst()->GetData());
        EXPECT_EQ(&c, list.GetLast()->GetData());
        EXPECT_EQ(nb, list.GetFirst()->GetNext());
        EXPECT_EQ(list.GetFirst(), nb->GetPrevious());
        EXPECT_EQ(nb, list.Find(&b));
        EXPECT_EQ(list.GetLast(), list.Item(2));
        EXPECT_EQ(nullptr, list.Item(3));
        // Erasing the middle node must join a and c in both directions.
        EXPECT_TRUE(list.Erase(nb));
        EXPECT_EQ(2u, list.GetCount());
        EXPECT_EQ(list.GetLast(), list.GetFirst()->GetNext());
        EXPECT_EQ(list.GetFirst(), list.GetLast()->GetPrevious());
        EXPECT_FALSE(list.Erase(nullptr));
        // Finds the node by its object pointer. The second call returns false because c is no
        // longer listed.
        EXPECT_TRUE(list.DeleteObject(&c));
        EXPECT_EQ(list.GetFirst(), list.GetLast());
        EXPECT_FALSE(list.DeleteObject(&c));
    }
    EXPECT_EQ(0, deaths);

    zuList owning;
    // From here on the list deletes an object along with its node: Erase brings deaths to 1, and
    // Clear deletes the other two, making 3.
    owning.DeleteContents(true);
    owning.Append(new TestCounted(&deaths));
    owning.Append(new TestCounted(&deaths));
    owning.Append(new TestCounted(&deaths));
    owning.Erase(owning.GetLast());
    EXPECT_EQ(1, deaths);
    owning.Clear();
    EXPECT_EQ(3, deaths);
    EXPECT_TRUE(owning.IsEmpty());
    EXPECT_EQ(nullptr, owning.GetLast());
}

// A node of another list is refused by Erase.
TEST(ListTest, EraseForeignNode)
{
    zuList one, two;
    TestCircle x;
    zuListNode* node = one.Append(&x);
    // Both lists hold the same object, so only the node's own list can tell them apart.
    two.Append(&x);
    EXPECT_FALSE(two.Erase(node));
    EXPECT_EQ(1u, two.GetCount());
    EXPECT_EQ(1u, one.GetCount());
}

// A long list is destroyed without deep recursion.
TEST(ListTest, LongList)
{
    zuList list;
    TestCircle x;
    // The real check is the list's destructor at the end of the test: one nested call per node
    // could exhaust the stack at this length.
    for (int i = 0; i < 200000; ++i)
        list.Append(&x);
    EXPECT_EQ(200000u, list.GetCount());
}
