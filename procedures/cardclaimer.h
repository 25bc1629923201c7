#pragma once

#include "cardclaim.h"

#include <cstdint>
#include <string>

namespace device {
class CardLibrary;
}

namespace procedures {

/// What start-up asks before it opens the card: that no other program reads it.
class CardClaimer
{
public:
    virtual ~CardClaimer() = default;
    /// Claims card cardIndex for this program until it ends; empty when
    /// claimed, else why not ("card 0 is in use by zk583-record (process 1234)").
    virtual std::string claim(std::int32_t cardIndex) = 0;
};

/// Claims the card of a card library for as long as it lives; the simulated
/// card takes no lock.
class LibraryCardClaimer final : public CardClaimer
{
public:
    /// holder is the program's name, as refused programs see it.
    LibraryCardClaimer(const device::CardLibrary &library, std::string holder);
    std::string claim(std::int32_t cardIndex) override;

private:
    const device::CardLibrary &m_library;
    const std::string m_holder;
    device::CardClaim m_claim;
};

} // namespace procedures
