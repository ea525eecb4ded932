/*
 * Holds the untyped core of chained hash tables: string hashing, prime bucket counts, and walks
 * over arrays of bucket heads. Nodes hang from a bucket by m_next, and a null head marks an empty
 * bucket, so AllocTable returns zeroed memory.
 */
#include <zu/base/hash.h>

#include <cstdint>
#include <cstdlib>

namespace
{

const unsigned long kPrimes[] = {
    7UL,         13UL,        29UL,         59UL,         127UL,        257UL,        521UL,        1049UL,
    2099UL,      4201UL,      8419UL,       16843UL,      33703UL,      67409UL,      134837UL,     269683UL,
    539389UL,    1078787UL,   2157587UL,    4315183UL,    8630387UL,    17260781UL,   34521589UL,   69043189UL,
    138086407UL, 276172823UL, 552345671UL,  1104691373UL, 2209382761UL, 4294967291UL,
};

bool IsPrime(unsigned long n)
{
    if (n < 2)
        return false;
    if (n % 2 == 0)
        return n == 2;
    // Comparing d with n / d avoids the overflow that d * d could meet near the top of the range.
    for (unsigned long d = 3; d <= n / d; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

}

unsigned long zuStringHash::operator()(const zuString& s) const
{
    // Fixed 32-bit arithmetic gives the same hash whatever the width of unsigned long, and the
    // unsigned cast does so whatever the sign of char. Embedded NULs count too.
    std::uint32_t h = 2166136261u;
    const char* p = s.data();
    for (size_t i = 0, n = s.Len(); i < n; ++i)
    {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 16777619u;
    }
    return h;
}

unsigned long _zuHashTableBase2::GetNextPrime(unsigned long n)
{
    // Strictly greater: 7 gives 13. Beyond the table the search goes by trial division, and
    // returns 0 once c wraps round.
    for (unsigned long p : kPrimes)
        if (p > n)
            return p;
    for (unsigned long c = n + 1; c > n; ++c)
        if (IsPrime(c))
            return c;
    return 0;
}

unsigned long _zuHashTableBase2::GetPreviousPrime(unsigned long n)
{
    // Never goes below the first entry: 14 gives 13, but 7 and smaller values give 7.
    unsigned long best = kPrimes[0];
    for (unsigned long p : kPrimes)
    {
        if (p >= n)
            break;
        best = p;
    }
    return best;
}

void** _zuHashTableBase2::AllocTable(size_t sz)
{
    // calloc may return null for zero elements, which would look like a failed allocation.
    return static_cast<void**>(std::calloc(sz ? sz : 1, sizeof(void*)));
}

void _zuHashTableBase2::FreeTable(void* table) { std::free(table); }

void _zuHashTableBase2::DeleteNodes(size_t buckets, _zuHashTable_NodeBase** table, NodeDtor dtor)
{
    if (!table)
        return;
    for (size_t i = 0; i < buckets; ++i)
    {
        _zuHashTable_NodeBase* node = table[i];
        while (node)
        {
            // Read before dtor, which may free the node.
            _zuHashTable_NodeBase* next = node->m_next;
            dtor(node);
            node = next;
        }
        table[i] = nullptr;
    }
}

_zuHashTable_NodeBase* _zuHashTableBase2::GetFirstNode(size_t buckets, _zuHashTable_NodeBase** table)
{
    if (!table)
        return nullptr;
    for (size_t i = 0; i < buckets; ++i)
        if (table[i])
            return table[i];
    return nullptr;
}

void _zuHashTableBase2::CopyHashTable(_zuHashTable_NodeBase** srcTable, size_t srcBuckets, _zuHashTableBase2* dst,
                                      _zuHashTable_NodeBase** dstTable, BucketFromNode func, ProcessNode proc)
{
    if (!srcTable || !dstTable)
        return;
    for (size_t i = 0; i < srcBuckets; ++i)
    {
        _zuHashTable_NodeBase* node = srcTable[i];
        while (node)
        {
            // proc may return the node itself, whose m_next is then overwritten, so the successor
            // is saved first.
            _zuHashTable_NodeBase* next = node->m_next;
            _zuHashTable_NodeBase* target = proc(node);
            if (target)
            {
                const size_t bucket = func(dst, target);
                target->m_next = dstTable[bucket];
                dstTable[bucket] = target;
            }
            node = next;
        }
    }
}

// Makes CopyHashTable relink the existing nodes. The source buckets still point at them, so they
// must not go through DeleteNodes afterwards.
_zuHashTable_NodeBase* _zuHashTableBase2::DummyProcessNode(_zuHashTable_NodeBase* node) { return node; }
