#pragma once

#include <string>
#include <vector>

namespace ui {

/// What the console's command line asks for.
enum class CommandLineAction { RunWindow, ShowHelp, ShowVersion, UsageError };

/// The outcome of reading the console's command line.
struct CommandLine
{
    CommandLineAction action = CommandLineAction::RunWindow;
    std::string error; ///< The one-line reason of a usage error, without the program's name.
};

/// Reads the arguments after the program's name; the toolkit's own options
/// must already be taken out. The first --help or --version wins, so that
/// help is shown whatever else is wrong.
CommandLine parseCommandLine(const std::vector<std::string> &arguments);

/// The arguments that are surely the console's own before the toolkit has
/// taken its options out, so that a usage error needs no display: the long
/// options, and every other argument but those with one dash and the one
/// right after each, which may be that option's value (-platform offscreen);
/// a toolkit option takes one value at most.
std::vector<std::string> argumentsBeforeToolkit(const std::vector<std::string> &arguments);

/// The usage text that --help prints and a usage error follows with.
std::string usageText();

/// The line that --version prints, ending in a newline.
std::string versionText();

/// Prints what a command line that does not run the window asks for (help
/// and the version on standard output, a usage error on standard error
/// followed by the usage) and returns the program's exit status.
int finishCommandLine(const CommandLine &commandLine);

/// The exit status of a usage error, as grep and diff use it.
inline constexpr int usageErrorStatus = 2;

} // namespace ui
