/*
 * Tests the hash table support functions directly, without a table class on top: prime sizes,
 * table allocation, node deletion and copying, and the string hash and comparison. The support
 * code handles nodes as linked _zuHashTable_NodeBase records and leaves what depends on their real
 * type to callbacks, which are supplied here for TestNode. Nodes and tables are freed separately,
 * so DeleteNodes has to come before FreeTable wherever a table still holds nodes.
 */
#include <zu/base/hash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

// Trial division up to the square root. Writing the limit as d <= n / d instead of d * d <= n
// avoids overflow for samples close to the top of a 32-bit range.
bool IsPrime(unsigned long n)
{
    if (n < 2)
        return false;
    for (unsigned long d = 2; d <= n / d; ++d)
        if (n % d == 0)
            return false;
    return true;
}

struct TestNode : _zuHashTable_NodeBase
{
    explicit TestNode(int v) : value(v) {}
    int value;
};

int g_deleted = 0;

void DeleteTestNode(_zuHashTable_NodeBase* node)
{
    ++g_deleted;
    delete static_cast<TestNode*>(node);
}

// BucketByValue takes its bucket count from here, as its arguments do not carry one. It has to be
// set before CopyHashTable runs: at 0 the modulo would divide by zero.
size_t g_targetBuckets = 0;

size_t BucketByValue(_zuHashTableBase2*, _zuHashTable_NodeBase* node)
{
    return static_cast<size_t>(static_cast<TestNode*>(node)->value) % g_targetBuckets;
}

_zuHashTable_NodeBase* CloneTestNode(_zuHashTable_NodeBase* node)
{
    return new TestNode(static_cast<TestNode*>(node)->value);
}

std::vector<int> Values(_zuHashTable_NodeBase* head)
{
    std::vector<int> v;
    for (; head; head = head->m_next)
        v.push_back(static_cast<TestNode*>(head)->value);
    return v;
}

}

// GetNextPrime gives a prime not below n, and above n when n is prime, over a wide range.
TEST(HashSupport, NextPrimeRule)
{
    const unsigned long samples[] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 97, 100, 101, 127, 128, 1000, 65535,
                                     1049, 1048576, 2209382761UL, 4294967290UL};
    for (unsigned long n : samples)
    {
        const unsigned long p = _zuHashTableBase2::GetNextPrime(n);
        EXPECT_TRUE(IsPrime(p)) << n;
        EXPECT_GE(p, n) << n;
        if (IsPrime(n))
        {
            EXPECT_GT(p, n) << n;
        }
    }
    for (unsigned long n = 0; n < 3000; ++n)
    {
        const unsigned long p = _zuHashTableBase2::GetNextPrime(n);
        // For a composite n the result cannot equal n because it is prime, so the stricter "above
        // n" holds for each value here.
        ASSERT_TRUE(IsPrime(p) && p > n) << n;
    }
}

// Growth by GetNextPrime(current count) roughly doubles the count.
TEST(HashSupport, NextPrimeGrowsGeometrically)
{
    unsigned long p = _zuHashTableBase2::GetNextPrime(0);
    EXPECT_EQ(p, 7u);
    for (int i = 0; i < 25; ++i)
    {
        const unsigned long q = _zuHashTableBase2::GetNextPrime(p);
        // From 7 the next count must be at least 12; growth by a constant step would soon fall
        // below this bound.
        EXPECT_GE(q, 2 * p - 2) << p;
        p = q;
    }
}

// GetPreviousPrime gives a listed prime below n, and the smallest one for small n.
TEST(HashSupport, PreviousPrime)
{
    EXPECT_EQ(_zuHashTableBase2::GetPreviousPrime(0), 7u);
    EXPECT_EQ(_zuHashTableBase2::GetPreviousPrime(7), 7u);
    // 97 is prime too, but it is not in the list. The result is below n even when n itself is
    // listed, hence 59 for 127.
    EXPECT_EQ(_zuHashTableBase2::GetPreviousPrime(100), 59u);
    EXPECT_EQ(_zuHashTableBase2::GetPreviousPrime(127), 59u);
    EXPECT_EQ(_zuHashTableBase2::GetPreviousPrime(128), 127u);
}

