#pragma once

#include "readonlytextaccessible.h"
#include "textmetrics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <QPointer>
#include <QString>

class ConsoleArea;

/// What screen readers read of a window that paints a console area: the
/// window implements it, so that the accessible objects need not know the
/// window's class.
class ConsoleSurface
{
public:
    virtual ~ConsoleSurface() = default;
    /// The console page as plain text, line by line.
    virtual QString consoleText() const = 0;
    /// The part of the window the console's text is drawn in.
    virtual QRect consoleRect() const = 0;
    /// The metrics the console is laid out in.
    virtual const console::TextMetrics &textMetrics() const = 0;
    /// Stands for the console area in the accessible tree.
    virtual ConsoleArea *consoleObject() const = 0;
};

/// Stands for the console area in the accessible tree: the area is painted
/// on the window itself and is no widget of its own.
class ConsoleArea : public QObject
{
    Q_OBJECT

public:
    /// form is the window, which is also its surface.
    ConsoleArea(QWidget *form, const ConsoleSurface *surface);
    QWidget *form() const;
    const ConsoleSurface *surface() const { return m_surface; }

private:
    const ConsoleSurface *m_surface;
};

/// The console area for screen readers: static text whose text is the page,
/// line by line, as Copy gives it.
class ConsoleAccessible : public QAccessibleInterface, public ReadOnlyTextAccessible
{
public:
    explicit ConsoleAccessible(ConsoleArea *area);

    using ReadOnlyTextAccessible::text;

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // The text interface, over the page.
    QRect characterRect(int offset) const override;

private:
    QString content() const override;

    QPointer<ConsoleArea> m_area;
};

/// The window for screen readers: its controls, then the console area.
class Form1Accessible : public QAccessibleWidget
{
public:
    Form1Accessible(QWidget *form, const ConsoleSurface *surface);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

private:
    QWidget *form() const;
    const ConsoleSurface *m_surface;
};

/// Makes the window and its console area known to Qt's accessibility; once.
void installConsoleAccessibility();
