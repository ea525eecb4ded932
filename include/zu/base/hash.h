#ifndef ZU_BASE_HASH_H
#define ZU_BASE_HASH_H

#include <zu/base/defs.h>
#include <zu/base/string.h>

#include <cstddef>

// Hash of all the bytes of a string (FNV-1a). Equal strings hash equally;
// the value depends on the bytes only, not on the host.
struct ZU_BASE_API zuStringHash
{
    unsigned long operator()(const zuString& s) const;
};

// Exact byte-wise equality.
struct ZU_BASE_API zuStringEqual
{
    bool operator()(const zuString& a, const zuString& b) const { return a == b; }
};

// The link part of a node of a chained hash table; the concrete table puts
// its value after it.
struct ZU_BASE_API _zuHashTable_NodeBase
{
    _zuHashTable_NodeBase() : m_next(nullptr) {}

    _zuHashTable_NodeBase* m_next;
};

// Helpers shared by the separately chained hash tables: prime bucket
// counts, bucket arrays, and walking, moving or copying the nodes. A bucket
// array is a block of bucket heads, each null or the first node of a chain
// linked by m_next.
class ZU_BASE_API _zuHashTableBase2
{
public:
    // Deletes one node.
    typedef void (*NodeDtor)(_zuHashTable_NodeBase*);
    // The bucket, under table's current bucket count, that node belongs in.
    typedef size_t (*BucketFromNode)(_zuHashTableBase2* table, _zuHashTable_NodeBase* node);
    // Gives the node to link into the destination of a copy: the node itself
    // (DummyProcessNode, to move it) or a new copy of it.
    typedef _zuHashTable_NodeBase* (*ProcessNode)(_zuHashTable_NodeBase* node);

    // A prime not below n, and above n when n is itself prime. The primes
    // come from a sequence that roughly doubles (7, 13, 29, 59, 127, 257,
    // ... 4294967291), so growing a table with GetNextPrime(bucket count)
    // about doubles it. Above the last listed prime it is the smallest prime
    // above n, or 0 when unsigned long has none.
    static unsigned long GetNextPrime(unsigned long n);
    // The largest listed prime below n; the smallest listed prime (7) when
    // n is not above it.
    static unsigned long GetPreviousPrime(unsigned long n);

    // A zero-filled array of sz bucket heads (null on failure); release it
    // with FreeTable.
    static void** AllocTable(size_t sz);
    static void FreeTable(void* table);

    // Deletes every node of the buckets heads with dtor and nulls the heads.
    static void DeleteNodes(size_t buckets, _zuHashTable_NodeBase** table, NodeDtor dtor);
    // The first node of the lowest-numbered non-empty bucket, or null.
    static _zuHashTable_NodeBase* GetFirstNode(size_t buckets, _zuHashTable_NodeBase** table);

    // For each node of srcTable (srcBuckets heads), links proc(node) as the
    // new head of bucket func(dst, result) of dstTable. The source chains
    // are walked before a node is relinked, so proc may return the node
    // itself (the source array is then left stale and must only be freed).
    // dstTable must have the bucket count that func computes for.
    static void CopyHashTable(_zuHashTable_NodeBase** srcTable, size_t srcBuckets, _zuHashTableBase2* dst,
                              _zuHashTable_NodeBase** dstTable, BucketFromNode func, ProcessNode proc);
    // Returns node unchanged.
    static _zuHashTable_NodeBase* DummyProcessNode(_zuHashTable_NodeBase* node);
};

#endif
