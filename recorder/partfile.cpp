#include "partfile.h"

#include <utility>

namespace recorder {

PartFile::PartFile(std::string target)
    : m_target(std::move(target))
    , m_part(m_target + ".part")
{
}

PartFile::~PartFile()
{
    close();
}

bool PartFile::refuseLeftOver()
{
    // Such a file may be all that is left of an earlier recording: never
    // taken over, and never removed by this object.
    m_error = "Cannot write " + m_part + ": it exists, left by a recording that did not finish; "
              "move it away or remove it";
    return false;
}

void PartFile::remove()
{
    close();
    if (m_created)
        removePart();
    m_created = false;
}

} // namespace recorder
