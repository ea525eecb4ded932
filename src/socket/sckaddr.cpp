/*
 * Socket addresses wrap a GAddress record that each object owns: constructors create or duplicate
 * it, Clear and SetAddress swap it for a new one, and the destructor frees it. The IPv4 setters
 * and getters pass straight through to the GAddress_INET calls on that record, the setters turning
 * error codes into bool. Beside the record sits m_origHostname, a host name that assignment and
 * Clone carry along.
 */
#include <zu/sckaddr.h>
#include <zu/socket.h>

#include <zu/base/log.h>

#include "core/gaddress.h"

ZU_IMPLEMENT_ABSTRACT_CLASS(zuSockAddress, zuObject)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuIPaddress, zuSockAddress)
ZU_IMPLEMENT_DYNAMIC_CLASS(zuIPV4address, zuIPaddress)

zuSockAddress::zuSockAddress()
{
    Init();
    m_address = GAddress_Create();
}

zuSockAddress::zuSockAddress(const zuSockAddress& other) : zuObject()
{
    Init();
    m_address = GAddress_Duplicate(other.m_address);
}

zuSockAddress::~zuSockAddress()
{
    if (m_address)
        GAddress_Free(m_address);
}

void zuSockAddress::Init()
{
    // Testing first keeps each new address from raising the initialisation count, which nothing
    // here lowers again. While the layer is not yet up, the first address must be made on the main
    // thread, as Initialize asserts.
    if (!zuSocketBase::IsInitialized())
        zuSocketBase::Initialize();
}

void zuSockAddress::Clear()
{
    if (m_address)
        GAddress_Free(m_address);
    m_address = GAddress_Create();
}

void zuSockAddress::SetAddress(GAddress* address)
{
    // Assigning an object to itself arrives here with its own record, which would otherwise be
    // freed below before being duplicated.
    if (address == m_address)
        return;
    if (m_address)
        GAddress_Free(m_address);
    m_address = address ? GAddress_Duplicate(address) : GAddress_Create();
}

zuSockAddress& zuSockAddress::operator=(const zuSockAddress& other)
{
    SetAddress(other.GetAddress());
    return *this;
}

zuIPV4address::zuIPV4address() {}

zuIPV4address::zuIPV4address(const zuIPV4address& other) : zuIPaddress(other) {}

zuIPV4address::~zuIPV4address() {}

zuIPV4address& zuIPV4address::operator=(const zuIPV4address& other)
{
    zuIPaddress::operator=(other);
    m_origHostname = other.m_origHostname;
    return *this;
}

zuSockAddress* zuIPV4address::Clone() const
{
    zuIPV4address* copy = new zuIPV4address(*this);
    // The copy constructor passes on only the record, so the name is copied separately.
    copy->m_origHostname = m_origHostname;
    return copy;
}

bool zuIPV4address::Hostname(const zuString& name)
{
    if (name.IsEmpty()) {
        zuLogWarning("%s", _("Trying to solve a NULL hostname: giving up"));
        return false;
    }
    m_origHostname = name;
    return GAddress_INET_SetHost(m_address, name.mb_str()) == GSOCK_ERR_NONE;
}

bool zuIPV4address::Hostname(unsigned long addr)
{
    bool ok = GAddress_INET_SetHostNumber(m_address, addr) == GSOCK_ERR_NONE;
    if (ok)
        m_origHostname = Hostname();
    else
        m_origHostname.Empty();
    return ok;
}

zuString zuIPV4address::Hostname()
{
    char name[1024];
    // The lookup's result is not checked, so a call that writes nothing must still leave an empty
    // string.
    name[0] = '\0';
    GAddress_INET_GetHostName(m_address, name, sizeof(name));
    return zuString::FromAscii(name);
}

bool zuIPV4address::Service(const zuString& name)
{
    return GAddress_INET_SetService(m_address, name.mb_str(), "tcp") == GSOCK_ERR_NONE;
}

bool zuIPV4address::Service(unsigned short port)
{
    return GAddress_INET_SetPortNumber(m_address, port) == GSOCK_ERR_NONE;
}

unsigned short zuIPV4address::Service() const
{
    return GAddress_INET_GetPortNumber(m_address);
}

bool zuIPV4address::LocalHost()
{
    return GAddress_INET_SetHost(m_address, "localhost") == GSOCK_ERR_NONE;
}

bool zuIPV4address::IsLocalHost() const
{
    zuIPV4address* self = const_cast<zuIPV4address*>(this);
    return self->Hostname() == "localhost" || self->IPAddress() == "127.0.0.1";
}

bool zuIPV4address::AnyAddress()
{
    return GAddress_INET_SetAnyHost(m_address) == GSOCK_ERR_NONE;
}

zuString zuIPV4address::IPAddress()
{
    unsigned long n = GAddress_INET_GetHostNumber(m_address);
    // The first octet sits in the highest byte: 0x7f000001 gives 127.0.0.1.
    return zuString::Format("%lu.%lu.%lu.%lu", (n >> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
}

bool zuIPV4address::operator==(const zuIPV4address& other) const
{
    // Host numbers and ports, straight from the records: comparing
    // reverse-lookup names would call every unnamed host equal and block on
    // the resolver.
    GAddress* mine = m_address;
    GAddress* theirs = other.m_address;
    return GAddress_INET_GetHostNumber(mine) == GAddress_INET_GetHostNumber(theirs) &&
           GAddress_INET_GetPortNumber(mine) == GAddress_INET_GetPortNumber(theirs);
}
