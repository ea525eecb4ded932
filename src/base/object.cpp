/*
 * Provides runtime class records and shared, reference-counted object data. The zuClassInfo
 * constructor links a record into a global list and the destructor takes it out; name lookup and
 * module start walk that list. Copying a zuObject shares its zuObjectRefData, and UnShare gives
 * the object a copy of its own before a change.
 */
#include <zu/base/object.h>

#include <cstring>

namespace
{

// Constant-initialised, so records of any unit can link themselves in
// during static initialisation, whatever the order of the units.
zuClassInfo* g_firstClass = nullptr;
zuClassInfo* g_lastClass = nullptr;

}

zuClassInfo zuObject::ms_classInfo("zuObject", nullptr, nullptr, static_cast<int>(sizeof(zuObject)), nullptr);

zuClassInfo::zuClassInfo(const char* className, const zuClassInfo* baseInfo1, const zuClassInfo* baseInfo2, int size,
                         zuObjectConstructorFn ctor)
    : m_className(className ? className : ""),
      m_objectSize(size),
      m_objectConstructor(ctor),
      m_baseInfo1(baseInfo1),
      m_baseInfo2(baseInfo2)
{
    // Appended, so that the list (and the start of modules) follows the
    // order of registration.
    if (g_lastClass)
        g_lastClass->m_next = this;
    else
        g_firstClass = this;
    g_lastClass = this;
}

zuClassInfo::~zuClassInfo()
{
    // The list is singly linked, so the walk keeps the predecessor, which also becomes the new
    // tail if the last record goes.
    zuClassInfo* previous = nullptr;
    for (zuClassInfo* info = g_firstClass; info; previous = info, info = info->m_next)
    {
        if (info != this)
            continue;
        if (previous)
            previous->m_next = m_next;
        else
            g_firstClass = m_next;
        if (g_lastClass == this)
            g_lastClass = previous;
        break;
    }
    m_next = nullptr;
}

bool zuClassInfo::IsKindOf(const zuClassInfo* info) const
{
    if (!info)
        return false;
    if (info == this)
        return true;
    // Searches both bases recursively, so an indirect base matches too.
    return (m_baseInfo1 && m_baseInfo1->IsKindOf(info)) || (m_baseInfo2 && m_baseInfo2->IsKindOf(info));
}

const zuClassInfo* zuClassInfo::FindClass(const char* name)
{
    if (!name)
        return nullptr;
    // With duplicate names the record registered first wins.
    for (const zuClassInfo* info = g_firstClass; info; info = info->m_next)
        if (std::strcmp(info->m_className, name) == 0)
            return info;
    return nullptr;
}

const zuClassInfo* zuClassInfo::GetFirst()
{
    return g_firstClass;
}

zuObjectRefData::~zuObjectRefData() = default;

zuObject::zuObject(const zuObject& other)
{
    Ref(other);
}

zuObject& zuObject::operator=(const zuObject& other)
{
    if (this != &other)
        Ref(other);
    return *this;
}

zuObject::~zuObject()
{
    UnRef();
}

const zuClassInfo* zuObject::GetClassInfo() const
{
    return &zuObject::ms_classInfo;
}

bool zuObject::IsKindOf(const zuClassInfo* info) const
{
    const zuClassInfo* mine = GetClassInfo();
    return mine && mine->IsKindOf(info);
}

void zuObject::SetRefData(zuObjectRefData* data)
{
    if (data == m_refData)
        return;
    // Takes over the caller's reference: the count of data is not raised.
    UnRef();
    m_refData = data;
}

void zuObject::Ref(const zuObject& other)
{
    // Without this test, UnRef could free the very data that is about to be shared.
    if (m_refData == other.m_refData)
        return;
    UnRef();
    m_refData = other.m_refData;
    if (m_refData)
        ++m_refData->m_count;
}

void zuObject::UnRef()
{
    if (!m_refData)
        return;
    if (--m_refData->m_count == 0)
        delete m_refData;
    m_refData = nullptr;
}

void zuObject::UnShare()
{
    if (!m_refData)
    {
        m_refData = CreateRefData();
        return;
    }
    // A sole owner may change its data in place.
    if (m_refData->m_count == 1)
        return;
    // Cloned while this object still holds its reference. With two sharers, the old count drops to
    // 1 and the other object keeps the original.
    zuObjectRefData* copy = CloneRefData(m_refData);
    UnRef();
    m_refData = copy;
}

zuObjectRefData* zuObject::CreateRefData() const
{
    return nullptr;
}

zuObjectRefData* zuObject::CloneRefData(const zuObjectRefData*) const
{
    // With this default, UnShare on shared data leaves the object with none.
    return nullptr;
}
