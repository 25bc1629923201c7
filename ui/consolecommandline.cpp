/*
 * Turns the console's arguments into an action and carries out the actions that do not open the
 * window. argumentsBeforeToolkit filters the raw arguments so that a usage error can be found
 * before the toolkit has taken its options. parseCommandLine then reads those arguments, or the
 * ones the toolkit left. finishCommandLine prints help, the version or the error, and gives the
 * exit status.
 */
#include "consolecommandline.h"

#include <cstdio>

namespace ui {

CommandLine parseCommandLine(const std::vector<std::string> &arguments)
{
    // Every argument is scanned before any is judged, so "foo --help" still shows help.
    for (const std::string &argument : arguments) {
        if (argument == "--help")
            return {CommandLineAction::ShowHelp, {}};
        if (argument == "--version")
            return {CommandLineAction::ShowVersion, {}};
    }
    // No arguments gives the default: RunWindow with an empty error.
    if (arguments.empty())
        return {};
    const std::string &first = arguments.front();
    // Any argument left is an error, and only the first is named: "-v" is an unknown option, while
    // a lone "-" is an unexpected argument.
    if (first.rfind("-", 0) == 0 && first.size() > 1)
        return {CommandLineAction::UsageError, "unknown option '" + first + "'"};
    return {CommandLineAction::UsageError, "unexpected argument '" + first + "'"};
}

std::vector<std::string> argumentsBeforeToolkit(const std::vector<std::string> &arguments)
{
    const auto toolkitOption = [](const std::string &argument) {
        // True for "-platform" and "-style=fusion"; false for "--help" and for "-".
        return argument.size() > 1 && argument[0] == '-' && argument[1] != '-';
    };
    std::vector<std::string> ours;
    bool mayBeValue = false;
    for (const std::string &argument : arguments) {
        if (toolkitOption(argument)) {
            // -option=value carries its value; the next argument is not it.
            mayBeValue = argument.find('=') == std::string::npos;
            continue;
        }
        // The argument after a one-dash option without '=' is dropped unless it starts with "--".
        // For example, ["-platform", "offscreen", "x"] gives ["x"], and ["-platform", "--help"]
        // gives ["--help"].
        if (!mayBeValue || argument.rfind("--", 0) == 0)
            ours.push_back(argument);
        mayBeValue = false;
    }
    return ours;
}

std::string usageText()
{
    return "Usage: zk583-console [OPTION]\n"
           "Opens the test console of a ZK583 card: one window for card 0, whose\n"
           "buttons each exercise one function of the card.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "The card library is the installed libZK583.so (ZK583.dll on Windows),\n"
           "else the simulated card shipped with the console.\n"
           "\n"
           "Exit status:\n"
           "  0  the window was closed, or --help or --version\n"
           "  1  no card library could be loaded, or it lacks an entry point\n"
           "  2  usage error\n";
}

std::string versionText()
{
    return "zk583-console " ZK583_VERSION "\n";
}

int finishCommandLine(const CommandLine &commandLine)
{
    switch (commandLine.action) {
    case CommandLineAction::ShowHelp:
        std::fputs(usageText().c_str(), stdout);
        break;
    case CommandLineAction::ShowVersion:
        std::fputs(versionText().c_str(), stdout);
        break;
    case CommandLineAction::UsageError:
        std::fputs(("zk583-console: " + commandLine.error + "\n").c_str(), stderr);
        std::fputs(usageText().c_str(), stderr);
        // The error goes only to standard error, so nothing on standard output needs flushing
        // here.
        return usageErrorStatus;
    case CommandLineAction::RunWindow:
        break;
    }
    // Help and the version reach standard output before the status is returned; RunWindow also
    // returns 0, having printed nothing.
    std::fflush(stdout);
    return 0;
}

} // namespace ui
