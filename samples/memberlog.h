#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace samples {

/// What a zip's central directory needs of one member written.
struct ZipMember
{
    std::uint64_t offset;   ///< of its local header, from the file's start
    std::uint32_t crc;
    std::uint32_t bytes;
};

/// The members of a zip being written, in file order. The newest are kept in
/// memory; with a spill file set, older ones move there a batch at a time,
/// so that a recording of any length holds a fixed amount in memory. A spill
/// that fails keeps the members in memory: the log never loses one.
class MemberLog
{
public:
    /// Members kept in memory before a batch moves to the spill file.
    static constexpr std::size_t batch = 4096;

    MemberLog() = default;
    ~MemberLog();
    MemberLog(const MemberLog &) = delete;
    MemberLog &operator=(const MemberLog &) = delete;

    /// Moves older members to the file at path (UTF-8), created when first
    /// needed and removed by clear() and on destruction. Empty: none.
    void spillTo(std::string path);

    std::size_t size() const { return m_spilled + m_recent.size(); }
    void push_back(const ZipMember &member);
    /// The member at index; false when the spill file cannot give it back.
    bool at(std::size_t index, ZipMember &member);
    /// Keeps the first count members.
    void truncate(std::size_t count);
    /// Calls visit for each member in order, until it returns false; false
    /// when the spill file cannot give one back or visit stopped.
    bool forEach(const std::function<bool(std::size_t, const ZipMember &)> &visit);
    /// Forgets every member and removes the spill file.
    void clear();

private:
    bool spill();
    bool readSpilled(std::size_t first, std::size_t count, ZipMember *to);

    std::string m_path;
    std::fstream m_file;
    bool m_fileBroken = false;   ///< a spill failed: keep everything in memory from then on
    std::size_t m_spilled = 0;   ///< members in the file, all before those in memory
    std::vector<ZipMember> m_recent;
};

} // namespace samples
