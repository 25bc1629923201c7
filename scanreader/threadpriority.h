#pragma once

namespace scanreader {

/// Asks for the calling thread to be scheduled ahead of ordinary work
/// (SCHED_FIFO on Linux, time-critical on Windows), where the system allows
/// it: the card's reader, whose poll must come before the card's buffer
/// fills. false, and nothing changed, where it does not.
bool raiseThreadPriority();

} // namespace scanreader
