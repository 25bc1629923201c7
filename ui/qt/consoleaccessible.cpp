/*
 * Gives Qt's accessibility layer an object for each widget that implements DrawnText.
 * installDrawnTextAccessibility registers the factory once, and the factory builds a
 * DrawnTextAccessible for a matching widget. That object reads the text, character places and role
 * through the DrawnText pointer. It reports the text as the value, read-only and multi-line.
 */
#include "consoleaccessible.h"

#include <QWidget>

DrawnTextAccessible::DrawnTextAccessible(QWidget *widget, const DrawnText *drawn)
    : QAccessibleWidget(widget, drawn->drawnRole())
    , m_drawn(drawn)
{
}

QString DrawnTextAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return content();
    return QAccessibleWidget::text(t);
}

QAccessible::State DrawnTextAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    return state;
}

void *DrawnTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The same object serves as the text interface, cast to its QAccessibleTextInterface base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QRect DrawnTextAccessible::characterRect(int offset) const
{
    // Once the widget is gone, the object is invalid, and m_drawn is not read.
    if (!isValid())
        return {};
    const QRect local = m_drawn->drawnCharacterRect(offset);
    // Screen readers expect screen coordinates, so only the corner is mapped and the size is kept.
    return QRect(widget()->mapToGlobal(local.topLeft()), local.size());
}

QString DrawnTextAccessible::content() const
{
    return isValid() ? m_drawn->drawnText() : QString();
}

namespace {

QAccessibleInterface *drawnTextAccessibleFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // Whatever class Qt asks for: the widget tells what it is by what it implements.
    if (const auto *drawn = dynamic_cast<const DrawnText *>(object))
        return new DrawnTextAccessible(static_cast<QWidget *>(object), drawn);
    return nullptr;
}

} // namespace

void installDrawnTextAccessibility()
{
    // The static initializer runs once, so repeated calls install no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(drawnTextAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
