#pragma once

#include <string>

/// What the recorder needs of the operating system beyond what the
/// command-line programs share (commandline.h), once per platform.
namespace recorder::platform {

/// Whether standard output is a terminal, where a status line may be redrawn.
bool outputIsTerminal();
/// The folder part of path, without its separator; "." for a bare name.
std::string folderOf(const std::string &path);

} // namespace recorder::platform
