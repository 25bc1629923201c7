#pragma once

#include <string>

/// What the recorder needs of the operating system beyond what the
/// command-line programs share (commandline.h), once per platform.
namespace recorder::platform {

/// Whether standard error is a terminal, where the status line is drawn.
bool errorIsTerminal();
/// Asks for the calling thread to be scheduled ahead of ordinary work
/// (SCHED_FIFO on Linux, time-critical on Windows), where the system allows
/// it: the card's reader, whose poll must come before the card's buffer
/// fills. false, and nothing changed, where it does not.
bool raiseThreadPriority();
/// The folder part of path, without its separator; "." for a bare name.
std::string folderOf(const std::string &path);

} // namespace recorder::platform
