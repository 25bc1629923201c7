// The floor the console's own costs are measured against: the same window,
// controls, captions and font, with a page of console lines painted, but no
// card library, procedures or sample buffer.
//
//   zk583-floor                 the idle window
//   zk583-floor --acquisition   a click on AD runs the 50 ms timer for as many
//                               ticks as an acquisition takes; each tick draws
//                               the same 17 lines and sets the count box
//   zk583-floor --acquisition --scope
//                               also a second window of the scope's size,
//                               which each tick paints 16 polylines computed
//                               once at start, one per channel's lane
#include "controls.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

/// Ticks of an acquisition: 200,000 samples in batches of 5,000.
constexpr int acquisitionTicks = 41;

/// The floor of the scope window: the same size, and per channel a lane
/// holding one polyline with a low and a high point per pixel column, as the
/// scope strokes an envelope; all computed once, only painted after.
class FloorScope : public QWidget
{
public:
    FloorScope()
    {
        setWindowTitle(QStringLiteral("ZK583 floor scope"));
        resize(960, 720);   // the scope window's size
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Qt::white);
        setPalette(colours);
        const int columns = 880;
        const double laneHeight = 640.0 / 16;
        for (int k = 0; k < 16; ++k) {
            QPolygon line;
            const double middle = 40 + (k + 0.5) * laneHeight;
            const double cycles = 1 << (k % 8);   // cycles across the plot
            for (int c = 0; c < columns; ++c) {
                const double a = std::sin(2 * std::numbers::pi * cycles * c / columns);
                const double b = std::sin(2 * std::numbers::pi * cycles * (c + 1) / columns);
                line << QPoint(60 + c, int(middle - 0.45 * laneHeight * std::max(a, b)))
                     << QPoint(60 + c, int(middle - 0.45 * laneHeight * std::min(a, b)));
            }
            m_lines.push_back(line);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(QColor(0, 80, 200), 0));
        for (const QPolygon &line : m_lines)
            painter.drawPolyline(line);
    }

private:
    std::vector<QPolygon> m_lines;
};

class FloorWindow : public QWidget
{
public:
    FloorWindow(bool acquisition, QWidget *scope)
        : m_scope(scope)
    {
        resize(form1::pixels(form1::clientWidthTwips), form1::pixels(form1::clientHeightTwips));
        setWindowTitle(QStringLiteral("ZK583 floor"));
        applyCaptionFittingFont(this);
        const QHash<QString, QWidget *> controls = makeControls(this);
        if (!acquisition)
            return;
        m_countBox = static_cast<QLineEdit *>(controls.value(QStringLiteral("TAD_TEXT")));
        m_timer.setInterval(form1::timer1IntervalMs);
        connect(&m_timer, &QTimer::timeout, this, &FloorWindow::tick);
        connect(static_cast<QPushButton *>(controls.value(QStringLiteral("AD"))),
                &QPushButton::clicked, this, [this] {
                    m_ticks = 0;
                    m_timer.start();
                });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int zone = 14 * metrics.averageCharWidth();
        for (int line = 0; line < 16; ++line) {
            const int y = line * metrics.lineSpacing() + metrics.ascent();
            painter.drawText(0, y, QStringLiteral("CH %1 ").arg(line));
            painter.drawText(zone, y, QStringLiteral("Data %1 ").arg(2048 + m_ticks + line));
        }
        painter.drawText(0, 16 * metrics.lineSpacing() + metrics.ascent(),
                         QStringLiteral("max l= 200000 "));
    }

private:
    void tick()
    {
        ++m_ticks;
        m_countBox->setText(QString::number(5000 * m_ticks));
        const QFontMetrics metrics(font());
        update(0, 0, 30 * metrics.averageCharWidth(), 17 * metrics.lineSpacing());
        if (m_scope)
            m_scope->update();
        if (m_ticks >= acquisitionTicks)
            m_timer.stop();
    }

    QLineEdit *m_countBox = nullptr;
    QWidget *m_scope;
    QTimer m_timer;
    int m_ticks = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool acquisition = argc > 1 && std::strcmp(argv[1], "--acquisition") == 0;
    const bool withScope = acquisition && argc > 2 && std::strcmp(argv[2], "--scope") == 0;
    FloorScope scope;
    FloorWindow window(acquisition, withScope ? &scope : nullptr);
    window.show();
    if (withScope)
        scope.show();
    return app.exec();
}
