#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace recorder {

/// The file a recording grows in: FILE.part beside the target, renamed to
/// the target once finished. Unlike the console's whole-or-nothing save, what
/// was written stays on a failure, so that a recording cut short by a full
/// disk can still be finished up to its last whole scan. Paths are UTF-8.
class PartFile
{
public:
    explicit PartFile(std::string target);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    /// Creates FILE.part, refusing one that exists (a recording that did not
    /// finish); false, with the reason in error().
    bool open();
    /// Appends bytes; false, with the reason in error(), on a write error such
    /// as a full disk. size() then still counts only the calls that succeeded.
    bool write(std::string_view bytes);
    /// Cuts the file back to size bytes, such as the end of the last whole
    /// line after a failed write, and clears the failure.
    bool truncate(std::uint64_t size);
    /// Makes what was written last through a crash or a power cut.
    bool sync();
    /// Syncs, closes and renames FILE.part to FILE.
    bool finish();
    /// Closes and removes FILE.part, when this object created it.
    void remove();

    const std::string &target() const { return m_target; }
    const std::string &partPath() const { return m_part; }
    /// Bytes written by the calls that succeeded.
    std::uint64_t size() const { return m_size; }
    /// Why the last call failed, naming the file.
    const std::string &error() const { return m_error; }

private:
    // Platform-neutral (partfile.cpp).
    /// Refuses a FILE.part that open() found in place; false.
    bool refuseLeftOver();

    // Per platform (partfile_posix.cpp, partfile_win32.cpp).
    /// Keeps the reason of the last system error after what; false.
    bool fail(const std::string &what);
    /// Closes the file, if open, ignoring errors.
    void close();
    /// Deletes FILE.part from the disk.
    void removePart();

    std::string m_target;
    std::string m_part;
    std::string m_error;
    std::intptr_t m_handle = -1;
    std::uint64_t m_size = 0;
    bool m_created = false;     ///< FILE.part is this object's, not yet renamed
};

} // namespace recorder
