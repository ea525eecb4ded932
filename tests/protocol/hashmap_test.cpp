#include <zu/hashmap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

typedef zuStringToStringHashMap_zuImplementation_Pair Pair;

// Exposes the table's fields for checks of the layout rules.
class ProbeMap : public zuStringToStringHashMap
{
public:
    explicit ProbeMap(size_type hint = 100) : zuStringToStringHashMap(hint) {}
    ProbeMap(const zuStringToStringHashMap& other) : zuStringToStringHashMap(other) {}

    size_type Buckets() const { return m_bucketCount; }
    size_t BucketOfKey(const zuString& key) const { return m_hash(key) % m_bucketCount; }
    // Keys in each bucket's chain, head first.
    std::vector<std::vector<std::string>> Chains() const
    {
        std::vector<std::vector<std::string>> chains(m_bucketCount);
        for (size_type b = 0; b < m_bucketCount; ++b)
            for (Node* n = m_buckets[b]; n; n = n->next())
                chains[b].push_back(n->m_value.first.ToStdString());
        return chains;
    }
};

unsigned long NextPrime(unsigned long n) { return _zuHashTableBase2::GetNextPrime(n); }

zuString Key(int i) { return zuString::Format("key-%d", i); }

}

// insert adds a new key (true) and replaces the value of an existing one (false); the iterator designates the entry.
TEST(StringHashMap, InsertAndReplace)
{
    zuStringToStringHashMap map;
    auto r1 = map.insert(Pair("Host", "a"));
    EXPECT_TRUE(r1.second);
    EXPECT_EQ(r1.first->first, "Host");
    EXPECT_EQ(r1.first->second, "a");
    auto r2 = map.insert(Pair("Host", "b"));
    EXPECT_FALSE(r2.second);
    EXPECT_TRUE(r2.first == r1.first);
    EXPECT_EQ(r2.first->second, "b");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map["Host"], "b");
}

// operator[] of a missing key adds an empty value and raises size by one; of an existing key it adds nothing.
TEST(StringHashMap, SubscriptAddsEmpty)
{
    zuStringToStringHashMap map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map["x"], "");
    EXPECT_EQ(map.size(), 1u);
    map["x"] = "1";
    EXPECT_EQ(map["x"], "1");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("x"), 1u);
    EXPECT_EQ(map.count("y"), 0u);
    EXPECT_EQ(map.size(), 1u);
}

// Keys that differ only in letter case are separate entries.
TEST(StringHashMap, CaseSensitiveKeys)
{
    zuStringToStringHashMap map;
    map["Content-Type"] = "a";
    map["content-type"] = "b";
    map["CONTENT-TYPE"] = "c";
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map["Content-Type"], "a");
    EXPECT_EQ(map.find("content-type")->second, "b");
    EXPECT_TRUE(map.find("Content-type") == map.end());
}

// find gives the entry or end(), through both the const and the non-const form.
TEST(StringHashMap, Find)
{
    zuStringToStringHashMap map;
    map["a"] = "1";
    const zuStringToStringHashMap& cmap = map;
    zuStringToStringHashMap::const_iterator ci = cmap.find("a");
    ASSERT_TRUE(ci != cmap.end());
    EXPECT_EQ(ci->second, "1");
    EXPECT_TRUE(cmap.find("b") == cmap.end());
    zuStringToStringHashMap::iterator it = map.find("a");
    it->second = "2";
    EXPECT_EQ(map["a"], "2");
    zuStringToStringHashMap::const_iterator converted = it;
    EXPECT_TRUE(converted == ci);
}

// erase of a missing key returns 0 and changes nothing; erasing everything leaves the bucket count.
TEST(StringHashMap, EraseKeepsBuckets)
{
    ProbeMap map;
    const auto buckets = map.Buckets();
    EXPECT_EQ(buckets, NextPrime(100));
    for (int i = 0; i < 50; ++i)
        map[Key(i)] = "v";
    EXPECT_EQ(map.erase("missing"), 0u);
    EXPECT_EQ(map.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(map.erase(Key(i)), 1u) << i;
    EXPECT_EQ(map.erase(Key(0)), 0u);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.Buckets(), buckets);
    EXPECT_TRUE(map.begin() == map.end());
}

