/*
 * Runs one download from the command line: it parses the arguments, answers --help and --version
 * itself, and otherwise prepares signals and logging, starts the library and returns the exit
 * status of Fetch. Log routing has to come before the zuAppConsole object, after whose
 * construction the modules are expected to run.
 */
#include "fetch.h"
#include "options.h"
#include "output.h"
#include "status.h"

#include <zu/base/app.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    zuget::GuardStandardDescriptors();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);

    zuget::Options options;
    std::string error;
    const bool usable = zuget::ParseOptions(args, &options, &error);
    // Tested before usable, because ParseOptions accepts a line with --help even when other
    // arguments are wrong.
    if (options.help) {
        std::fputs(zuget::HelpText().c_str(), stdout);
        // The flush brings out errors that buffering hid, so output to a full disk ends with
        // kExitWrite.
        return std::fflush(stdout) == 0 ? zuget::kExitOk : zuget::kExitWrite;
    }
    if (options.version) {
        std::fputs(zuget::VersionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? zuget::kExitOk : zuget::kExitWrite;
    }
    if (!usable) {
        std::fprintf(stderr, "zuget: %s (see zuget --help)\n", error.c_str());
        return zuget::kExitUsage;
    }

    // A reader that goes away (zuget URL | head) must give a write error,
    // not end the process before the temporary file is cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
    zuget::InstallInterruptCleanup();
    zuget::InstallLogRouting(options.verbose);

    zuAppConsole app;
    if (!app.AreModulesStarted()) {
        std::fprintf(stderr, "zuget: the network library could not start\n");
        return zuget::kExitInternal;
    }
    return zuget::Fetch(options);
}
