#include "consoleaccessible.h"

#include <QWidget>
#include <QWindow>

ConsoleArea::ConsoleArea(QWidget *form, const ConsoleSurface *surface)
    : QObject(form)
    , m_surface(surface)
{
    setObjectName(QStringLiteral("Console"));
}

QWidget *ConsoleArea::form() const
{
    return static_cast<QWidget *>(parent());
}

ConsoleAccessible::ConsoleAccessible(ConsoleArea *area)
    : m_area(area)
{
}

bool ConsoleAccessible::isValid() const
{
    return !m_area.isNull();
}

QObject *ConsoleAccessible::object() const
{
    return m_area;
}

QWindow *ConsoleAccessible::window() const
{
    return m_area ? m_area->form()->window()->windowHandle() : nullptr;
}

QAccessibleInterface *ConsoleAccessible::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface *ConsoleAccessible::parent() const
{
    return m_area ? QAccessible::queryAccessibleInterface(m_area->form()) : nullptr;
}

QAccessibleInterface *ConsoleAccessible::child(int) const
{
    return nullptr;
}

int ConsoleAccessible::childCount() const
{
    return 0;
}

int ConsoleAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QString ConsoleAccessible::text(QAccessible::Text t) const
{
    if (!m_area)
        return {};
    switch (t) {
    case QAccessible::Name:
        return QStringLiteral("Console");
    case QAccessible::Value:
        return m_area->surface()->consoleText();
    default:
        return {};
    }
}

void ConsoleAccessible::setText(QAccessible::Text, const QString &)
{
}

QRect ConsoleAccessible::rect() const
{
    if (!m_area)
        return {};
    const QWidget *form = m_area->form();
    const QRect area = m_area->surface()->consoleRect();
    return QRect(form->mapToGlobal(area.topLeft()), area.size());
}

QAccessible::Role ConsoleAccessible::role() const
{
    return QAccessible::StaticText;
}

QAccessible::State ConsoleAccessible::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    state.multiLine = true;
    state.invisible = !m_area || !m_area->form()->isVisible();
    return state;
}

void *ConsoleAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return nullptr;
}

QString ConsoleAccessible::content() const
{
    return text(QAccessible::Value);
}

QRect ConsoleAccessible::characterRect(int offset) const
{
    // Where the character's line is drawn, at its column in the console's font.
    if (!m_area)
        return {};
    const QWidget *form = m_area->form();
    const console::TextMetrics &metrics = m_area->surface()->textMetrics();
    const QString page = text(QAccessible::Value);
    offset = qBound(0, offset, int(page.size()));
    const int lineStart = offset == 0 ? 0 : int(page.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
    const int line = int(page.left(offset).count(QLatin1Char('\n')));
    const int column = offset - lineStart;
    const int width = metrics.columnWidth();
    const int height = metrics.lineHeight();
    return QRect(form->mapToGlobal(QPoint(column * width, line * height)), QSize(width, height));
}

Form1Accessible::Form1Accessible(QWidget *form, const ConsoleSurface *surface)
    : QAccessibleWidget(form, QAccessible::Window)
    , m_surface(surface)
{
}

QWidget *Form1Accessible::form() const
{
    return widget();
}

int Form1Accessible::childCount() const
{
    return QAccessibleWidget::childCount() + 1;
}

QAccessibleInterface *Form1Accessible::child(int index) const
{
    const int controls = QAccessibleWidget::childCount();
    if (index == controls)
        return QAccessible::queryAccessibleInterface(m_surface->consoleObject());
    return QAccessibleWidget::child(index);
}

int Form1Accessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (child && child->object() == m_surface->consoleObject())
        return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(child);
}

QAccessibleInterface *Form1Accessible::childAt(int x, int y) const
{
    if (QAccessibleInterface *control = QAccessibleWidget::childAt(x, y))
        return control;
    const QPoint point = form()->mapFromGlobal(QPoint(x, y));
    if (m_surface->consoleRect().contains(point))
        return QAccessible::queryAccessibleInterface(m_surface->consoleObject());
    return nullptr;
}

namespace {

QAccessibleInterface *consoleAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ConsoleArea"))
        return new ConsoleAccessible(static_cast<ConsoleArea *>(object));
    if (className == QLatin1String("Form1") && object->isWidgetType()) {
        // The window's console area knows the surface it reads.
        if (const auto *area = object->findChild<ConsoleArea *>(QString(), Qt::FindDirectChildrenOnly))
            return new Form1Accessible(static_cast<QWidget *>(object), area->surface());
    }
    return nullptr;
}

} // namespace

void installConsoleAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(consoleAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
