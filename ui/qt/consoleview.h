#pragma once

#include "consoleaccessible.h"
#include "fonttextmetrics.h"
#include "form1description.h"
#include "outputconsole.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QAction;

/// The console's output as the window shows it: the output console's runs,
/// drawn where the model put them, with Copy and the console area's context
/// menu. It lays nothing out itself: the model does.
class ConsoleView : public QWidget, public DrawnText
{
    Q_OBJECT

public:
    /// Draws console, which is laid out in metrics, the metrics of the font
    /// the view has from its parent.
    ConsoleView(const console::OutputConsole &console, const FontTextMetrics &metrics,
                QWidget *parent);

    /// The action of a row of the context menu, with its shortcut, which
    /// works anywhere in the window. Copy is the view's own; the owner runs
    /// the others.
    QAction *action(form1::Command command) const;
    /// Takes the page over if the model changed since: draws again what held
    /// or now holds text, and tells screen readers.
    void takePage();
    /// The page as plain text, line by line (see OutputConsole::pageText).
    QString pageText() const;
    /// Puts the page on the clipboard as plain UTF-8 text.
    void copy();
    /// Opens the context menu at a point on the screen.
    void showContextMenu(const QPoint &globalPos);

    QString drawnText() const override { return pageText(); }
    QRect drawnCharacterRect(int offset) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    /// The part of the view that the model's text covers.
    QRect textArea() const;
    /// Tells screen readers that the page changed from before to now.
    void announce();

    /// A run of console text as the view draws it; its text is made again
    /// only when the run's text changes from one page to the next.
    struct DrawnRun
    {
        QPoint baseline;
        std::string utf8;
        QString text;
    };

    const console::OutputConsole &m_console;
    const FontTextMetrics &m_metrics;
    std::array<QAction *, form1::consoleMenu.size()> m_actions{};
    std::vector<DrawnRun> m_drawn;
    std::uint64_t m_drawnRevision = 0;
    QRect m_drawnArea;              ///< what the drawn runs cover
    mutable QString m_pageText;     ///< the page as text, as of m_textRevision
    mutable std::uint64_t m_textRevision = ~std::uint64_t{0};
};
