#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace samples {

/// Where a sample writer's bytes go: the console's file that appears whole or
/// not at all, or the recorder's growing FILE.part.
class OutputFile
{
public:
    virtual ~OutputFile() = default;
    /// Creates the file to write; false, with the reason in error().
    virtual bool open() = 0;
    /// Appends bytes; false, with the reason in error(), on a write error.
    virtual bool write(std::string_view bytes) = 0;
    /// Cuts the file back to size bytes after a failed write; false where
    /// the file does not keep what was written.
    virtual bool truncate(std::uint64_t size) = 0;
    /// Flushes to the disk and puts the file in place under its name.
    virtual bool commit() = 0;
    /// Gives up on the file after a failure.
    virtual void abort() = 0;
    /// The file's name once in place.
    virtual const std::string &target() const = 0;
    /// Why the last call failed, naming the file.
    virtual const std::string &error() const = 0;
};

} // namespace samples
