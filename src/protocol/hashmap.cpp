/*
 * Implements a string-to-string map as a hash table of singly linked chains, hashed with SipHash
 * under a key drawn once per process. Lookup, insertion and erasure find a bucket through BucketOf
 * and walk its chain, while growing and copying go through CopyHashTable with GetBucketForNode as
 * the callback that places each node. The bucket array and m_bucketCount must change together,
 * because the position of a node depends on the count. zuStringToStringHashMap adds the map
 * interface on top, including overwriting on insert.
 */
#include <zu/hashmap.h>

#include <chrono>
#include <cstdint>
#include <random>

#include <climits>
#include <cstdlib>

typedef zuStringToStringHashMap_zuImplementation_HashTable HashTable;

namespace {

struct SipKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

SipKey DrawKey()
{
    SipKey key{0, 0};
    try {
        std::random_device device;
        // Two 32-bit draws fill one half of the key, the first in the upper bits: draws of 1 and 2
        // give 0x0000000100000002.
        key.k0 = ((std::uint64_t)device() << 32) ^ device();
        key.k1 = ((std::uint64_t)device() << 32) ^ device();
    } catch (...) {
        // No entropy source: the clock and an address still differ between
        // runs, which is weaker but keeps the table working.
    }
    const std::uint64_t clock = (std::uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
    // Mixed in even when the device worked: XOR keeps the bits already drawn, and after an
    // exception it still leaves a key that varies.
    key.k0 ^= clock;
    key.k1 ^= (std::uint64_t)reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15ull;
    return key;
}

const SipKey& ProcessKey()
{
    // Initialised once, on first use, and thread-safe under C++11. The key must not change
    // afterwards, or stored nodes would no longer be in the bucket their hash names.
    static const SipKey key = DrawKey();
    return key;
}

// b must lie between 1 and 63, since a shift by 64 is undefined; the rounds here use 13 to 32.
inline std::uint64_t Rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

inline void SipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
}

// SipHash-1-3 (one compression round, three finalisation rounds).
std::uint64_t SipHash13(const SipKey& key, const unsigned char* in, size_t length)
{
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key.k0;
    std::uint64_t v1 = 0x646f72616e646f6dull ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key.k0;
    std::uint64_t v3 = 0x7465646279746573ull ^ key.k1;
    const size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Builds the word with in[i] as its lowest byte, so the result does not depend on the byte
        // order of the machine.
        for (int b = 7; b >= 0; --b)
            m = (m << 8) | in[i + (size_t)b];
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last word carries the length modulo 256 in its top byte and the leftover bytes below it.
    // For 13 bytes, whole is 8, five bytes fill bits 0 to 39 and the top byte is 13. This word is
    // mixed in even when nothing is left over.
    std::uint64_t last = (std::uint64_t)(length & 0xff) << 56;
    for (size_t i = whole; i < length; ++i)
        last |= (std::uint64_t)in[i] << (8 * (i - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r)
        SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace

unsigned long zuStringToStringHashMap_zuImplementation_Hash::operator()(const zuString& key) const
{
    // The length is passed explicitly, so characters after an embedded NUL count too. Where
    // unsigned long has 32 bits, the low half of the hash is kept.
    return (unsigned long)SipHash13(ProcessKey(), reinterpret_cast<const unsigned char*>(key.data()), key.Len());
}

HashTable::Node* HashTable::Iterator::GetNextNode()
{
    // The bucket is recomputed from the key in the node, so a key must not be changed while it is
    // in the table.
    const size_t bucket = GetBucketForNode(m_table, m_node);
    for (size_t i = bucket + 1; i < m_table->m_bucketCount; ++i)
        if (m_table->m_buckets[i])
            return m_table->m_buckets[i];
    return nullptr;
}

void HashTable::Iterator::PlusPlus()
{
    if (!m_node)
        return;
    // The rest of the chain comes first and later buckets only after it; past the last node m_node
    // becomes null, where further steps do nothing.
    Node* next = m_node->next();
    m_node = next ? next : GetNextNode();
}

HashTable::zuStringToStringHashMap_zuImplementation_HashTable(size_type sz, const hasher& hfun,
                                                               const key_equal& keq, const key_extractor& kex)
    : m_buckets(nullptr), m_bucketCount(0), m_itemCount(0), m_hash(hfun), m_keyEqual(keq), m_keyOf(kex)
{
    // The table starts with no buckets and a count of 0, so this first resize has no old nodes to
    // move.
    ResizeTable(sz);
    EnsureBuckets();
}

HashTable::zuStringToStringHashMap_zuImplementation_HashTable(const Self& other)
    : m_buckets(nullptr), m_bucketCount(0), m_itemCount(other.m_itemCount), m_hash(other.m_hash),
      m_keyEqual(other.m_keyEqual), m_keyOf(other.m_keyOf)
{
    HashCopy(other);
}

const HashTable& HashTable::operator=(const Self& other)
{
    // Without this test, assigning a map to itself would delete its nodes before they could be
    // copied.
    if (&other != this)
    {
        clear();
        m_hash = other.m_hash;
        m_keyEqual = other.m_keyEqual;
        m_keyOf = other.m_keyOf;
        m_itemCount = other.m_itemCount;
        HashCopy(other);
    }
    return *this;
}

HashTable::~zuStringToStringHashMap_zuImplementation_HashTable()
{
    clear();
    FreeTable(m_buckets);
}

void HashTable::clear()
{
    DeleteNodes(m_bucketCount, reinterpret_cast<_zuHashTable_NodeBase**>(m_buckets), DeleteNode);
    m_itemCount = 0;
}

HashTable::iterator HashTable::begin()
{
    return iterator(static_cast<Node*>(GetFirstNode(m_bucketCount, reinterpret_cast<_zuHashTable_NodeBase**>(m_buckets))),
                    this);
}

HashTable::const_iterator HashTable::begin() const
{
    return const_iterator(
        static_cast<Node*>(GetFirstNode(m_bucketCount, reinterpret_cast<_zuHashTable_NodeBase**>(m_buckets))), this);
}

// Needs a bucket count above zero, or the modulo divides by zero. The constructors ensure that
// through EnsureBuckets, and the two plain lookups test for it themselves.
size_t HashTable::BucketOf(const key_type& key) const { return m_hash(key) % m_bucketCount; }

void HashTable::EnsureBuckets()
{
    // Only a failed allocation of a few hundred bytes leaves the table
    // without buckets; there is no way to keep the map usable after that.
    if (!m_buckets)
        std::abort();
}

HashTable::Node* HashTable::GetNode(const key_type& key) const
{
    if (m_bucketCount == 0)
        return nullptr;
    for (Node* node = m_buckets[BucketOf(key)]; node; node = node->next())
        if (m_keyEqual(m_keyOf(node->m_value), key))
            return node;
    return nullptr;
}

HashTable::Node** HashTable::GetNodePtr(const key_type& key) const
{
    if (m_bucketCount == 0)
        return nullptr;
    // Returns the address of the pointer that leads to the node, either the bucket head or the
    // previous node's m_next, so erase can unlink both cases with one assignment.
    Node** link = &m_buckets[BucketOf(key)];
    while (*link)
    {
        if (m_keyEqual(m_keyOf((*link)->m_value), key))
            return link;
        link = reinterpret_cast<Node**>(&(*link)->m_next);
    }
    return nullptr;
}

HashTable::Node* HashTable::GetOrCreateNode(const value_type& value, bool& created)
{
    const key_type& key = m_keyOf(value);
    const size_t bucket = BucketOf(key);
    for (Node* node = m_buckets[bucket]; node; node = node->next())
    {
        if (m_keyEqual(m_keyOf(node->m_value), key))
        {
            created = false;
            return node;
        }
    }
    created = true;
    return CreateNode(value, bucket);
}

HashTable::Node* HashTable::CreateNode(const value_type& value, size_t bucket)
{
    Node* node = new Node(value);
    node->m_next = m_buckets[bucket];
    m_buckets[bucket] = node;
    ++m_itemCount;
    // Grows at a load of 0.85: with 53 buckets, 45 items give 0.849 and stay, while the 46th gives
    // 0.868. Growth relies on GetNextPrime returning more than the current count. If the resize
    // fails, the old table stays in use with longer chains. The node is returned afterwards, so
    // resizing must relink nodes, not replace them.
    if (static_cast<double>(m_itemCount) / static_cast<double>(m_bucketCount) >= 0.85)
        ResizeTable(m_bucketCount);
    return node;
}

HashTable::Node* HashTable::CreateNode(const value_type& value) { return CreateNode(value, BucketOf(m_keyOf(value))); }

HashTable::size_type HashTable::erase(const key_type& key)
{
    Node** link = GetNodePtr(key);
    if (!link)
        return 0;
    // The link is redirected before the deletion, because next() still reads the node.
    Node* node = *link;
    *link = node->next();
    DeleteNode(node);
    --m_itemCount;
    return 1;
}

void HashTable::ResizeTable(size_t hint)
{
    const unsigned long count = GetNextPrime(static_cast<unsigned long>(hint));
    // Returning here or after a failed allocation leaves the old buckets and nodes untouched.
    if (count == 0 || count > UINT_MAX)
        return;
    Node** newTable = reinterpret_cast<Node**>(AllocTable(count));
    if (!newTable)
        return;
    Node** oldTable = m_buckets;
    const size_type oldCount = m_bucketCount;
    // Both members are set before the nodes move, because GetBucketForNode reads m_bucketCount
    // through BucketOf; with the old count, nodes would land where later lookups do not search.
    m_buckets = newTable;
    m_bucketCount = static_cast<size_type>(count);
    CopyHashTable(reinterpret_cast<_zuHashTable_NodeBase**>(oldTable), oldCount, this,
                  reinterpret_cast<_zuHashTable_NodeBase**>(m_buckets), GetBucketForNode, DummyProcessNode);
    FreeTable(oldTable);
}

void HashTable::HashCopy(const Self& other)
{
    // Sized by the number of items in the source, not by its bucket count. The nodes are then
    // cloned by CopyNode, so the two tables share none.
    ResizeTable(other.size());
    EnsureBuckets();
    CopyHashTable(reinterpret_cast<_zuHashTable_NodeBase**>(other.m_buckets), other.m_bucketCount, this,
                  reinterpret_cast<_zuHashTable_NodeBase**>(m_buckets), GetBucketForNode, CopyNode);
}

size_t HashTable::GetBucketForNode(_zuHashTableBase2* table, _zuHashTable_NodeBase* node)
{
    Self* self = static_cast<Self*>(table);
    return self->BucketOf(self->m_keyOf(static_cast<Node*>(node)->m_value));
}

_zuHashTable_NodeBase* HashTable::CopyNode(_zuHashTable_NodeBase* node)
{
    return new Node(static_cast<Node*>(node)->m_value);
}

void HashTable::DeleteNode(_zuHashTable_NodeBase* node) { delete static_cast<Node*>(node); }

zuStringToStringHashMap::zuStringToStringHashMap(size_type hint, zuStringHash hf, zuStringEqual eq)
    : zuStringToStringHashMap_zuImplementation_HashTable(hint, hf, eq)
{
}

zuStringToStringHashMap::mapped_type& zuStringToStringHashMap::operator[](const key_type& key)
{
    bool created;
    // A missing key is added with an empty value, so reading through this operator can grow the
    // map; use find to look without inserting.
    return GetOrCreateNode(value_type(key, mapped_type()), created)->m_value.second;
}

zuStringToStringHashMap::const_iterator zuStringToStringHashMap::find(const key_type& key) const
{
    return const_iterator(GetNode(key), this);
}

zuStringToStringHashMap::iterator zuStringToStringHashMap::find(const key_type& key)
{
    // A missing key gives an iterator without a node, the same state that stepping past the last
    // node leaves.
    return iterator(GetNode(key), this);
}

zuStringToStringHashMap::Insert_Result zuStringToStringHashMap::insert(const value_type& v)
{
    bool created;
    Node* node = GetOrCreateNode(v, created);
    // An existing key gets the new value, unlike in the standard maps, and the result still
    // reports false because no node was added.
    if (!created)
        node->m_value.second = v.second;
    return Insert_Result(iterator(node, this), created);
}

zuStringToStringHashMap::size_type zuStringToStringHashMap::erase(const key_type& k)
{
    return zuStringToStringHashMap_zuImplementation_HashTable::erase(k);
}

void zuStringToStringHashMap::erase(const iterator& it)
{
    if (it == end())
        return;
    // The key lives in the node that is about to go.
    const key_type key = it->first;
    erase(key);
}

void zuStringToStringHashMap::erase(const const_iterator& it)
{
    if (it == end())
        return;
    const key_type key = it->first;
    erase(key);
}

zuStringToStringHashMap::size_type zuStringToStringHashMap::count(const key_type& key) const
{
    return GetNode(key) ? 1 : 0;
}
