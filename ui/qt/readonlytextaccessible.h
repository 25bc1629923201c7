#pragma once

#include <QAccessibleTextInterface>
#include <QPoint>
#include <QString>

/// The text interface of an accessible object whose text is one read-only
/// string, read whole from content() at each call: nothing is selectable,
/// there is no cursor and no attribute, and offsets count UTF-16 code units.
/// Where each character is on the screen is the object's own to say
/// (characterRect).
class ReadOnlyTextAccessible : public QAccessibleTextInterface
{
public:
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    /// content() from startOffset up to endOffset; an end below 0 or past the
    /// text is its end, and the start is kept between 0 and the end.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

protected:
    /// The whole text, as it stands now.
    virtual QString content() const = 0;
};
