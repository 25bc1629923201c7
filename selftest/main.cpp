// zk583-selftest: checks a ZK583 card on a test stand and gives a verdict, a
// table on standard output, an optional JUnit XML report and an exit status.
#include "options.h"
#include "platform.h"
#include "programs.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto parsed = selftest::parseOptions(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    // The worker is this program again, started by the supervisor with the
    // same arguments.
    if (const std::intptr_t pipe = selftest::platform::supervisorPipe(); pipe >= 0 && parsed.options)
        return selftest::runWorker(*parsed.options, pipe);

    if (!parsed.options) {
        std::fputs(("zk583-selftest: " + parsed.error + "\n").c_str(), stderr);
        std::fputs(selftest::usageText().c_str(), stderr);
        return selftest::usageError;
    }
    const selftest::Options &options = *parsed.options;
    if (options.help) {
        std::fputs(selftest::usageText().c_str(), stdout);
        return selftest::allPassed;
    }
    if (options.version) {
        std::fputs("zk583-selftest " ZK583_VERSION "\n", stdout);
        return selftest::allPassed;
    }
    return selftest::runSupervisor(options, arguments);
}