// erase by iterator removes that entry only; erase(end()) does nothing.
TEST(StringHashMap, EraseByIterator)
{
    zuStringToStringHashMap map;
    map["a"] = "1";
    map["b"] = "2";
    map["c"] = "3";
    map.erase(map.find("b"));
    const zuStringToStringHashMap& cmap = map;
    map.erase(cmap.find("c"));
    map.erase(map.end());
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("a"), 1u);
}

// The map keeps GetNextPrime(100) buckets until the 0.85 load; the entry reaching it grows the table before returning, references stay valid.
TEST(StringHashMap, GrowthAtLoadThreshold)
{
    ProbeMap map(100);
    const unsigned initial = map.Buckets();
    ASSERT_EQ(initial, NextPrime(100));
    const unsigned threshold = static_cast<unsigned>(0.85 * initial + 0.999999);
    ASSERT_GE(static_cast<double>(threshold) / initial, 0.85);
    ASSERT_LT(static_cast<double>(threshold - 1) / initial, 0.85);

    std::vector<zuString*> refs;
    std::vector<const Pair*> entries;
    for (unsigned i = 0; i + 1 < threshold; ++i)
    {
        zuString& v = map[Key(static_cast<int>(i))];
        v = Key(static_cast<int>(i)) + "=v";
        refs.push_back(&v);
        entries.push_back(&*map.find(Key(static_cast<int>(i))));
    }
    EXPECT_EQ(map.Buckets(), initial);
    zuString& last = map[Key(static_cast<int>(threshold - 1))];
    EXPECT_EQ(map.Buckets(), NextPrime(initial));
    last = "last";
    refs.push_back(&last);

    EXPECT_EQ(map.size(), threshold);
    for (unsigned i = 0; i < threshold; ++i)
    {
        auto it = map.find(Key(static_cast<int>(i)));
        ASSERT_TRUE(it != map.end()) << i;
        EXPECT_EQ(&it->second, refs[i]) << i;
        if (i + 1 < threshold)
        {
            EXPECT_EQ(&*it, entries[i]);
            EXPECT_EQ(*refs[i], Key(static_cast<int>(i)) + "=v");
        }
    }
    const auto chains = map.Chains();
    for (size_t b = 0; b < chains.size(); ++b)
        for (const std::string& k : chains[b])
            EXPECT_EQ(map.BucketOfKey(zuString(k)), b) << k;
}

// insert also applies the growth rule.
TEST(StringHashMap, InsertGrows)
{
    ProbeMap map(5);
    const unsigned initial = map.Buckets();
    EXPECT_EQ(initial, 7u);
    for (int i = 0; i < 6; ++i)
        map.insert(Pair(Key(i), "x"));
    EXPECT_EQ(map.Buckets(), NextPrime(7));
    EXPECT_EQ(map.size(), 6u);
}

