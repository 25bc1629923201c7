#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace recorder {

/// The file a recording grows in: FILE.part beside the target, renamed to
/// the target once finished. Unlike the console's whole-or-nothing save, what
/// was written stays on a failure, so that a recording cut short by a full
/// disk can still be finished up to its last whole scan. Paths are UTF-8.
///
/// The recording holds FILE.part locked for as long as it writes it (flock on
/// Linux; on Windows the file is open to no other writer), so that a second
/// recording to the same name tells a file in use from one left by a
/// recording that did not finish, and touches neither.
///
/// A target that is a symbolic link is followed: the link's target is
/// written, with its .part in the link target's folder. A target that is a
/// device or a FIFO, or "-" for standard output, is written to as it is,
/// with no .part and nothing renamed.
class PartFile
{
public:
    /// Where finish() puts the file.
    enum class Placement {
        Replace,    ///< on the target, replacing a file that is there
        Beside,     ///< on the target only where there is none; else beside it (besideName())
    };
    /// Why open() refused FILE.part.
    enum class Refusal {
        None,
        InUse,      ///< another recording holds it
        LeftOver,   ///< left by a recording that did not finish
    };

    explicit PartFile(std::string target);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    /// Creates FILE.part and locks it, refusing one that exists (see
    /// refusal()); false, with the reason in error(). The new file takes the
    /// permissions of a target that exists.
    bool open();
    /// Whether a FILE.part is in the way, open() would refuse it: refusal()
    /// and error() then say why. Touches nothing.
    bool refuseIfPresent();
    /// Appends bytes; false, with the reason in error(), on a write error such
    /// as a full disk. size() then still counts only the calls that succeeded.
    bool write(std::string_view bytes);
    /// Cuts the file back to size bytes, such as the end of the last whole
    /// line after a failed write, and clears the failure.
    bool truncate(std::uint64_t size);
    /// Makes what was written last through a crash or a power cut.
    bool sync();
    /// Syncs, renames FILE.part to where placement says (see placedPath())
    /// and closes it.
    bool finish(Placement placement = Placement::Replace);
    /// Closes and removes FILE.part, when this object created it.
    void remove();

    bool isOpen() const { return m_handle != -1; }
    /// The file to write, a symbolic link followed.
    const std::string &target() const { return m_target; }
    const std::string &partPath() const { return m_part; }
    /// Where finish() put the file.
    const std::string &placedPath() const { return m_placed; }
    /// Whether the target is written to as it is: standard output, a device, a FIFO.
    bool direct() const { return m_direct; }
    /// Why open() failed, when it refused a FILE.part that exists.
    Refusal refusal() const { return m_refusal; }
    /// Whether the last write failed because the reader of the pipe written went away.
    bool readerGone() const { return m_readerGone; }
    /// Bytes written by the calls that succeeded.
    std::uint64_t size() const { return m_size; }
    /// Why the last call failed, naming the file.
    const std::string &error() const { return m_error; }

    /// The name beside target under which a recording that ended in a fault
    /// is kept, where target exists: NAME.incomplete.EXT (then NAME.incomplete-2.EXT, ...).
    static std::string besideName(const std::string &target, int attempt);

private:
    // Platform-neutral (partfile.cpp).
    /// Refuses a FILE.part that open() found in place; false. holder: the
    /// process that holds it, or 0 (a leftover) or -1 (held, process unknown).
    bool refuseExisting(long holder);

    // Per platform (partfile_posix.cpp, partfile_win32.cpp).
    /// Keeps the reason of the last system error after what; false.
    bool fail(const std::string &what);
    /// Closes the file, if open, ignoring errors.
    void close();
    /// Deletes FILE.part from the disk.
    void removePart();
    /// The target with symbolic links followed, and whether it is written to
    /// as it is (standard output, a device, a FIFO).
    static std::string followLinks(const std::string &path, bool &direct);
    /// Renames FILE.part over the target, and closes it.
    bool renameOver();
    /// Renames FILE.part to path, never over a file there; false with
    /// exists set where one is in the way.
    bool renameNoReplace(const std::string &path, bool &exists);

    std::string m_target;
    std::string m_part;
    std::string m_placed;
    std::string m_error;
    std::intptr_t m_handle = -1;
    std::uint64_t m_size = 0;
    Refusal m_refusal = Refusal::None;
    bool m_direct = false;
    bool m_readerGone = false;
    bool m_created = false;     ///< FILE.part is this object's, not yet renamed
};

} // namespace recorder
