/*
 * Keeps the log of zip members. push_back appends to m_recent; once a spill path is set and a
 * batch has gathered, the batch is written as raw ZipMember records after those already spilled,
 * and memory is emptied. Reading by index, reading in blocks through forEach, and truncation all
 * treat the file's records as coming before those in memory. A failed spill sets m_fileBroken,
 * after which every later member stays in memory.
 */
#include "memberlog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace samples {

namespace {

std::filesystem::path pathOf(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()));
}

} // namespace

MemberLog::~MemberLog()
{
    clear();
}

void MemberLog::spillTo(std::string path)
{
    // Forgets the members and removes any spill file under the old path before the new one is
    // used.
    clear();
    m_path = std::move(path);
}

void MemberLog::push_back(const ZipMember &member)
{
    m_recent.push_back(member);
    // After one failed spill no further spill is tried, and m_recent keeps growing past batch.
    if (m_recent.size() >= batch && !m_path.empty() && !m_fileBroken && !spill())
        m_fileBroken = true;
}

bool MemberLog::spill()
{
    if (!m_file.is_open()) {
        // trunc creates the file, or empties one already left under that name.
        m_file.open(pathOf(m_path), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        if (!m_file.is_open())
            return false;
    }
    // Written where the spilled members end: a truncate may have left more
    // bytes in the file, which count for nothing.
    m_file.seekp(std::streamoff(m_spilled * sizeof(ZipMember)));
    m_file.write(reinterpret_cast<const char *>(m_recent.data()),
                 std::streamsize(m_recent.size() * sizeof(ZipMember)));
    m_file.flush();
    // On failure the stream's flags are cleared so later reads still work. m_spilled is left
    // unchanged, and m_recent keeps the batch.
    if (!m_file) {
        m_file.clear();
        return false;
    }
    m_spilled += m_recent.size();
    m_recent.clear();
    return true;
}

bool MemberLog::readSpilled(std::size_t first, std::size_t count, ZipMember *to)
{
    // The stream keeps one position for reading and writing, so each read and each write seeks
    // first.
    m_file.seekg(std::streamoff(first * sizeof(ZipMember)));
    m_file.read(reinterpret_cast<char *>(to), std::streamsize(count * sizeof(ZipMember)));
    if (!m_file) {
        m_file.clear();
        return false;
    }
    return true;
}

bool MemberLog::at(std::size_t index, ZipMember &member)
{
    // index must be below size(); members at or past m_spilled are in memory, at index -
    // m_spilled.
    if (index >= m_spilled) {
        member = m_recent[index - m_spilled];
        return true;
    }
    return readSpilled(index, 1, &member);
}

void MemberLog::truncate(std::size_t count)
{
    // With 4096 spilled and 10 in memory, truncate(4100) keeps 4 in memory. truncate(4000) empties
    // memory and leaves 4000 spilled; the file's later bytes are overwritten by the next spill. A
    // count at or above size() changes nothing.
    if (count >= m_spilled) {
        m_recent.resize(std::min(m_recent.size(), count - m_spilled));
    } else {
        m_recent.clear();
        m_spilled = count;
    }
}

bool MemberLog::forEach(const std::function<bool(std::size_t, const ZipMember &)> &visit)
{
    // With nothing spilled the block is empty and the first loop never runs, so first += 0 cannot
    // loop forever.
    std::vector<ZipMember> block(std::min(batch, m_spilled));
    for (std::size_t first = 0; first < m_spilled; first += block.size()) {
        const std::size_t count = std::min(block.size(), m_spilled - first);
        if (!readSpilled(first, count, block.data()))
            return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!visit(first + k, block[k]))
                return false;
        }
    }
    for (std::size_t k = 0; k < m_recent.size(); ++k) {
        if (!visit(m_spilled + k, m_recent[k]))
            return false;
    }
    return true;
}

void MemberLog::clear()
{
    m_recent.clear();
    // shrink_to_fit gives back the memory that m_recent may have grown to after a failed spill.
    m_recent.shrink_to_fit();
    m_spilled = 0;
    m_fileBroken = false;
    if (m_file.is_open()) {
        m_file.close();
        std::error_code ignored;
        std::filesystem::remove(pathOf(m_path), ignored);
    }
}

} // namespace samples
