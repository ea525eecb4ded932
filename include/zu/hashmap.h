#ifndef ZU_HASHMAP_H
#define ZU_HASHMAP_H

#include <zu/base/defs.h>
#include <zu/base/hash.h>
#include <zu/base/string.h>

#include <cstddef>

// A map from zuString keys to zuString values, chained over a prime number
// of buckets. Keys compare exactly (letter case matters). The bucket array
// grows to the next prime of the sequence of _zuHashTableBase2 when an
// insertion brings the load to 0.85 entries per bucket and never shrinks.
// Growing relinks the nodes without copying them, so references and
// iterators to entries stay valid; erasing an entry invalidates only what
// refers to that entry. Iteration goes bucket by bucket in ascending order
// and, within a bucket, from the newest entry to the oldest (a growth
// relinks the chains). Running out of memory for the bucket array ends the
// process, as a failed allocation of a string would.

// The map's string hash: SipHash-1-3 under a 128-bit key drawn once per
// process, so that names sent by a peer cannot be chosen to share a bucket
// (the base library's zuStringHash is fixed and unkeyed). Iteration order
// therefore differs from one process to the next.
class ZU_NET_API zuStringToStringHashMap_zuImplementation_Hash
{
public:
    zuStringToStringHashMap_zuImplementation_Hash() {}
    // Taken for the constructors' zuStringHash argument; the map hashes
    // with its own key whatever it is given.
    zuStringToStringHashMap_zuImplementation_Hash(const zuStringHash&) {}
    unsigned long operator()(const zuString& key) const;
};

// One entry: the key (first) and its value (second).
class ZU_NET_API zuStringToStringHashMap_zuImplementation_Pair
{
public:
    typedef zuString t1;
    typedef zuString t2;
    typedef zuString first_type;
    typedef zuString second_type;

    zuStringToStringHashMap_zuImplementation_Pair(const zuString& f, const zuString& s) : first(f), second(s) {}

    zuString first;
    zuString second;
};

// The key of an entry.
class ZU_NET_API zuStringToStringHashMap_zuImplementation_KeyEx
{
public:
    const zuString& operator()(const zuStringToStringHashMap_zuImplementation_Pair& pair) const
    {
        return pair.first;
    }
};

// The table and the operations that do not depend on the mapped type.
class ZU_NET_API zuStringToStringHashMap_zuImplementation_HashTable : protected _zuHashTableBase2
{
public:
    typedef zuString key_type;
    typedef zuStringToStringHashMap_zuImplementation_Pair value_type;
    typedef zuStringToStringHashMap_zuImplementation_Hash hasher;
    typedef zuStringEqual key_equal;
    typedef zuStringToStringHashMap_zuImplementation_KeyEx key_extractor;
    typedef unsigned int size_type;
    typedef std::ptrdiff_t difference_type;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;
    typedef value_type& reference;
    typedef const value_type& const_reference;

    typedef zuStringToStringHashMap_zuImplementation_HashTable Self;

    // A chain node: the link, then its own copy of the entry.
    struct Node : public _zuHashTable_NodeBase
    {
        explicit Node(const value_type& value) : m_value(value) {}
        Node* next() const { return static_cast<Node*>(m_next); }

        value_type m_value;
    };

    // A position: the current node (null at the end) and the table.
    class ZU_NET_API Iterator
    {
    public:
        Iterator() : m_node(nullptr), m_table(nullptr) {}
        Iterator(Node* node, const Self* table) : m_node(node), m_table(const_cast<Self*>(table)) {}

        // Positions are equal when they designate the same node.
        bool operator==(const Iterator& it) const { return m_node == it.m_node; }
        bool operator!=(const Iterator& it) const { return m_node != it.m_node; }

    protected:
        // The first node of the next non-empty bucket after the current
        // node's bucket, or null.
        Node* GetNextNode();
        // Steps to the next node in iteration order.
        void PlusPlus();

        Node* m_node;
        Self* m_table;
    };

    class ZU_NET_API iterator : public Iterator
    {
    public:
        iterator() = default;
        iterator(Node* node, Self* table) : Iterator(node, table) {}

        iterator& operator++()
        {
            PlusPlus();
            return *this;
        }
        iterator operator++(int)
        {
            iterator it = *this;
            PlusPlus();
            return it;
        }
        reference operator*() const { return m_node->m_value; }
        pointer operator->() const { return &m_node->m_value; }
    };

