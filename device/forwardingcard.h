#pragma once

#include "card.h"
#include "cardlibrary.h"

#include <exception>

namespace device {

/// A card that passes every call on to another, with hooks around each: the
/// one decorator that times, locks or watches the card's calls, made from
/// the table of entry points rather than written out per call.
class ForwardingCard : public Card
{
public:
    explicit ForwardingCard(Card &card)
        : m_card(card)
    {
    }

#define ZK583_FORWARD(ret, name, params, args)                                   \
    ret name params override                                                     \
    {                                                                            \
        return forward(EntryPoint::name, [&] { return m_card.name args; });      \
    }
    ZK583_ENTRY_POINTS(ZK583_FORWARD)
#undef ZK583_FORWARD

protected:
    /// Before each call.
    virtual void before(EntryPoint) {}
    /// After each call, whether it returned or threw.
    virtual void after(EntryPoint) {}
    /// When a call threw, after after(): may throw something else instead;
    /// what it threw is rethrown when it returns.
    virtual void threw(EntryPoint, std::exception_ptr) {}

    Card &card() const { return m_card; }

private:
    template <typename Call>
    auto forward(EntryPoint entryPoint, Call &&call) -> decltype(call())
    {
        before(entryPoint);
        try {
            auto result = call();
            after(entryPoint);
            return result;
        } catch (...) {
            after(entryPoint);
            threw(entryPoint, std::current_exception());
            throw;
        }
    }

    Card &m_card;
};

} // namespace device
