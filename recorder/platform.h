#pragma once

#include <string>

/// What the recorder needs of the operating system beyond what the
/// command-line programs share (commandline.h), once per platform.
namespace recorder::platform {

/// Whether standard error is a terminal, where the status line is drawn.
bool errorIsTerminal();
/// The folder part of path, without its separator; "." for a bare name.
std::string folderOf(const std::string &path);

} // namespace recorder::platform