    class ZU_NET_API const_iterator : public Iterator
    {
    public:
        const_iterator() = default;
        const_iterator(const iterator& it) : Iterator(it) {}
        const_iterator(Node* node, const Self* table) : Iterator(node, table) {}

        const_iterator& operator++()
        {
            PlusPlus();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator it = *this;
            PlusPlus();
            return it;
        }
        const_reference operator*() const { return m_node->m_value; }
        const_pointer operator->() const { return &m_node->m_value; }
    };

    // GetNextPrime(sz) empty buckets.
    explicit zuStringToStringHashMap_zuImplementation_HashTable(size_type sz = 10,
                                                                const hasher& hfun = hasher(),
                                                                const key_equal& keq = key_equal(),
                                                                const key_extractor& kex = key_extractor());
    // Copies the entries into GetNextPrime(other.size()) buckets.
    zuStringToStringHashMap_zuImplementation_HashTable(const Self& other);
    // Empties this table, then copies as the copy constructor does.
    const Self& operator=(const Self& other);
    ~zuStringToStringHashMap_zuImplementation_HashTable();

    hasher hash_funct() const { return m_hash; }
    key_equal key_eq() const { return m_keyEqual; }

    // Deletes every entry; the bucket count stays.
    void clear();

    size_type size() const { return m_itemCount; }
    size_type max_size() const { return static_cast<size_type>(-1); }
    bool empty() const { return size() == 0; }

    iterator begin();
    const_iterator begin() const;
    iterator end() { return iterator(nullptr, this); }
    const_iterator end() const { return const_iterator(nullptr, this); }

protected:
    // The node holding key, or null.
    Node* GetNode(const key_type& key) const;
    // The link (a bucket head or a node's m_next) that points at the node
    // holding key, or null when there is none.
    Node** GetNodePtr(const key_type& key) const;
    // The node for value's key; when there is none, a new one holding value
    // (created = true), after which the table may grow.
    Node* GetOrCreateNode(const value_type& value, bool& created);
    // Links a new node holding value at the head of bucket, counts it and
    // applies the growth rule.
    Node* CreateNode(const value_type& value, size_t bucket);
    Node* CreateNode(const value_type& value);
    // Unlinks and deletes the entry for key; 1 when there was one, else 0.
    size_type erase(const key_type& key);
    // Moves every node into a new array of GetNextPrime(hint) buckets. When
    // that count is not representable or the array cannot be had, the
    // table keeps its buckets.
    void ResizeTable(size_t hint);
    // Copies other's entries into GetNextPrime(other.size()) buckets.
    void HashCopy(const Self& other);

    static size_t GetBucketForNode(_zuHashTableBase2* table, _zuHashTable_NodeBase* node);
    static _zuHashTable_NodeBase* CopyNode(_zuHashTable_NodeBase* node);
    static void DeleteNode(_zuHashTable_NodeBase* node);

    Node** m_buckets;
    size_type m_bucketCount;
    size_type m_itemCount;
    hasher m_hash;
    key_equal m_keyEqual;
    key_extractor m_keyOf;

private:
    size_t BucketOf(const key_type& key) const;
    void EnsureBuckets();
};

class ZU_NET_API zuStringToStringHashMap : public zuStringToStringHashMap_zuImplementation_HashTable
{
public:
    typedef zuString mapped_type;

    // What insert did: the entry, and whether it was added.
    class ZU_NET_API Insert_Result
    {
    public:
        Insert_Result(const iterator& f, bool s) : first(f), second(s) {}

        iterator first;
        bool second;
    };

    // GetNextPrime(hint) empty buckets.
    explicit zuStringToStringHashMap(size_type hint = 100, zuStringHash hf = zuStringHash(),
                                     zuStringEqual eq = zuStringEqual());

    // The value for key; an entry with an empty value is added first when
    // there is none.
    mapped_type& operator[](const key_type& key);

    const_iterator find(const key_type& key) const;
    iterator find(const key_type& key);

    // Adds the pair, or replaces the value of the existing entry for its key
    // (second is then false). first designates the entry either way.
    Insert_Result insert(const value_type& v);

    // 1 when an entry for key was erased, else 0. Never resizes.
    size_type erase(const key_type& k);
    // Erases the entry that it designates (nothing for end()); it is invalid
    // afterwards.
    void erase(const iterator& it);
    void erase(const const_iterator& it);

    // 1 when there is an entry for key, else 0.
    size_type count(const key_type& key) const;
};

#endif
