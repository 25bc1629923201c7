#pragma once

#include "readonlytextaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QRect>
#include <QString>

class QWidget;

/// What screen readers read of a widget that draws its text itself (the
/// console, a plot's table): the widget implements it, and its accessible
/// object reads the text from here, never from pixels.
class DrawnText
{
public:
    /// The whole text, line by line, as it stands now.
    virtual QString drawnText() const = 0;
    /// Where the character at offset is drawn, in the widget's coordinates.
    virtual QRect drawnCharacterRect(int offset) const = 0;
    /// What the widget is to screen readers.
    virtual QAccessible::Role drawnRole() const { return QAccessible::StaticText; }

protected:
    ~DrawnText() = default;
};

/// A widget that draws its text, for screen readers: its own name and place,
/// the role it gives, and a read-only text interface over its drawn text.
class DrawnTextAccessible : public QAccessibleWidget, public ReadOnlyTextAccessible
{
public:
    DrawnTextAccessible(QWidget *widget, const DrawnText *drawn);

    using ReadOnlyTextAccessible::text;

    /// The drawn text as the value; the rest as for any widget.
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // The text interface, over the drawn text.
    QRect characterRect(int offset) const override;

private:
    QString content() const override;

    const DrawnText *m_drawn;
};

/// Gives every widget that implements DrawnText a DrawnTextAccessible; once.
void installDrawnTextAccessibility();
