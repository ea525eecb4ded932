/*
 * Pairs each exit status with the phrase that explains it to users, and hands out the pairs as one
 * array with its length.
 */
#include "status.h"

namespace zuget {

const ExitStatusInfo* ExitStatusTable(int* count)
{
    // Static storage keeps the returned pointer valid until the program ends; callers must not
    // free it. The rows are written by hand in ascending order of code, and nothing ties them to
    // the enum, so a new ExitStatus value needs its own row here.
    static const ExitStatusInfo kTable[] = {
        {kExitOk, "success"},
        {kExitInternal, "the network library could not start"},
        {kExitUsage, "bad or missing options or arguments"},
        {kExitBadURL, "bad URL syntax (no scheme, or no server for a scheme that needs one)"},
        {kExitNoProtocol, "no protocol for the URL's scheme"},
        {kExitNoHost, "host not found (the server's or the proxy's name does not resolve)"},
        {kExitConnect, "connection failed (refused, unreachable or timed out)"},
        {kExitRefused, "the server refused the request or has no such resource (e.g. HTTP 404)"},
        {kExitProtocol, "the server's answer broke the protocol, or ended or timed out before the body"},
        {kExitCutShort, "transfer cut short (fewer bytes than announced, or a read error)"},
        {kExitWrite, "the output file (or standard output) cannot be written"},
        {kExitRedirects, "too many redirects (more than --max-redirs, 20 by default)"},
        {kExitCertificate, "the server's TLS certificate was refused (unknown issuer, expired, another host)"},
    };
    *count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

}
