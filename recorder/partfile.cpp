/*
 * Holds the platform-neutral parts of PartFile: working out the .part and placed names, wording a
 * refusal, and finishing a recording by putting its file in place. The constructor resolves the
 * target once through followLinks, while finish and remove rely on the per-platform sync, close,
 * rename and removePart. m_created ties them together: it is set while the .part belongs to this
 * object and cleared once the file is renamed, so remove never deletes a file already put in
 * place.
 */
#include "partfile.h"

#include <utility>

namespace recorder {

// A direct target gets no .part name, since it is written where it is; placedPath starts as the
// target and changes only when finish places the file beside it.
PartFile::PartFile(std::string target)
{
    bool direct = false;
    m_target = followLinks(target, direct);
    m_direct = direct;
    m_part = direct ? std::string() : m_target + ".part";
    m_placed = m_target;
}

// Only closes: an unfinished .part stays on disk unless remove() was called.
PartFile::~PartFile()
{
    close();
}

bool PartFile::refuseExisting(long holder)
{
    // Either way the file is another recording's: never taken over, and
    // never removed by this object.
    if (holder != 0) {
        m_refusal = Refusal::InUse;
        m_error = m_part + " is being written by another recording"
                  + (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string());
    } else {
        m_refusal = Refusal::LeftOver;
        m_error = m_part + " is left by a recording that did not finish: make a file of what it holds with "
                  "'zk583-record --salvage " + m_part + "', then move it away or remove it";
    }
    return false;
}

void PartFile::remove()
{
    close();
    if (m_created)
        removePart();
    m_created = false;
}

// For "/data/run.csv", attempt 1 gives "/data/run.incomplete.csv" and attempt 2 gives
// "/data/run.incomplete-2.csv"; a dot that starts the last name, as in "/data/.log", is no
// extension.
std::string PartFile::besideName(const std::string &target, int attempt)
{
    // The extension stays last, so that the file still opens in what reads it.
    const std::size_t slash = target.find_last_of("/\\");
    const std::size_t dot = target.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0
                              && (slash == std::string::npos || dot > slash + 1);
    std::string name = hasExtension ? target.substr(0, dot) : target;
    name.append(".incomplete");
    if (attempt > 1)
        name.append("-").append(std::to_string(attempt));
    if (hasExtension)
        name.append(target, dot, std::string::npos);
    return name;
}

bool PartFile::finish(Placement placement)
{
    if (m_handle == -1)
        return false;
    if (m_direct) {
        sync();  // a pipe or a device may not sync: what was written is theirs
        m_error.clear();
        close();
        return true;
    }
    if (!sync())
        return false;
    if (placement == Placement::Replace)
        return renameOver();
    // Attempt 0 is the target itself, so up to 99 beside names follow it; any failure other than a
    // taken name ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = attempt == 0 ? m_target : besideName(m_target, attempt);
        bool exists = false;
        if (renameNoReplace(path, exists)) {
            m_placed = path;
            m_created = false;
            close();
            return true;
        }
        if (!exists)
            return false;
    }
    m_error = "Cannot rename " + m_part + ": " + besideName(m_target, 1) + " and the names after it are taken";
    return false;
}

} // namespace recorder