// Tables come zeroed; GetFirstNode finds the lowest non-empty bucket; DeleteNodes frees all and nulls heads.
TEST(HashSupport, TableHelpers)
{
    const size_t n = 13;
    auto table = reinterpret_cast<_zuHashTable_NodeBase**>(_zuHashTableBase2::AllocTable(n));
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(table[i], nullptr);
    EXPECT_EQ(_zuHashTableBase2::GetFirstNode(n, table), nullptr);
    table[9] = new TestNode(1);
    table[9]->m_next = new TestNode(2);
    table[4] = new TestNode(3);
    // Bucket 4 comes before bucket 9, although it was filled later.
    EXPECT_EQ(static_cast<TestNode*>(_zuHashTableBase2::GetFirstNode(n, table))->value, 3);
    g_deleted = 0;
    _zuHashTableBase2::DeleteNodes(n, table, DeleteTestNode);
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(_zuHashTableBase2::GetFirstNode(n, table), nullptr);
    _zuHashTableBase2::FreeTable(table);
}

// CopyHashTable moves nodes with DummyProcessNode and copies them with a cloning function, each into its bucket.
TEST(HashSupport, CopyHashTableMovesAndCopies)
{
    const size_t srcN = 3, dstN = 7;
    auto src = reinterpret_cast<_zuHashTable_NodeBase**>(_zuHashTableBase2::AllocTable(srcN));
    auto dst = reinterpret_cast<_zuHashTable_NodeBase**>(_zuHashTableBase2::AllocTable(dstN));
    auto dup = reinterpret_cast<_zuHashTable_NodeBase**>(_zuHashTableBase2::AllocTable(dstN));
    ASSERT_TRUE(src && dst && dup);
    std::vector<TestNode*> nodes;
    for (int v = 0; v < 20; ++v)
    {
        TestNode* node = new TestNode(v);
        nodes.push_back(node);
        node->m_next = src[v % srcN];
        src[v % srcN] = node;
    }
    g_targetBuckets = dstN;
    // Cloning has to come first: moving relinks the nodes through m_next into dst, after which the
    // chains of src can no longer be walked. The count of 7 below, for the values 0, 3 and so on
    // up to 18, shows that cloning left src intact.
    _zuHashTableBase2::CopyHashTable(src, srcN, nullptr, dup, BucketByValue, CloneTestNode);
    EXPECT_EQ(Values(src[0]).size(), 7u);
    _zuHashTableBase2::CopyHashTable(src, srcN, nullptr, dst, BucketByValue, _zuHashTableBase2::DummyProcessNode);

    size_t moved = 0, copied = 0;
    for (size_t b = 0; b < dstN; ++b)
    {
        for (int v : Values(dst[b]))
        {
            EXPECT_EQ(static_cast<size_t>(v) % dstN, b);
            ++moved;
        }
        for (_zuHashTable_NodeBase* p = dup[b]; p; p = p->m_next)
        {
            EXPECT_EQ(static_cast<size_t>(static_cast<TestNode*>(p)->value) % dstN, b);
            EXPECT_EQ(std::count(nodes.begin(), nodes.end(), p), 0);
            ++copied;
        }
    }
    EXPECT_EQ(moved, 20u);
    EXPECT_EQ(copied, 20u);
    // The original nodes now hang in dst and are freed there, so src gives up just its table.
    _zuHashTableBase2::DeleteNodes(dstN, dst, DeleteTestNode);
    _zuHashTableBase2::DeleteNodes(dstN, dup, DeleteTestNode);
    _zuHashTableBase2::FreeTable(src);
    _zuHashTableBase2::FreeTable(dst);
    _zuHashTableBase2::FreeTable(dup);
}

// zuStringHash is FNV-1a over all bytes (NULs included); zuStringEqual is exact.
TEST(HashSupport, StringHashAndEqual)
{
    const zuStringHash h;
    EXPECT_EQ(h(zuString("")), 2166136261ul);
    EXPECT_EQ(h(zuString("a")), 0xe40c292cul);
    EXPECT_EQ(h(zuString("foobar")), 0xbf9cf968ul);
    // The explicit length keeps the NUL in the string. A hash that stopped there would see the
    // same "a" in both.
    EXPECT_NE(h(zuString("a\0b", 3)), h(zuString("a\0c", 3)));
    const zuStringEqual eq;
    EXPECT_TRUE(eq(zuString("Host"), zuString("Host")));
    EXPECT_FALSE(eq(zuString("Host"), zuString("host")));
    EXPECT_FALSE(eq(zuString("a\0b", 3), zuString("a")));
}
