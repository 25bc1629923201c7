#pragma once

#include <string>

namespace recorder {

/// What salvage() did.
struct Salvaged
{
    bool saved = false;
    /// Whether the output was refused before anything was read (it exists).
    bool refused = false;
    /// What was saved, or why nothing was: one line, naming the files.
    std::string message;
};

/// Makes a readable file at output from the FILE.part at part that a
/// recording which did not finish left: its whole lines (CSV) or its whole
/// chunks (a sigrok session), as a file that appears whole or not at all.
/// part is only read; an output that exists is refused.
Salvaged salvage(const std::string &part, const std::string &output);

} // namespace recorder
