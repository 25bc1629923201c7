#include "consoleview.h"

#include "qtext.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

namespace {

/// The keys of a shortcut: its own, and where it is the platform's key for a
/// standard command, the platform's other keys for it too (Ctrl+Insert
/// beside Ctrl+C on X11).
QList<QKeySequence> keysOf(form1::Shortcut shortcut)
{
    const QKeySequence key(QKeyCombination(
        shortcut.shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier,
        Qt::Key(shortcut.letter)));
    for (const QKeySequence::StandardKey standard : {QKeySequence::Copy, QKeySequence::Save}) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(standard);
        if (!bindings.isEmpty() && bindings.front() == key)
            return bindings;
    }
    return {key};
}

} // namespace

ConsoleView::ConsoleView(const console::OutputConsole &console, const FontTextMetrics &metrics,
                         QWidget *parent)
    : QWidget(parent)
    , m_console(console)
    , m_metrics(metrics)
{
    // Known before the name is set: setting it tells screen readers, which
    // makes this view's accessible object.
    installDrawnTextAccessibility();
    setObjectName(QStringLiteral("Console"));
    setAccessibleName(QStringLiteral("Console"));

    for (std::size_t i = 0; i < form1::consoleMenu.size(); ++i) {
        const form1::MenuRow &row = form1::consoleMenu[i];
        auto *action = new QAction(qText(row.caption), this);
        action->setShortcuts(keysOf(row.shortcut));
        addAction(action);
        m_actions[i] = action;
    }
    connect(action(form1::Command::Copy), &QAction::triggered, this, &ConsoleView::copy);
}

QAction *ConsoleView::action(form1::Command command) const
{
    for (std::size_t i = 0; i < form1::consoleMenu.size(); ++i)
        if (form1::consoleMenu[i].command == command)
            return m_actions[i];
    return nullptr;
}

void ConsoleView::takePage()
{
    if (m_console.revision() == m_drawnRevision)
        return;
    const int lineHeight = m_metrics.lineHeight();
    const int ascent = m_metrics.ascent();
    const std::vector<console::Run> &runs = m_console.runs();
    m_drawn.resize(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        DrawnRun &drawn = m_drawn[i];
        drawn.baseline = QPoint(runs[i].x, runs[i].line * lineHeight + ascent);
        if (drawn.utf8 != runs[i].text || drawn.text.isEmpty()) {
            drawn.utf8 = runs[i].text;
            drawn.text = qText(drawn.utf8);
        }
    }
    m_drawnRevision = m_console.revision();
    // Only what held or now holds text is drawn again.
    const QRect before = m_drawnArea;
    m_drawnArea = textArea();
    update(before.united(m_drawnArea));
    announce();
}

QRect ConsoleView::textArea() const
{
    // One column more: a glyph may reach past its advance.
    return QRect(0, 0, m_console.usedWidth() + m_metrics.columnWidth(),
                 m_console.usedLines() * m_metrics.lineHeight());
}

QString ConsoleView::pageText() const
{
    if (m_textRevision != m_console.revision()) {
        m_pageText = qText(m_console.pageText());
        m_textRevision = m_console.revision();
    }
    return m_pageText;
}

void ConsoleView::announce()
{
    if (!QAccessible::isActive())
        return;
    const QString before = m_pageText;
    const QString now = pageText();
    if (now == before)
        return;
    QAccessibleTextUpdateEvent event(this, 0, before, now);
    QAccessible::updateAccessibility(&event);
}

void ConsoleView::copy()
{
    // The page as it stands now, also while an acquisition runs.
    const QString text = pageText();
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    QApplication::clipboard()->setMimeData(data);
}

void ConsoleView::showContextMenu(const QPoint &globalPos)
{
    QMenu menu(this);
    for (QAction *action : m_actions)
        menu.addAction(action);
    menu.exec(globalPos);
}

void ConsoleView::contextMenuEvent(QContextMenuEvent *event)
{
    showContextMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                 : mapToGlobal(QPoint(0, 0)));
}

QRect ConsoleView::drawnCharacterRect(int offset) const
{
    // Where the character's line is drawn, at its column in the console's font.
    const QString page = pageText();
    offset = qBound(0, offset, int(page.size()));
    const int lineStart = offset == 0 ? 0 : int(page.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
    const int line = int(page.left(offset).count(QLatin1Char('\n')));
    const int column = offset - lineStart;
    const int width = m_metrics.columnWidth();
    const int height = m_metrics.lineHeight();
    return QRect(column * width, line * height, width, height);
}

void ConsoleView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int bottom = height() + m_metrics.ascent();
    for (const DrawnRun &run : m_drawn) {
        if (run.baseline.y() > bottom)
            break;  // runs come in line order; the rest is out of sight
        painter.drawText(run.baseline, run.text);
    }
}