// Iteration visits every entry once, bucket by bucket in ascending order, newest first within a bucket.
TEST(StringHashMap, IterationOrder)
{
    ProbeMap map(1000);
    for (int i = 0; i < 300; ++i)
        map[Key(i)] = zuString::Format("%d", i);
    ASSERT_EQ(map.Buckets(), NextPrime(1000));

    std::vector<std::string> expected;
    std::vector<std::map<std::string, int>> insertionOrder(map.Buckets());
    for (int i = 0; i < 300; ++i)
        insertionOrder[map.BucketOfKey(Key(i))][Key(i).ToStdString()] = i;
    const auto chains = map.Chains();
    for (size_t b = 0; b < chains.size(); ++b)
    {
        for (size_t j = 0; j + 1 < chains[b].size(); ++j)
            EXPECT_GT(insertionOrder[b][chains[b][j]], insertionOrder[b][chains[b][j + 1]]);
        for (const std::string& k : chains[b])
            expected.push_back(k);
    }

    std::vector<std::string> seen;
    size_t lastBucket = 0;
    for (zuStringToStringHashMap::iterator it = map.begin(); it != map.end(); ++it)
    {
        const size_t b = map.BucketOfKey(it->first);
        EXPECT_GE(b, lastBucket);
        lastBucket = b;
        seen.push_back(it->first.ToStdString());
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300u);

    const zuStringToStringHashMap& cmap = map;
    size_t n = 0;
    for (auto it = cmap.begin(); it != cmap.end(); it++)
        ++n;
    EXPECT_EQ(n, 300u);
}

// An empty map iterates nothing; postfix ++ returns the old position.
TEST(StringHashMap, EmptyIterationAndPostfix)
{
    zuStringToStringHashMap map;
    EXPECT_TRUE(map.begin() == map.end());
    map["only"] = "1";
    auto it = map.begin();
    auto old = it++;
    EXPECT_EQ(old->first, "only");
    EXPECT_TRUE(it == map.end());
}

// A copy has GetNextPrime(source size) buckets and equal contents; assignment empties first.
TEST(StringHashMap, CopyAndAssign)
{
    ProbeMap source(200);
    for (int i = 0; i < 40; ++i)
        source[Key(i)] = zuString::Format("v%d", i);
    ProbeMap copy(source);
    EXPECT_EQ(copy.Buckets(), NextPrime(40));
    EXPECT_EQ(copy.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(copy.find(Key(i))->second, zuString::Format("v%d", i));
    copy["k"] = "changed";
    EXPECT_EQ(source.count("k"), 0u);

    ProbeMap target(10);
    target["old"] = "x";
    target = source;
    EXPECT_EQ(target.Buckets(), NextPrime(40));
    EXPECT_EQ(target.size(), 40u);
    EXPECT_EQ(target.count("old"), 0u);
    ProbeMap& alias = target;
    target = alias;
    EXPECT_EQ(target.size(), 40u);

    zuStringToStringHashMap empty;
    ProbeMap emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Buckets(), NextPrime(0));
    EXPECT_TRUE(emptyCopy.begin() == emptyCopy.end());
}

// clear deletes every entry and keeps the bucket count; max_size is all bits of 32.
TEST(StringHashMap, ClearAndLimits)
{
    ProbeMap map;
    for (int i = 0; i < 200; ++i)
        map[Key(i)] = "x";
    const auto buckets = map.Buckets();
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.Buckets(), buckets);
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_EQ(map.max_size(), 4294967295u);
    map["again"] = "y";
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.hash_funct()(zuString("a")), ProbeMap(7).hash_funct()(zuString("a"))) << "one key for the process";
    EXPECT_TRUE(map.key_eq()(zuString("a"), zuString("a")));
}

// Names that all fall into one bucket under the fixed zuStringHash spread over the table's buckets, whose hash is keyed.
TEST(StringHashMap, CollidingNamesSpread)
{
    ProbeMap map(100);
    const unsigned long buckets = map.Buckets();
    const zuStringHash unkeyed;
    std::vector<zuString> names;
    for (int i = 0; names.size() < 100 && i < 1000000; ++i) {
        zuString name = zuString::Format("X-%d", i);
        if (unkeyed(name) % buckets == 0)
            names.push_back(name);
    }
    ASSERT_EQ(names.size(), 100u);
    for (const zuString& name : names)
        map[name] = "v";
    ASSERT_EQ(map.Buckets(), buckets);
    size_t longest = 0;
    for (const auto& chain : map.Chains())
        longest = std::max(longest, chain.size());
    EXPECT_LT(longest, 20u);
    EXPECT_EQ(map.size(), 100u);
}
