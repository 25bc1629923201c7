#pragma once

#include "options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace selftest {

/// The exit statuses, as --help and the manual page give them.
enum ExitStatus {
    allPassed = 0,
    checkFailed = 1,
    usageError = 2,
    cardUnavailable = 3,
    libraryCrashed = 4,
    hostFault = 5,
    libraryHung = 6,
};

/// The worker: loads the card library, runs the checks and tells the
/// supervisor through pipe. Returns the exit status it asked for.
int runWorker(const Options &options, std::intptr_t pipe);

/// The supervisor: starts the worker with arguments (the program's own, its
/// name first), prints the table, writes the report, watches each call.
int runSupervisor(const Options &options, const std::vector<std::string> &arguments);

} // namespace selftest
