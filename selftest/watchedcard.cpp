/*
 * Reports each call made through the forwarded card to one watcher, passing the entry point's
 * exported name before the call and nullptr after it returns, and turns an exception escaping a
 * call into LibraryThrew naming the entry point, except CardLibraryFailure.
 */
#include "watchedcard.h"

#include "selftest.h"

namespace selftest {

WatchedCard::WatchedCard(device::Card &card, Watcher watcher)
    : ForwardingCard(card)
    , m_watcher(std::move(watcher))
{
}

void WatchedCard::before(device::EntryPoint entryPoint)
{
    m_watcher(device::entryPointName(entryPoint));
}

void WatchedCard::after(device::EntryPoint)
{
    m_watcher(nullptr);
}

// Rethrowing is how the type held in an exception_ptr is found; a CardLibraryFailure ends this
// method without throwing.
void WatchedCard::threw(device::EntryPoint entryPoint, std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const CardLibraryFailure &) {
        // A missing entry point: reported as such, by the caller.
    } catch (const std::exception &e) {
        throw LibraryThrew(std::string(device::entryPointName(entryPoint)) + " threw " + e.what());
    } catch (...) {
        throw LibraryThrew(std::string(device::entryPointName(entryPoint)) + " threw an exception");
    }
}

} // namespace selftest
