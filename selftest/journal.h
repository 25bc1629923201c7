#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selftest {

/// The EEPROM's kept block, saved to a file of its own before the first
/// write to the EEPROM and removed once the block is back on the card and
/// verified, as a database writes its journal before the page. A journal
/// found at start means that a run ended without putting the block back: it
/// was killed, crashed, hung, or its machine lost power.
class Journal
{
public:
    /// The journal of card index card, in folder (made when it is missing).
    Journal(std::string folder, int card);

    const std::string &path() const { return m_path; }

    /// Saves block durably: written to a temporary file, flushed, renamed
    /// into place. False, with the reason in error.
    bool save(const std::vector<std::uint8_t> &block, const std::string &library, std::string &error);
    /// Whether a journal is there.
    bool exists() const;
    /// The saved block; false, with the reason in error, when it cannot be read.
    bool load(std::vector<std::uint8_t> &block, std::string &error) const;
    /// Removes the journal; false, with the reason in error.
    bool remove(std::string &error);

    /// block as two-digit hex bytes separated by spaces.
    static std::string hex(const std::vector<std::uint8_t> &block);

private:
    std::string m_folder;
    std::string m_path;
    int m_card;
};

} // namespace selftest
