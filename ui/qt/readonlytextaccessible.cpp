/*
 * Gives the read-only text interface its fixed answers: no selection, a cursor always at 0, no
 * attributes and no position under a point. Text and length are read from content() on each call,
 * so they always follow what the subclass holds now.
 */
#include "readonlytextaccessible.h"

#include <QtGlobal>

void ReadOnlyTextAccessible::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
}

int ReadOnlyTextAccessible::selectionCount() const
{
    return 0;
}

void ReadOnlyTextAccessible::addSelection(int, int)
{
}

void ReadOnlyTextAccessible::removeSelection(int)
{
}

void ReadOnlyTextAccessible::setSelection(int, int, int)
{
}

int ReadOnlyTextAccessible::cursorPosition() const
{
    return 0;
}

void ReadOnlyTextAccessible::setCursorPosition(int)
{
}

QString ReadOnlyTextAccessible::text(int startOffset, int endOffset) const
{
    const QString all = content();
    if (endOffset < 0 || endOffset > all.size())
        endOffset = int(all.size());
    // With content "abc", text(1, -1) takes the end as 3 and returns "bc"; text(5, 2) pulls the
    // start down to 2 and returns an empty string.
    startOffset = qBound(0, startOffset, endOffset);
    return all.mid(startOffset, endOffset - startOffset);
}

int ReadOnlyTextAccessible::characterCount() const
{
    return int(content().size());
}

int ReadOnlyTextAccessible::offsetAtPoint(const QPoint &) const
{
    // -1 says that no character lies under any point.
    return -1;
}

void ReadOnlyTextAccessible::scrollToSubstring(int, int)
{
}

QString ReadOnlyTextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    // An empty attribute string over the empty run from offset to offset.
    return {};
}
