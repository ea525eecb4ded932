#ifndef ZU_BASE_LIST_H
#define ZU_BASE_LIST_H

#include <zu/base/defs.h>

#include <cstddef>
#include <memory>

class zuObject;
class zuList;

// One element of a zuList. Nodes are made and destroyed by their list only.
class ZU_BASE_API zuListNode
{
public:
    ~zuListNode();

    zuObject* GetData() const { return m_data; }
    void SetData(zuObject* data) { m_data = data; }
    zuListNode* GetNext() const { return m_next.get(); }
    zuListNode* GetPrevious() const { return m_previous; }

private:
    friend class zuList;
    explicit zuListNode(zuObject* data) : m_data(data) {}

    zuObject* m_data;
    zuListNode* m_previous = nullptr;
    std::unique_ptr<zuListNode> m_next;
};

// A doubly linked list of object pointers. The list owns its nodes; it owns
// the objects only after DeleteContents(true), and then Erase, DeleteObject,
// Clear and the destructor delete them too. Not copyable.
class ZU_BASE_API zuList
{
public:
    zuList() = default;
    ~zuList();
    zuList(const zuList&) = delete;
    zuList& operator=(const zuList&) = delete;

    // Adds data at the end / at the front; returns the new node.
    zuListNode* Append(zuObject* data);
    zuListNode* Insert(zuObject* data);

    zuListNode* GetFirst() const { return m_first.get(); }
    zuListNode* GetLast() const { return m_last; }
    // The node at index i, or null past the end.
    zuListNode* Item(size_t i) const;
    // The first node holding data, or null.
    zuListNode* Find(const zuObject* data) const;

    // Removes and deletes node (and its object when the list owns them).
    // Returns false, changing nothing, when node is not in this list.
    bool Erase(zuListNode* node);
    // Erase of the first node holding data; false when there is none.
    bool DeleteObject(zuObject* data);

    size_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    // Removes every node (deleting the objects when the list owns them).
    void Clear();

    void DeleteContents(bool destroy) { m_destroy = destroy; }
    bool GetDeleteContents() const { return m_destroy; }

private:
    std::unique_ptr<zuListNode> m_first;
    zuListNode* m_last = nullptr;
    size_t m_count = 0;
    bool m_destroy = false;
};

#endif
