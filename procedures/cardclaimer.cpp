/*
 * Keeps the claim that device::claimCard returns in a member, so the card stays held while this
 * object lives; claim() returns its refusal text.
 */
#include "cardclaimer.h"

#include <utility>

namespace procedures {

LibraryCardClaimer::LibraryCardClaimer(const device::CardLibrary &library, std::string holder)
    : m_library(library)
    , m_holder(std::move(holder))
{
}

std::string LibraryCardClaimer::claim(std::int32_t cardIndex)
{
    m_claim = device::claimCard(m_library, cardIndex, m_holder);
    return m_claim.refusal();
}

} // namespace procedures
