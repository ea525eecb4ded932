#ifndef ZU_SCKADDR_H
#define ZU_SCKADDR_H

// Socket addresses. Each address object owns one core address record;
// sockets take addresses by reference and copy the record. Creating any
// address starts the socket layer (zuSocketBase::Initialize) when it is not
// running, so the first address or socket is made on the main thread.

#include <zu/base/object.h>
#include <zu/base/string.h>

struct _GAddress;
// The core's address record; opaque outside the library.
typedef struct _GAddress GAddress;

class ZU_NET_API zuSockAddress : public zuObject {
    ZU_DECLARE_ABSTRACT_CLASS(zuSockAddress)
public:
    zuSockAddress();
    zuSockAddress(const zuSockAddress& other);
    ~zuSockAddress() override;

    // Frees the record and starts again with an empty one.
    virtual void Clear();
    virtual int Type() = 0;
    // A new address owned by the caller.
    virtual zuSockAddress* Clone() const = 0;

    // The owned record itself; the caller does not free it.
    GAddress* GetAddress() const { return m_address; }
    // Replaces the record by a copy of the given one (the caller keeps it).
    void SetAddress(GAddress* address);
    zuSockAddress& operator=(const zuSockAddress& other);

protected:
    GAddress* m_address;

private:
    void Init();
};

class ZU_NET_API zuIPaddress : public zuSockAddress {
    ZU_DECLARE_ABSTRACT_CLASS(zuIPaddress)
public:
    zuIPaddress() {}
    zuIPaddress(const zuIPaddress& other) : zuSockAddress(other) {}
    zuIPaddress& operator=(const zuIPaddress& other)
    {
        zuSockAddress::operator=(other);
        return *this;
    }

    virtual zuString Hostname() = 0;
    virtual bool Hostname(const zuString& name) = 0;
    virtual unsigned short Service() const = 0;
    virtual bool Service(unsigned short port) = 0;
    virtual bool Service(const zuString& name) = 0;
    virtual bool LocalHost() = 0;
    virtual bool IsLocalHost() const = 0;
    virtual bool AnyAddress() = 0;
    virtual zuString IPAddress() = 0;
};

// An IPv4 address: host numbers are 32-bit values in host byte order (the
// first dotted component most significant), ports 16-bit in host order.
class ZU_NET_API zuIPV4address : public zuIPaddress {
    ZU_DECLARE_DYNAMIC_CLASS(zuIPV4address)
public:
    zuIPV4address();
    // Copies the record; the original host text is not copied.
    zuIPV4address(const zuIPV4address& other);
    ~zuIPV4address() override;

    // Copies the record and the original host text.
    zuIPV4address& operator=(const zuIPV4address& other);
    // Equal when host numbers and ports are equal; no name lookups.
    bool operator==(const zuIPV4address& other) const;
    bool operator!=(const zuIPV4address& other) const { return !(*this == other); }

    // 1 identifies IPv4 addresses.
    int Type() override { return 1; }
    zuSockAddress* Clone() const override;

    // Dotted text is used directly; anything else is resolved as a host name
    // (blocking). The text is remembered (OrigHostname) even when resolution
    // fails; an empty text logs a warning and returns false.
    bool Hostname(const zuString& name) override;
    // Sets the host number; OrigHostname becomes its reverse-lookup name.
    bool Hostname(unsigned long addr);
    // The reverse-lookup name of the host, empty when there is none (blocking).
    zuString Hostname() override;
    // A service name for "tcp", or a decimal port number.
    bool Service(const zuString& name) override;
    bool Service(unsigned short port) override;
    // The port, 0 when the record is not IPv4.
    unsigned short Service() const override;
    bool LocalHost() override;
    // True for the name "localhost" or the address 127.0.0.1.
    bool IsLocalHost() const override;
    bool AnyAddress() override;
    // Dotted text of the host, most significant byte first.
    zuString IPAddress() override;
    // The host text last given to Hostname, or the name found for a number.
    zuString OrigHostname() const { return m_origHostname; }

private:
    zuString m_origHostname;
};

#endif
