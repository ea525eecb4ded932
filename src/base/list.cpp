/*
 * A doubly linked list in which ownership runs forward: m_first owns the first node and each
 * m_next owns the following one, while m_previous and m_last are plain pointers. The stored
 * objects are deleted on removal only if m_destroy is set.
 */
#include <zu/base/list.h>

#include <zu/base/object.h>

zuListNode::~zuListNode()
{
    // Unlink the tail one node at a time: recursive unique_ptr destruction
    // would use stack proportional to the length of the list.
    std::unique_ptr<zuListNode> next = std::move(m_next);
    while (next)
        next = std::move(next->m_next);
}

zuList::~zuList()
{
    Clear();
}

zuListNode* zuList::Append(zuObject* data)
{
    std::unique_ptr<zuListNode> node(new zuListNode(data));
    // Kept because node is empty once it has moved into its owner.
    zuListNode* raw = node.get();
    if (m_last)
    {
        node->m_previous = m_last;
        m_last->m_next = std::move(node);
    }
    else
        m_first = std::move(node);
    m_last = raw;
    ++m_count;
    return raw;
}

zuListNode* zuList::Insert(zuObject* data)
{
    std::unique_ptr<zuListNode> node(new zuListNode(data));
    zuListNode* raw = node.get();
    if (m_first)
    {
        m_first->m_previous = raw;
        node->m_next = std::move(m_first);
    }
    else
        m_last = raw;
    m_first = std::move(node);
    ++m_count;
    return raw;
}

zuListNode* zuList::Item(size_t i) const
{
    zuListNode* node = m_first.get();
    // Item(2) takes two steps; an index past the end gives null.
    while (node && i--)
        node = node->GetNext();
    return node;
}

zuListNode* zuList::Find(const zuObject* data) const
{
    for (zuListNode* node = m_first.get(); node; node = node->GetNext())
        if (node->m_data == data)
            return node;
    return nullptr;
}

bool zuList::Erase(zuListNode* node)
{
    if (!node)
        return false;
    // Refuses a node of another list, at the cost of a walk up to it. Clear removes the first node
    // each time, so its walks end at once.
    zuListNode* check = m_first.get();
    while (check && check != node)
        check = check->GetNext();
    if (!check)
        return false;

    std::unique_ptr<zuListNode>& owner = node->m_previous ? node->m_previous->m_next : m_first;
    // The node leaves its owner first, then its tail takes the vacant place. Its own m_next is now
    // null, so resetting doomed frees one node only.
    std::unique_ptr<zuListNode> doomed = std::move(owner);
    owner = std::move(doomed->m_next);
    if (owner)
        owner->m_previous = doomed->m_previous;
    else
        m_last = doomed->m_previous;
    --m_count;
    zuObject* data = doomed->m_data;
    doomed.reset();
    // The list is consistent again before this delete, so the object's destructor may use it.
    if (m_destroy)
        delete data;
    return true;
}

bool zuList::DeleteObject(zuObject* data)
{
    return Erase(Find(data));
}

void zuList::Clear()
{
    while (m_first)
        Erase(m_first.get());
}
