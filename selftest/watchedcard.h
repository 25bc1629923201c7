#pragma once

#include "forwardingcard.h"

#include <functional>

namespace selftest {

/// The card with every call watched: the supervisor is told which entry
/// point is called before the call and that it returned after it, so that a
/// call that crashes or never returns can be named. A C++ exception that
/// leaves the card library becomes LibraryThrew, naming the entry point.
class WatchedCard : public device::ForwardingCard
{
public:
    /// Told the exported name of the entry point before each call, and
    /// nullptr once it returned.
    using Watcher = std::function<void(const char *entryPoint)>;

    WatchedCard(device::Card &card, Watcher watcher);

private:
    void before(device::EntryPoint entryPoint) override;
    void after(device::EntryPoint entryPoint) override;
    void threw(device::EntryPoint entryPoint, std::exception_ptr thrown) override;

    Watcher m_watcher;
};

} // namespace selftest
