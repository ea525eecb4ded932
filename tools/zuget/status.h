#ifndef ZUGET_STATUS_H
#define ZUGET_STATUS_H

// The exit statuses of zuget, one per class of failure. The numbers are part
// of the tool's interface (scripts test them): never renumber, only add.

namespace zuget {

enum ExitStatus {
    kExitOk = 0,
    kExitInternal = 1,    // the network library could not start
    kExitUsage = 2,       // bad or missing options or arguments
    kExitBadURL = 3,      // the URL has no scheme, or no server where the scheme needs one
    kExitNoProtocol = 4,  // no protocol is registered for the URL's scheme
    kExitNoHost = 5,      // the server's (or the proxy's) name does not resolve
    kExitConnect = 6,     // the connection to the server or proxy could not be made
    kExitRefused = 7,     // the server refused the request or has no such resource
    kExitProtocol = 8,    // the answer broke the protocol, or did not come before the body
    kExitCutShort = 9,    // the body ended early (fewer bytes than announced, or a read error)
    kExitWrite = 10,      // the output file or standard output cannot be written
    kExitRedirects = 11,  // -L met more redirects than --max-redirs allows
    kExitCertificate = 12 // the server's TLS certificate was refused (untrusted, expired, another host)
};

// One line per status, for --help and the manual: "  N  meaning".
struct ExitStatusInfo {
    int code;
    const char* meaning;
};

// The documented statuses in ascending order; *count receives their number.
const ExitStatusInfo* ExitStatusTable(int* count);

}

#endif
