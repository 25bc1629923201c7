/*
 * Holds the platform-independent part of CardClaim: moving and releasing a claim, the one-line
 * holder text a holder leaves in its lock and the parse of that text, the refusal message, and
 * claimCard(). m_lock owns the platform lock, which its deleter lets go when reset. m_held says
 * whether this process may use the card, and m_refusal says why not.
 */
#include "cardclaim.h"

#include "cardlibrary.h"

#include <cctype>

namespace device {

CardClaim::CardClaim(CardClaim &&other) noexcept
    : m_lock(std::move(other.m_lock))
    , m_held(other.m_held)
    , m_refusal(std::move(other.m_refusal))
{
    // The moved-from claim holds nothing and gives no refusal.
    other.m_held = false;
    other.m_refusal.clear();
}

CardClaim &CardClaim::operator=(CardClaim &&other) noexcept
{
    if (this != &other) {
        // The lock held so far is let go before the other one is taken over.
        release();
        m_lock = std::move(other.m_lock);
        m_held = other.m_held;
        m_refusal = std::move(other.m_refusal);
        other.m_held = false;
        other.m_refusal.clear();
    }
    return *this;
}

CardClaim::~CardClaim() = default;

void CardClaim::release()
{
    m_lock.reset();
    m_held = false;
}

CardClaim CardClaim::unlocked()
{
    CardClaim claim;
    claim.m_held = true;
    return claim;
}

std::string CardClaim::holderText(const std::string &holder, long long processId)
{
    // One line, whatever the name: a refused opener reads it back by its last space.
    std::string name = holder.empty() ? std::string("?") : holder;
    for (char &c : name) {
        // Control characters and DEL become '?', so a line end in the name cannot split the text:
        // "rec\norder" with id 42 gives "rec?order 42\n".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return name + " " + std::to_string(processId) + "\n";
}

bool CardClaim::parseHolderText(const std::string &text, std::string &holder, long long &processId)
{
    // Only a whole line counts: the holder may be writing it right now.
    if (text.size() < 4 || text.back() != '\n')
        return false;
    const std::string line = text.substr(0, text.size() - 1);
    const std::size_t space = line.rfind(' ');
    // A space at the start leaves no name, and one at the end leaves no number; at most 18 digits
    // keep id * 10 within long long.
    if (space == std::string::npos || space == 0 || space + 1 == line.size()
        || line.size() - space - 1 > 18)
        return false;
    long long id = 0;
    for (std::size_t i = space + 1; i < line.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return false;
        id = id * 10 + (line[i] - '0');
    }
    if (id <= 0)
        return false;
    // A name may itself hold spaces, since the split is at the last one.
    holder = line.substr(0, space);
    processId = id;
    return true;
}

std::string CardClaim::refusalText(std::int32_t index, const std::string &holder, long long processId)
{
    const std::string card = "card " + std::to_string(index) + " is in use by ";
    if (holder.empty())
        return card + "another program";
    return card + holder + " (process " + std::to_string(processId) + ")";
}

CardClaim claimCard(const CardLibrary &library, std::int32_t index, const std::string &holder)
{
    if (library.simulated())
        return CardClaim::unlocked();
    return CardClaim::claim(index, holder);
}

} // namespace device
