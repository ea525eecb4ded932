/*
 * Gives IPC connections a reusable scratch buffer, and default callbacks that answer false or
 * null. The buffer is either heap memory that the connection grows and frees, or a caller's block
 * of fixed size that it never frees.
 */
#include <zu/base/ipcbase.h>

#include <stdlib.h>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuConnectionBase, zuObject)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuClientBase, zuObject)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuServerBase, zuObject)

zuConnectionBase::zuConnectionBase() : m_buffer(nullptr), m_bufferSize(0), m_ownsBuffer(true), m_connected(true) {}

// A null buffer counts as size 0, so GetBufferAtLeast then returns null for any request.
zuConnectionBase::zuConnectionBase(void* buffer, size_t size)
    : m_buffer(static_cast<char*>(buffer)), m_bufferSize(buffer ? size : 0), m_ownsBuffer(false), m_connected(true)
{
}

zuConnectionBase::~zuConnectionBase()
{
    if (m_ownsBuffer)
        free(m_buffer);
}

void* zuConnectionBase::GetBufferAtLeast(size_t bytes)
{
    // Otherwise a first request for 0 bytes would return the null m_buffer, which reads as
    // failure.
    if (bytes == 0)
        bytes = 1;
    if (bytes <= m_bufferSize)
        return m_buffer;
    if (!m_ownsBuffer)
        return nullptr;
    // Grow at least by half, so that slowly rising sizes do not reallocate
    // every time. The old contents need not survive, so no realloc copy.
    size_t grown = m_bufferSize + m_bufferSize / 2;
    // With 100 bytes held, a request for 120 allocates 150, and one for 200 allocates 200.
    size_t size = bytes > grown ? bytes : grown;
    char* block = static_cast<char*>(malloc(size));
    if (!block) {
        // When the larger block is refused, the exact size may still fit. The old buffer stays
        // valid if both fail.
        block = static_cast<char*>(malloc(bytes));
        if (!block)
            return nullptr;
        size = bytes;
    }
    // Pointers from earlier calls become invalid here.
    free(m_buffer);
    m_buffer = block;
    m_bufferSize = size;
    return m_buffer;
}

bool zuConnectionBase::OnExecute(const zuString&, const void*, int, zuIPCFormat)
{
    return false;
}

const void* zuConnectionBase::OnRequest(const zuString&, const zuString&, int*, zuIPCFormat)
{
    return nullptr;
}

bool zuConnectionBase::OnPoke(const zuString&, const zuString&, const void*, int, zuIPCFormat)
{
    return false;
}

bool zuConnectionBase::OnStartAdvise(const zuString&, const zuString&)
{
    return false;
}

bool zuConnectionBase::OnStopAdvise(const zuString&, const zuString&)
{
    return false;
}

bool zuConnectionBase::OnAdvise(const zuString&, const zuString&, const void*, int, zuIPCFormat)
{
    return false;
}

zuClientBase::zuClientBase() {}

zuClientBase::~zuClientBase() {}

zuServerBase::zuServerBase() {}

zuServerBase::~zuServerBase() {}
