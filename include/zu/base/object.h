#ifndef ZU_BASE_OBJECT_H
#define ZU_BASE_OBJECT_H

#include <zu/base/defs.h>

class zuObject;
class zuClassInfo;

// Factory of a creatable class: returns a new object owned by the caller.
typedef zuObject* (*zuObjectConstructorFn)();

// The run-time record of one class: its name, up to two base records, the
// object size and, for classes that can be created by name, a factory.
// Records are static objects; each links itself into one process-wide list
// when constructed (at load time) and unlinks itself when destroyed. The
// list is built during static initialisation, so walk it only after that.
class ZU_BASE_API zuClassInfo
{
public:
    zuClassInfo(const char* className, const zuClassInfo* baseInfo1, const zuClassInfo* baseInfo2, int size,
                zuObjectConstructorFn ctor);
    ~zuClassInfo();
    zuClassInfo(const zuClassInfo&) = delete;
    zuClassInfo& operator=(const zuClassInfo&) = delete;

    // A new object of the class, owned by the caller; null when the class is
    // not creatable.
    zuObject* CreateObject() const { return m_objectConstructor ? m_objectConstructor() : nullptr; }

    const char* GetClassName() const { return m_className; }
    const zuClassInfo* GetBaseClass1() const { return m_baseInfo1; }
    const zuClassInfo* GetBaseClass2() const { return m_baseInfo2; }
    const char* GetBaseClassName1() const { return m_baseInfo1 ? m_baseInfo1->GetClassName() : nullptr; }
    const char* GetBaseClassName2() const { return m_baseInfo2 ? m_baseInfo2->GetClassName() : nullptr; }
    int GetSize() const { return m_objectSize; }
    // Whether CreateObject can make objects of the class.
    bool IsDynamic() const { return m_objectConstructor != nullptr; }

    // Whether this class is info or derives from it through either base;
    // false for null.
    bool IsKindOf(const zuClassInfo* info) const;

    // The record registered under name (exact, case-sensitive), or null.
    static const zuClassInfo* FindClass(const char* name);
    // Walks the registered records in the order of registration.
    static const zuClassInfo* GetFirst();
    const zuClassInfo* GetNext() const { return m_next; }

private:
    const char* m_className;
    int m_objectSize;
    zuObjectConstructorFn m_objectConstructor;
    const zuClassInfo* m_baseInfo1;
    const zuClassInfo* m_baseInfo2;
    zuClassInfo* m_next = nullptr;
};

// Shared data of reference-counted objects. Derived classes add the fields;
// the count starts at 1 for the object that creates it.
class ZU_BASE_API zuObjectRefData
{
public:
    zuObjectRefData() = default;
    virtual ~zuObjectRefData();
    zuObjectRefData(const zuObjectRefData&) = delete;
    zuObjectRefData& operator=(const zuObjectRefData&) = delete;

    int GetRefCount() const { return m_count; }

private:
    friend class zuObject;
    int m_count = 1;
};

// Root of the classes with run-time records. Copies share the reference
// data of the original.
class ZU_BASE_API zuObject
{
public:
    zuObject() = default;
    zuObject(const zuObject& other);
    zuObject& operator=(const zuObject& other);

    virtual const zuClassInfo* GetClassInfo() const;
    virtual ~zuObject();

    // Whether the object's class is info or derives from it; false for null.
    bool IsKindOf(const zuClassInfo* info) const;

    // Reference data: Ref shares other's data, UnRef drops this object's
    // share, UnShare gives this object a private copy (via CloneRefData).
    zuObjectRefData* GetRefData() const { return m_refData; }
    // Takes over data (its count is not raised); drops the previous share.
    void SetRefData(zuObjectRefData* data);
    void Ref(const zuObject& other);
    void UnRef();
    void UnShare();

    static zuClassInfo ms_classInfo;

protected:
    // The data made for a new object (default: none) and a copy of data for
    // UnShare (default: none). Both are owned by the caller.
    virtual zuObjectRefData* CreateRefData() const;
    virtual zuObjectRefData* CloneRefData(const zuObjectRefData* data) const;

    zuObjectRefData* m_refData = nullptr;
};

// In a class declaration: the class record and its accessor. Leaves the
// access at public.
#define ZU_DECLARE_ABSTRACT_CLASS(name)                     \
public:                                                     \
    static zuClassInfo ms_classInfo;                        \
    const zuClassInfo* GetClassInfo() const override;

// As ZU_DECLARE_ABSTRACT_CLASS, plus the factory zuCreateObject that
// ZU_IMPLEMENT_DYNAMIC_CLASS defines.
#define ZU_DECLARE_DYNAMIC_CLASS(name)                      \
    ZU_DECLARE_ABSTRACT_CLASS(name)                         \
    static zuObject* zuCreateObject();

#define ZU_DECLARE_CLASS(name) ZU_DECLARE_DYNAMIC_CLASS(name)

#define ZU_IMPLEMENT_CLASS_COMMON_(name, base1, base2, factory)                          \
    zuClassInfo name::ms_classInfo(#name, base1, base2, static_cast<int>(sizeof(name)), factory); \
    const zuClassInfo* name::GetClassInfo() const { return &name::ms_classInfo; }

// In a source file: the record of a class that cannot be created by name.
#define ZU_IMPLEMENT_ABSTRACT_CLASS(name, base) \
    ZU_IMPLEMENT_CLASS_COMMON_(name, &base::ms_classInfo, nullptr, nullptr)
#define ZU_IMPLEMENT_ABSTRACT_CLASS2(name, base1, base2) \
    ZU_IMPLEMENT_CLASS_COMMON_(name, &base1::ms_classInfo, &base2::ms_classInfo, nullptr)
#define ZU_IMPLEMENT_CLASS(name, base) ZU_IMPLEMENT_ABSTRACT_CLASS(name, base)
#define ZU_IMPLEMENT_CLASS2(name, base1, base2) ZU_IMPLEMENT_ABSTRACT_CLASS2(name, base1, base2)

// In a source file: the record of a class created by name with `new name`
// (the class needs ZU_DECLARE_DYNAMIC_CLASS and a default constructor).
#define ZU_IMPLEMENT_DYNAMIC_CLASS(name, base)                       \
    zuObject* name::zuCreateObject() { return new name; }            \
    ZU_IMPLEMENT_CLASS_COMMON_(name, &base::ms_classInfo, nullptr, name::zuCreateObject)
#define ZU_IMPLEMENT_DYNAMIC_CLASS2(name, base1, base2)              \
    zuObject* name::zuCreateObject() { return new name; }            \
    ZU_IMPLEMENT_CLASS_COMMON_(name, &base1::ms_classInfo, &base2::ms_classInfo, name::zuCreateObject)

#define CLASSINFO(name) (&name::ms_classInfo)

template <class T>
T* zuDynamicCastHelper_(zuObject* obj)
{
    return obj && obj->IsKindOf(CLASSINFO(T)) ? static_cast<T*>(obj) : nullptr;
}

template <class T>
const T* zuDynamicCastHelper_(const zuObject* obj)
{
    return obj && obj->IsKindOf(CLASSINFO(T)) ? static_cast<const T*>(obj) : nullptr;
}

// obj as a className pointer when its class record is kind of className's,
// else null (also for a null obj). Needs className to derive from zuObject
// without virtual inheritance.
#define zuDynamicCast(obj, className) (zuDynamicCastHelper_<className>(obj))

#endif
