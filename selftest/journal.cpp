/*
 * Keeps one card's EEPROM block in a small text file so that a block a run could not put back
 * survives to the next run. save writes a header line, the card index, the library name, the byte
 * count and the block as spaced hex through an atomic file. load reads those lines back in any
 * order and accepts the file only when the header, count and block lines are all there and agree.
 * exists, load and remove all use the path fixed at construction, so they find what save wrote for
 * the same folder and card.
 */
#include "journal.h"

#include "atomicfile.h"
#include "platform.h"

#include <cstdio>
#include <sstream>

namespace selftest {

namespace {

// Marks the file as a journal: load requires one line exactly equal to it.
constexpr const char *firstLine = "zk583-selftest EEPROM journal";

} // namespace

// The path depends only on folder and card, e.g. folder "/s" and card 2 give
// "/s/eeprom-card2.journal", so every run for the same card meets the same journal.
Journal::Journal(std::string folder, int card)
    : m_folder(std::move(folder))
    , m_path(m_folder + "/eeprom-card" + std::to_string(card) + ".journal")
    , m_card(card)
{
}

std::string Journal::hex(const std::vector<std::uint8_t> &block)
{
    std::string text;
    // Room for two hex digits and the terminating zero.
    char byte[4];
    for (const std::uint8_t value : block) {
        std::snprintf(byte, sizeof byte, "%02X", value);
        // Spaces go only between bytes, so {0x0A, 0xFF} gives "0A FF" and an empty block gives "".
        if (!text.empty())
            text += ' ';
        text += byte;
    }
    return text;
}

bool Journal::save(const std::vector<std::uint8_t> &block, const std::string &library, std::string &error)
{
    // An empty folder would put the journal at "/eeprom-card0.journal", so it is refused before
    // anything is written.
    if (m_folder.empty()) {
        error = "there is no folder for the journal (neither XDG_STATE_HOME nor HOME is set); give one with "
                "--journal-dir";
        return false;
    }
    if (!platform::makeFolders(m_folder, error))
        return false;
    // The block goes to a temporary file that is renamed into place on commit, so a failure midway
    // leaves any earlier journal at m_path as it was.
    console::AtomicFile file(m_path);
    const std::string text = std::string(firstLine) + "\n" + "card " + std::to_string(m_card) + "\n"
        + "library " + library + "\n" + "bytes " + std::to_string(block.size()) + "\n" + "block "
        + hex(block) + "\n";
    if (!file.open() || !file.write(text) || !file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

bool Journal::exists() const
{
    return platform::pathKind(m_path) != 'n';
}

bool Journal::load(std::vector<std::uint8_t> &block, std::string &error) const
{
    std::string text;
    if (!platform::readFile(m_path, text, error))
        return false;
    std::istringstream file(text);
    std::string line, bytes;
    std::size_t count = 0;
    bool headed = false, counted = false, blocked = false;
    while (std::getline(file, line)) {
        // Drops a trailing CR so a journal with CRLF line ends still matches.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A later "bytes" or "block" line replaces an earlier one.
        if (line == firstLine)
            headed = true;
        else if (line.rfind("bytes ", 0) == 0)
            counted = std::sscanf(line.c_str() + 6, "%zu", &count) == 1;
        else if (line.rfind("block ", 0) == 0)
            blocked = true, bytes = line.substr(6);
    }
    block.clear();
    std::istringstream hexBytes(bytes);
    std::string byte;
    while (hexBytes >> byte) {
        unsigned value = 0;
        char extra = 0;
        // A result of 1 means both characters were read as hex with nothing after them; "0G" gives
        // 2 and "123" fails the size test, and either ends the parse so the count check below
        // fails.
        if (byte.size() != 2 || std::sscanf(byte.c_str(), "%2x%c", &value, &extra) != 1)
            break;
        block.push_back(static_cast<std::uint8_t>(value));
    }
    // A missing line, a zero count or a parse that stopped early all end here; e.g. "bytes 3" with
    // "block 0A FF" leaves two bytes and is rejected, with block still holding the two.
    if (!headed || !counted || !blocked || count == 0 || block.size() != count) {
        error = m_path + " is not a whole EEPROM journal";
        return false;
    }
    return true;
}

bool Journal::remove(std::string &error)
{
    return platform::removeFile(m_path, error);
}

} // namespace selftest
