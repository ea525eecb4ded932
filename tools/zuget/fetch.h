#ifndef ZUGET_FETCH_H
#define ZUGET_FETCH_H

// One download: opens the URL through the library's URL class (which picks
// the protocol for the scheme, the proxy and the port), applies the HTTP
// options through the protocol object, copies the body to the output in
// 64 KiB blocks and reports the outcome.

#include "options.h"

#include <cstddef>

namespace zuget {

// Size of each read of the body; the only buffer the body passes through.
constexpr std::size_t kBlockSize = 64 * 1024;

// Routes the library's log messages: with verbose, to standard error (the
// progress line is erased first), without it nowhere, so that a failure is
// told by zuget's own line only. Call before the library's modules start.
void InstallLogRouting(bool verbose);

// Runs the transfer that options describe; the library's modules must be
// running. The proxy of each request follows the options and the proxy
// variables (see proxyenv.h), not the library's own "HTTP_PROXY" lookup,
// which this turns off. Returns the exit
// status (see status.h); every failure is told by one line on standard
// error, "zuget: " followed by what failed.
int Fetch(const Options& options);

}

#endif
