/*
 * Finds out who runs the process and on which machine. The user name comes from the password
 * database and, failing that, from the environment. The full host name starts from the short one
 * and returns it unchanged whenever the resolver has nothing to add.
 */
#include <zu/base/utils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

zuString FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return zuString(value);
}

struct AddrInfoGuard
{
    addrinfo* info = nullptr;
    ~AddrInfoGuard()
    {
        if (info)
            freeaddrinfo(info);
    }
};

}

zuString zuGetUserId()
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest, so 1024 is the start then; with ERANGE
    // the next rounds try 4096, 16384 and so on.
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;
    // getpwuid_r reports a too small buffer with ERANGE; grow a few times.
    for (int attempt = 0; attempt < 8; ++attempt, size *= 4)
    {
        std::vector<char> buf(size);
        struct passwd pw;
        struct passwd* result = nullptr;
        const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == 0 && result && result->pw_name && *result->pw_name)
            return zuString(result->pw_name);
        if (rc != ERANGE)
            break;
    }
    zuString name = FromEnvironment("USER");
    if (name.IsEmpty())
        name = FromEnvironment("LOGNAME");
    return name;
}

zuString zuGetHostName()
{
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0)
        return zuString();
    // POSIX leaves open whether a truncated name is terminated, so the last byte is forced to
    // zero.
    buf[sizeof buf - 1] = '\0';
    return zuString(buf);
}

zuString zuGetFullHostName()
{
    const zuString shortName = zuGetHostName();
    if (shortName.IsEmpty())
        return shortName;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    // Frees the resolver's list on each return below, after the returned string has been built
    // from it.
    AddrInfoGuard guard;
    if (getaddrinfo(shortName.c_str(), nullptr, &hints, &guard.info) != 0 || !guard.info)
        return shortName;
    const char* canon = guard.info->ai_canonname;
    return (canon && *canon) ? zuString(canon) : shortName;
}
