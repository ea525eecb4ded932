#ifndef ZU_BASE_ARRSTR_H
#define ZU_BASE_ARRSTR_H

#include <zu/base/defs.h>
#include <zu/base/string.h>

#include <vector>

// An array of strings. Indexes out of range are reported through zuOnAssert;
// element access then gives a scratch empty string.
class ZU_BASE_API zuArrayString
{
public:
    zuArrayString() = default;

    // Appends count copies of s; returns the index of the first.
    size_t Add(const zuString& s, size_t count = 1);
    // Inserts count copies of s before index pos (pos == count appends).
    void Insert(const zuString& s, size_t pos, size_t count = 1);
    // Removes count elements from index pos.
    void RemoveAt(size_t pos, size_t count = 1);
    // Removes the first element equal to s, if any.
    void Remove(const zuString& s);

    size_t Count() const { return m_items.size(); }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    void Clear() { m_items.clear(); }
    void Empty() { m_items.clear(); }

    zuString& Item(size_t i);
    const zuString& Item(size_t i) const;
    zuString& operator[](size_t i) { return Item(i); }
    const zuString& operator[](size_t i) const { return Item(i); }
    zuString& Last();
    const zuString& Last() const;

    // The index of the first element equal to s, or zuNOT_FOUND.
    int Index(const zuString& s, bool caseSensitive = true) const;
    // Sorts by byte-wise comparison.
    void Sort();

    std::vector<zuString>::iterator begin() { return m_items.begin(); }
    std::vector<zuString>::iterator end() { return m_items.end(); }
    std::vector<zuString>::const_iterator begin() const { return m_items.begin(); }
    std::vector<zuString>::const_iterator end() const { return m_items.end(); }

    bool operator==(const zuArrayString& other) const { return m_items == other.m_items; }
    bool operator!=(const zuArrayString& other) const { return !(*this == other); }

private:
    std::vector<zuString> m_items;
};

#endif
