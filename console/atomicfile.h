#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

/// A file that appears under its name whole or not at all: the bytes go to a
/// temporary file in the target's folder, which commit() renames over the
/// target. Until then an existing file of that name stays as it was; abort(),
/// a failed write or the destructor remove the temporary file. Paths are UTF-8.
class AtomicFile
{
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Creates the temporary file; false, with the reason in error(), when the
    /// folder cannot take it.
    bool open();
    /// Appends bytes; false, with the reason in error(), on a write error such
    /// as a full disk. After a failure the file cannot be committed.
    bool write(std::string_view bytes);
    /// Writes bytes again at offset, over bytes written before, such as a
    /// header whose counts are known only at the end; false as write().
    bool overwrite(std::uint64_t offset, std::string_view bytes);
    /// Flushes to the disk and renames into place; false, with the reason in
    /// error(), and the temporary file removed, when that fails.
    bool commit();
    /// Removes the temporary file; the target is left as it was.
    void abort();

    const std::string &target() const { return m_target; }
    /// The temporary file's path while it is open; empty otherwise.
    const std::string &temporaryPath() const { return m_temporary; }
    /// Why the last call failed, naming the file.
    const std::string &error() const { return m_error; }

private:
    void fail(const std::string &what, int code);
    /// Splits the target at the last of separators into its folder (with the
    /// separator) and its file name; false, with the reason in error(), when
    /// there is no file name.
    bool splitTarget(const char *separators, std::string &folder, std::string &name);

    std::string m_target;
    std::string m_temporary;
    std::string m_error;
    std::intptr_t m_handle = -1;
    bool m_failed = false;
};

} // namespace console
