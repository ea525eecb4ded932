/*
 * Implements a list of strings over the standard container m_items, in insertion order until Sort
 * reorders it. Positions are checked before the container is touched, so a bad one is reported and
 * changes nothing. Adding, removing or sorting can invalidate references from Item and Last and
 * indexes from Add and Index.
 */
#include <zu/base/arrstr.h>

#include <zu/base/log.h>

#include <algorithm>

namespace
{

// Handed out for an index out of range, after the report; cleared each time
// so that a write through it from one bad call does not leak into the next.
zuString& Scratch()
{
    static zuString scratch;
    scratch.Clear();
    return scratch;
}

}

size_t zuArrayString::Add(const zuString& s, size_t count)
{
    // The old size is the index of the first new copy: with 3 items and a count of 2, the copies
    // land at 3 and 4 and 3 is returned.
    const size_t first = m_items.size();
    m_items.insert(m_items.end(), count, s);
    return first;
}

void zuArrayString::Insert(const zuString& s, size_t pos, size_t count)
{
    // A position equal to the size is valid and appends.
    zuCHECK_RET(pos <= m_items.size(), "zuArrayString::Insert: bad index");
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(pos), count, s);
}

void zuArrayString::RemoveAt(size_t pos, size_t count)
{
    // Comparing with the remainder avoids pos + count, which could wrap around for a huge count.
    zuCHECK_RET(pos < m_items.size() && count <= m_items.size() - pos, "zuArrayString::RemoveAt: bad index");
    auto first = m_items.begin() + static_cast<std::ptrdiff_t>(pos);
    m_items.erase(first, first + static_cast<std::ptrdiff_t>(count));
}

void zuArrayString::Remove(const zuString& s)
{
    // Takes out the first match only; later duplicates stay, and no match is silently accepted.
    auto it = std::find(m_items.begin(), m_items.end(), s);
    if (it != m_items.end())
        m_items.erase(it);
}

zuString& zuArrayString::Item(size_t i)
{
    zuCHECK_MSG(i < m_items.size(), Scratch(), "zuArrayString::Item: bad index");
    return m_items[i];
}

const zuString& zuArrayString::Item(size_t i) const
{
    zuCHECK_MSG(i < m_items.size(), zuEmptyString, "zuArrayString::Item: bad index");
    return m_items[i];
}

zuString& zuArrayString::Last()
{
    zuCHECK_MSG(!m_items.empty(), Scratch(), "zuArrayString::Last: empty array");
    return m_items.back();
}

const zuString& zuArrayString::Last() const
{
    zuCHECK_MSG(!m_items.empty(), zuEmptyString, "zuArrayString::Last: empty array");
    return m_items.back();
}

int zuArrayString::Index(const zuString& s, bool caseSensitive) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].IsSameAs(s, caseSensitive))
            return static_cast<int>(i);
    return zuNOT_FOUND;
}

void zuArrayString::Sort()
{
    std::sort(m_items.begin(), m_items.end());
}
