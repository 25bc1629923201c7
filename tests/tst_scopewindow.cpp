// The scope window on the simulated card: the traces' ink against the card's
// documented test signals worked out here, the view following a running
// acquisition, the picture on the clipboard and in a PNG file, a save that
// fails, and the table a screen reader reads.
#include "cardlibrary.h"
#include "consoleaccessible.h"
#include "form1.h"
#include "scopewindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <QScopeGuard>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// The simulated card's continuous scan, as its README documents it.
constexpr double sampleRate = 100'000;     ///< samples/s across the 16 channels
constexpr int channels = 16;
constexpr double rangeLow = -10'000;       ///< mV, the scan's range
constexpr double rangeHigh = 10'000;

/// The reading of a raw code in the scan's range, in mV.
double reading(int raw)
{
    return rangeLow + raw * (rangeHigh - rangeLow) / 4096;
}

/// What the card reads for a voltage: the nearest step, clipped.
double converted(double millivolts)
{
    const long raw = std::lround((millivolts - rangeLow) * 4096 / (rangeHigh - rangeLow));
    return reading(int(std::clamp(raw, 0L, 4095L)));
}

/// Channel ch's documented signal, in mV, for sample `scan` of the scan:
/// sample k = 16 * scan + ch is converted at k / rate from the scan's start.
/// Channels 0 and 1 follow the analog outputs, at 0 V since power-on.
double documentedSignal(int ch, std::int64_t scan)
{
    const double t = double(scan * channels + ch) / sampleRate;
    const auto phase = [t](double hertz) { return t * hertz - std::floor(t * hertz); };
    const auto sine = [&](double hertz) { return std::sin(2 * std::numbers::pi * phase(hertz)); };
    // Low at phase 0, high at half a cycle.
    const auto triangle = [&](double hertz) { return 1 - 4 * std::fabs(phase(hertz) - 0.5); };
    // High for the first half of a cycle.
    const auto square = [&](double hertz) { return phase(hertz) < 0.5 ? 1.0 : -1.0; };
    switch (ch) {
    case 2: return 5000;
    case 3: return -2500;
    case 5: return 1000;
    case 6: return 5000 * sine(97.65625);
    case 7: return 1000 * sine(12.20703125);
    case 8: return 9000 * sine(390.625);
    case 9: return 4000 * triangle(48.828125);
    case 10: return 2500 + 2500 * triangle(195.3125);
    case 11: return 3000 * square(24.4140625);
    case 12: return 2500 + 2500 * square(781.25);
    case 13: return 2000 + 500 * sine(6.103515625);
    case 14: return 9500;
    default: return 0;  // 0 and 1 at 0 V, 4 ground
    }
}

/// The highest and lowest ink of `colour` in pixel column x between rows
/// [top, bottom], all in the window's pixels; the image may have more
/// device pixels to each (a scale factor above 1).
bool inkExtent(const QImage &image, int x, int top, int bottom, QRgb colour, double &first, double &last)
{
    const double scale = image.devicePixelRatio();
    first = -1;
    last = -1;
    bool found = false;
    for (int dy = int(std::floor(top * scale)); dy < int(std::ceil((bottom + 1) * scale)); ++dy) {
        for (int dx = int(std::floor(x * scale)); dx < int(std::ceil((x + 1) * scale)); ++dx) {
            if (image.pixel(dx, dy) != colour)
                continue;
            if (!found)
                first = dy / scale;
            last = dy / scale;
            found = true;
        }
    }
    return found;
}

/// The picture's size in the window's pixels.
QSize windowPixels(const QImage &image)
{
    return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

using LostSamples = std::int32_t (*)(std::int32_t);

std::int32_t lostSamples()
{
    void *simulated = dlopen(SIMULATED_CARD, RTLD_NOW | RTLD_NOLOAD);
    if (!simulated)
        return -2;
    const auto lost = reinterpret_cast<LostSamples>(dlsym(simulated, "ZK583SIM_LostSamples"));
    const std::int32_t count = lost ? lost(0x583) : -2;
    dlclose(simulated);
    return count;
}

} // namespace

class TestScopeWindow : public QObject
{
    Q_OBJECT

private slots:
    /// One acquisition on the simulated card with the scope open, watched
    /// tick by tick; the tests below look at what it left.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void newestTimeAdvancesAndIsDrawnEachTickNothingLost();
    void inkFollowsTheDocumentedSignals_data();
    void inkFollowsTheDocumentedSignals();
    void samplesDrawnWhenZoomedIn();
    void keysWheelAndDragMoveTheView_data();
    void keysWheelAndDragMoveTheView();
    void hiddenChannelLeavesItsLaneAndTableRow();
    void pictureOnTheClipboardAndInAFile();
    void failedSaveSaysWhereAndWhy_data();
    void failedSaveSaysWhereAndWhy();
    void tableIsMadeAtMostOnceATick();
    void tableRangesForScreenReaders_data();
    void tableRangesForScreenReaders();
    void triggerHoldsARepeatingSignalStill_data();
    void triggerHoldsARepeatingSignalStill();
    void tabWalksThePlotAndTheTriggerControls();
    void openingAndClosingLeavesTheConsoleAlone();
    void closingTheConsoleEndsTheProgramWithTheScopeOpen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return QObject::eventFilter(watched, event);
    }

private:
    ScopeWindow *scope() const { return m_form->scopeWindow(); }

    std::unique_ptr<device::CardLibrary> m_library;
    std::unique_ptr<device::LibraryCard> m_card;
    std::unique_ptr<Form1> m_form;
    QList<double> m_newestAtTick;       ///< the newest time shown after each tick, in s
    QList<int> m_paintsAtTick;          ///< the plot's paints so far, at each tick
    int m_paints = 0;
    QList<bool> m_runningAtTick;       ///< whether the acquisition still ran after each tick
    QImage m_formBeforeScope;
    bool m_canMount = false;          ///< the console's window before the scope first opened
};

void TestScopeWindow::initTestCase()
{
    // The full disk and the read-only file system are small file systems
    // mounted in a mount namespace of this process's own, which ends with it.
    m_canMount = geteuid() == 0 && unshare(CLONE_NEWNS) == 0
                 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

    m_library = std::make_unique<device::CardLibrary>(
        std::vector<device::CardLibraryCandidate>{{SIMULATED_CARD, true}});
    m_card = std::make_unique<device::LibraryCard>(*m_library);
    m_form = std::make_unique<Form1>(*m_card, "Simulated card, no hardware");
    m_form->load();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_formBeforeScope = m_form->grab().toImage();

    m_form->openScope();
    QVERIFY(scope());
    QVERIFY(QTest::qWaitForWindowExposed(scope()));
    // The console's window looks just as it did.
    QCOMPARE(m_form->grab().toImage(), m_formBeforeScope);
    scope()->plot()->installEventFilter(this);
    connect(m_form.get(), &Form1::ticked, this, [this] {
        m_paintsAtTick << m_paints;
        // The newest scan on screen: the span's right edge once the samples reach it.
        const scope::View &view = scope()->view();
        m_newestAtTick << double(std::min(view.lastSample(), view.scans())) / view.scansPerSecond();
        m_runningAtTick << m_form->timer1()->isActive();
    });
    QTest::mouseClick(qobject_cast<QPushButton *>(m_form->control("AD")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->timer1()->isActive(), 15000);
}

void TestScopeWindow::cleanupTestCase()
{
    m_form.reset();
    m_card.reset();
    m_library.reset();
}

void TestScopeWindow::init()
{
    // Every channel, the whole buffer.
    for (int k = 0; k < channels; ++k)
        scope()->view().setChannelShown(k, true);
    scope()->view().fitAll();
    scope()->show();
}

void TestScopeWindow::newestTimeAdvancesAndIsDrawnEachTickNothingLost()
{
    QCOMPARE(lostSamples(), 0);
    QVERIFY2(m_newestAtTick.size() >= 20, qPrintable(QString::number(m_newestAtTick.size())));
    for (int i = 1; i < m_newestAtTick.size(); ++i) {
        if (!m_runningAtTick.at(i))
            break;
        QVERIFY2(m_newestAtTick.at(i) > m_newestAtTick.at(i - 1),
                 qPrintable(QStringLiteral("tick %1: newest %2 s, tick before: %3 s")
                                .arg(i)
                                .arg(m_newestAtTick.at(i))
                                .arg(m_newestAtTick.at(i - 1))));
        // What the tick before took in was drawn before this one came.
        QVERIFY2(m_paintsAtTick.at(i) > m_paintsAtTick.at(i - 1), qPrintable(QStringLiteral("tick %1").arg(i)));
    }
    // Once stopped, the whole buffer is shown.
    QVERIFY(!m_runningAtTick.last());
    QCOMPARE(scope()->view().firstSample(), 0);
    QCOMPARE(scope()->view().lastSample(), scope()->view().scans());
    QVERIFY(scope()->view().scans() * channels >= 200'000);
}

void TestScopeWindow::inkFollowsTheDocumentedSignals_data()
{
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<double>("zoom");   ///< the span's width against the whole buffer, from its start

    QTest::newRow("references and ground, whole buffer") << QList<int>{2, 3, 4, 5, 14} << 1.0;
    QTest::newRow("sines and a triangle, whole buffer") << QList<int>{6, 7, 8, 9} << 1.0;
    QTest::newRow("triangle, squares, offset sine, whole buffer") << QList<int>{10, 11, 12, 13} << 1.0;
    QTest::newRow("fast signals, first quarter") << QList<int>{8, 10, 12} << 0.25;
    // Noise (channel 15) has no formula to check against; it still takes its lane.
    QTest::newRow("all 16 lanes, whole buffer")
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << 1.0;
}

void TestScopeWindow::inkFollowsTheDocumentedSignals()
{
    QFETCH(QList<int>, shown);
    QFETCH(double, zoom);
    scope::View &view = scope()->view();
    for (int k = 0; k < channels; ++k)
        view.setChannelShown(k, shown.contains(k));
    view.zoom(zoom, 0.0);
    const QImage image = scope()->picture().convertToFormat(QImage::Format_RGB32);

    const ScopePlot *plot = scope()->plot();
    const QRect area = plot->plotRect();
    const int columns = area.width();
    const std::int64_t first = view.firstSample();
    const std::int64_t span = view.lastSample() - first;
    QVERIFY2(span >= 2 * columns, "the span is drawn as columns, not as samples");
    const double top = reading(4095), bottom = reading(0);

    int checked = 0;
    for (int i = 0; i < shown.size(); ++i) {
        const int ch = shown.at(i);
        int laneTop = 0, laneHeight = 0;
        plot->lane(i, int(shown.size()), laneTop, laneHeight);
        if (ch == 15)
            continue;
        // Each column's highest and lowest reading, as rows of the lane.
        std::vector<double> upper(static_cast<std::size_t>(columns)), lower(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            double high = -1e9, low = 1e9;
            for (std::int64_t s = first + c * span / columns; s < first + (c + 1) * span / columns; ++s) {
                const double mv = converted(documentedSignal(ch, s));
                high = std::max(high, mv);
                low = std::min(low, mv);
            }
            upper[std::size_t(c)] = laneTop + (top - high) / (top - bottom) * (laneHeight - 1);
            lower[std::size_t(c)] = laneTop + (top - low) / (top - bottom) * (laneHeight - 1);
        }
        for (int c = 0; c < columns; ++c) {
            // A stroke that misses its neighbour reaches half-way to it.
            double from = upper[std::size_t(c)], to = lower[std::size_t(c)];
            for (int d : {c - 1, c + 1}) {
                if (d < 0 || d >= columns)
                    continue;
                if (lower[std::size_t(d)] < upper[std::size_t(c)])
                    from = std::min(from, (lower[std::size_t(d)] + upper[std::size_t(c)]) / 2);
                if (upper[std::size_t(d)] > lower[std::size_t(c)])
                    to = std::max(to, (upper[std::size_t(d)] + lower[std::size_t(c)]) / 2);
            }
            double inkTop = 0, inkBottom = 0;
            const int x = area.left() + c;
            const QString where = QStringLiteral("CH%1, column %2 (x %3): ").arg(ch).arg(c).arg(x);
            QVERIFY2(inkExtent(image, x, laneTop - 1, laneTop + laneHeight, ScopePlot::traceColor, inkTop, inkBottom),
                     qPrintable(where + QStringLiteral("no ink")));
            QVERIFY2(std::fabs(inkTop - from) <= 1 && std::fabs(inkBottom - to) <= 1,
                     qPrintable(where + QStringLiteral("ink from row %1 to %2, expected %3 to %4")
                                           .arg(inkTop).arg(inkBottom).arg(from, 0, 'f', 1).arg(to, 0, 'f', 1)));
            ++checked;
        }
    }
    QVERIFY(checked > 0);
}

void TestScopeWindow::samplesDrawnWhenZoomedIn()
{
    // The narrowest span, a little way in: each sample a vertex, in the
    // middle of the columns its time spans, at its documented reading.
    const QList<int> shown{8, 11, 12};
    scope::View &view = scope()->view();
    for (int k = 0; k < channels; ++k)
        view.setChannelShown(k, shown.contains(k));
    view.zoom(1e-9, 0.3);
    const QImage image = scope()->picture().convertToFormat(QImage::Format_RGB32);
    const ScopePlot *plot = scope()->plot();
    const QRect area = plot->plotRect();
    const std::int64_t first = view.firstSample();
    const std::int64_t span = view.lastSample() - first;
    QVERIFY2(span < 2 * area.width(), "the span is drawn as samples");
    const double top = reading(4095), bottom = reading(0);
    for (int i = 0; i < shown.size(); ++i) {
        int laneTop = 0, laneHeight = 0;
        plot->lane(i, int(shown.size()), laneTop, laneHeight);
        for (std::int64_t s = first; s < first + span; ++s) {
            const double x = area.left() + (double(s - first) + 0.5) * area.width() / double(span);
            const double y = laneTop + (top - converted(documentedSignal(shown.at(i), s))) / (top - bottom) * (laneHeight - 1);
            double inkTop = 0, inkBottom = 0;
            bool near = false;
            for (int dx = -1; dx <= 1 && !near; ++dx)
                near = inkExtent(image, int(std::floor(x)) + dx, int(std::floor(y)) - 1, int(std::ceil(y)) + 1,
                                 ScopePlot::traceColor, inkTop, inkBottom);
            QVERIFY2(near, qPrintable(QStringLiteral("CH%1, scan %2: no ink near (%3, %4)")
                                          .arg(shown.at(i)).arg(s).arg(x, 0, 'f', 1).arg(y, 0, 'f', 1)));
        }
    }
}

void TestScopeWindow::keysWheelAndDragMoveTheView_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("command");   ///< the core's command for it; -1 for the wheel and a drag
    QTest::addColumn<double>("span");    ///< the span after, against the quarter before; NaN: the core's alone
    QTest::addColumn<double>("moved");   ///< how far the left edge moved, in spans before; NaN: to an end

    using scope::Command;
    const double core = qQNaN();
    QTest::newRow("key +") << "+" << int(Command::ZoomIn) << 0.5 << 0.25;
    QTest::newRow("key -") << "-" << int(Command::ZoomOut) << 2.0 << -0.5;
    QTest::newRow("key Up") << "Up" << int(Command::ZoomIn) << 0.5 << 0.25;
    QTest::newRow("key Down") << "Down" << int(Command::ZoomOut) << 2.0 << -0.5;
    QTest::newRow("key Left") << "Left" << int(Command::Earlier) << 1.0 << -0.25;
    QTest::newRow("key Right") << "Right" << int(Command::Later) << 1.0 << 0.25;
    QTest::newRow("key Home") << "Home" << int(Command::Start) << 1.0 << qQNaN();
    QTest::newRow("key End") << "End" << int(Command::Newest) << 1.0 << qQNaN();
    QTest::newRow("Fit all, Ctrl+0") << "Ctrl+0" << int(Command::FitAll) << 4.0 << qQNaN();
    QTest::newRow("next event, N, trigger on CH11") << "N" << int(Command::NextEvent) << 1.0 << core;
    QTest::newRow("previous event, P, trigger on CH11") << "P" << int(Command::PreviousEvent) << 1.0 << core;
    QTest::newRow("copy, Ctrl+C: the view stays") << "Ctrl+C" << int(Command::CopyPicture) << 1.0 << 0.0;
    QTest::newRow("save, Ctrl+S: the view stays") << "Ctrl+S" << int(Command::SavePicture) << 1.0 << 0.0;
    QTest::newRow("wheel up at the left edge") << "wheel up 0" << -1 << 0.5 << 0.0;
    QTest::newRow("wheel down at the right edge") << "wheel down 1" << -1 << 2.0 << -1.0;
    QTest::newRow("drag a tenth of the plot to the right") << "drag 0.1" << -1 << 1.0 << -0.1;
}

void TestScopeWindow::keysWheelAndDragMoveTheView()
{
    QFETCH(QString, input);
    QFETCH(int, command);
    QFETCH(double, span);
    QFETCH(double, moved);
    // The core, fed the same acquisition, given the same command: where the
    // window's span must go.
    scope::Scope reference(scope::feedFrom(m_form->procedures(), [] { return false; }));
    reference.tick();
    const bool events = input == "N" || input == "P";
    if (events) {
        // The trigger on CH11's square, through the window's own controls.
        auto *channel = qobject_cast<QComboBox *>(scope()->triggerControl(scope::texts::triggerChannel));
        auto *on = qobject_cast<QCheckBox *>(scope()->triggerControl(scope::texts::triggerOn));
        QVERIFY(channel && on);
        channel->setCurrentIndex(11);
        on->setChecked(true);
        scope::TriggerSettings settings;
        settings.enabled = true;
        settings.channel = 11;
        QVERIFY(scope()->scope().trigger() == settings);
        QCOMPARE(reference.setTrigger(settings), std::nullopt);
    }
    const auto cleanup = qScopeGuard([this] {
        qobject_cast<QCheckBox *>(scope()->triggerControl(scope::texts::triggerOn))->setChecked(false);
    });
    scope::View &view = scope()->view();
    // A quarter of the buffer, in its middle.
    view.zoom(0.25, 0.5);
    reference.view().zoom(0.25, 0.5);
    const double first = view.first(), width = view.span(), scans = double(view.scans());
    ScopePlot *plot = scope()->plot();
    const QRect area = plot->plotRect();
    const auto at = [&](double fraction) {
        return QPoint(area.left() + int(std::lround(fraction * area.width())), area.center().y());
    };
    QString dialog;
    if (input.startsWith("wheel")) {
        const QPoint where = at(input.endsWith('0') ? 0.0 : 1.0);
        const int notches = input.contains("up") ? 1 : -1;
        QWheelEvent wheel(where, plot->mapToGlobal(where), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        reference.wheel(notches, double(where.x() - area.left()) / area.width());
    } else if (input.startsWith("drag")) {
        QTest::mousePress(plot, Qt::LeftButton, {}, at(0.5));
        QTest::mouseMove(plot, at(0.55));
        QTest::mouseMove(plot, at(0.6));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, at(0.6));
        reference.drag(at(0.55).x() - at(0.5).x(), area.width());
        reference.drag(at(0.6).x() - at(0.55).x(), area.width());
    } else {
        if (input == "Ctrl+S") {
            // The platform's save dialog opens; it is closed unanswered.
            QTimer::singleShot(0, this, [&dialog] {
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    dialog = modal->windowTitle();
                    modal->close();
                }
            });
        }
        if (input.startsWith("Ctrl"))
            QTest::keySequence(scope(), QKeySequence(input));   // the window's shortcut
        else {
            plot->setFocus();
            QTest::keyClick(plot, QKeySequence(input)[0].key());
        }
        reference.run(scope::Command(command));
    }
    // The core's own command put the span here.
    QCOMPARE(view.first(), reference.view().first());
    QCOMPARE(view.span(), reference.view().span());
    if (input == "Ctrl+S")
        QCOMPARE(dialog, QStringLiteral("Save picture"));
    if (input == "Ctrl+C")
        QVERIFY(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32)
                == scope()->picture().convertToFormat(QImage::Format_RGB32));
    if (events) {
        // The event at the trigger position, and said where a screen reader reads it.
        const QString said = QString::fromStdString(reference.eventText());
        QVERIFY2(said.startsWith("event "), qPrintable(said));
        QTRY_VERIFY2(scope()->tableText().endsWith("Trigger\t" + said + "\n"), qPrintable(scope()->tableText()));
        return;
    }
    // A pixel's worth of scans, and a half for the pointer's rounding.
    const double pixel = 1.5 * width / area.width();
    QVERIFY2(std::fabs(view.span() - span * width) <= 1, qPrintable(QString::number(view.span())));
    if (input == "Home")
        QCOMPARE(view.first(), 0.0);
    else if (!std::isnan(moved))
        QVERIFY2(std::fabs(view.first() - (first + moved * width)) <= pixel,
                 qPrintable(QStringLiteral("left edge at %1, was %2").arg(view.first()).arg(first)));
    else
        QCOMPARE(view.first() + view.span(), scans);
}

void TestScopeWindow::hiddenChannelLeavesItsLaneAndTableRow()
{
    // CH3 unticked in the context menu's channel list.
    QStringList channelItems;
    QTimer::singleShot(0, this, [&channelItems] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (!action->menu())
                continue;
            for (QAction *channel : action->menu()->actions()) {
                if (channel->isCheckable())
                    channelItems << channel->text() + (channel->isChecked() ? " shown" : "");
                if (channel->text() == "CH3")
                    channel->setChecked(false);
            }
        }
        menu->close();
    });
    const QPoint at = scope()->plot()->plotRect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, scope()->mapToGlobal(at));
    QApplication::sendEvent(scope(), &event);
    QCOMPARE(channelItems.size(), channels);
    QCOMPARE(channelItems.first(), QStringLiteral("CH0 shown"));

    QCOMPARE(scope()->view().shownChannels().size(), std::size_t(channels - 1));
    QVERIFY(!scope()->view().channelShown(3));
    QTRY_VERIFY(!scope()->tableText().contains("\nCH3\t"));
    QVERIFY(scope()->tableText().contains("\nCH4\t"));
    // Fifteen lanes: CH4 takes the fourth, and each lane's edge is drawn where it now ends.
    const QImage image = scope()->picture().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    for (int i = 0; i < channels - 1; ++i) {
        int laneTop = 0, laneHeight = 0;
        scope()->plot()->lane(i, channels - 1, laneTop, laneHeight);
        const QPoint edge(scope()->plot()->plotRect().left() + 3, laneTop + laneHeight);
        const QRgb seen = image.pixel(QPoint(int(edge.x() * ratio), int(edge.y() * ratio)));
        QVERIFY2(seen == ScopePlot::laneEdgeColor,
                 qPrintable(QStringLiteral("lane %1's edge at y %2 is %3").arg(i).arg(edge.y()).arg(seen, 0, 16)));
    }
    int top = 0, height = 0;
    double first = 0, last = 0;
    scope()->plot()->lane(3, channels - 1, top, height);
    const double ground = top + (reading(4095) - reading(2048)) / (reading(4095) - reading(0)) * (height - 1);
    QVERIFY(inkExtent(image, scope()->plot()->plotRect().left() + 10, top, top + height - 1,
                      ScopePlot::traceColor, first, last));
    QVERIFY2(std::fabs(first - ground) <= 1 && std::fabs(last - ground) <= 1,
             qPrintable(QStringLiteral("ink %1..%2, ground at %3").arg(first).arg(last).arg(ground)));
}

void TestScopeWindow::pictureOnTheClipboardAndInAFile()
{
    const QImage view = scope()->picture().convertToFormat(QImage::Format_RGB32);
    // The plot, whole: the trigger's controls above it are not part of the picture.
    QCOMPARE(windowPixels(view), scope()->plot()->size());
    const QSize devicePixels = view.size();

    scope()->copyPicture();
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), devicePixels);
    QVERIFY(copied == view);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("scope.png"));
    QVERIFY(scope()->savePictureAndTell(path));
    QImage saved;
    QVERIFY(saved.load(path, "PNG"));
    QCOMPARE(saved.size(), devicePixels);
    QVERIFY(saved.convertToFormat(QImage::Format_RGB32) == view);
    // Nothing else is left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"scope.png"});
}

void TestScopeWindow::failedSaveSaysWhereAndWhy_data()
{
    QTest::addColumn<QString>("folder");     ///< relative to a fresh temporary folder
    QTest::addColumn<QString>("why");

    QTest::newRow("folder missing") << "missing" << "No such file or directory";
    QTest::newRow("folder is a file") << "file" << "Not a directory";
    QTest::newRow("folder read-only") << "read-only" << "Permission denied";
    QTest::newRow("read-only file system") << "read-only fs" << "not writable";
    QTest::newRow("disk full") << "full" << "No space left on device";
}

void TestScopeWindow::failedSaveSaysWhereAndWhy()
{
    QFETCH(QString, folder);
    QFETCH(QString, why);
    QTemporaryDir base;
    QFile file(base.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString path = base.filePath(folder + QStringLiteral("/scope.png"));
    const QByteArray earlier = "an earlier picture of this name";
    if (folder == "read-only") {
        if (geteuid() == 0)
            QSKIP("the superuser writes into a read-only folder");
        QVERIFY(QDir(base.path()).mkdir(folder));
        QVERIFY(QFile::setPermissions(base.filePath(folder), QFile::ReadOwner | QFile::ExeOwner));
    }
    const bool mounted = folder == "read-only fs" || folder == "full";
    const QString mountPoint = base.filePath(QStringLiteral("mounted"));
    if (mounted) {
        // A small file system of the test's own, holding an earlier file of that name.
        if (!m_canMount)
            QSKIP("needs root and a mount namespace to mount a small file system");
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("mounted")));
        QVERIFY(mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=16k") == 0);
        path = QDir(mountPoint).filePath(QStringLiteral("scope.png"));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write(earlier);
        kept.close();
        if (folder == "read-only fs")
            QVERIFY(mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs",
                          MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    }
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    });

    QString told;
    QTimer::singleShot(0, this, [&told] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            told = box->text();
            box->close();
        }
    });
    QVERIFY(!scope()->savePictureAndTell(path));
    QVERIFY2(told.contains(path) && told.contains(why), qPrintable(told));
    if (mounted) {
        // The earlier file is as it was, and nothing is left beside it.
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), earlier);
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), QStringList{"scope.png"});
    }
}

void TestScopeWindow::tableIsMadeAtMostOnceATick()
{
    QTRY_VERIFY(!scope()->tableText().isEmpty());
    const QString before = scope()->tableText();
    // Twenty-one zooms in one go, as fast as keys repeat: the table is not
    // made again at each, but once, within a tick after them.
    ScopePlot *plot = scope()->plot();
    plot->setFocus();
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(plot, i % 2 ? Qt::Key_Minus : Qt::Key_Plus);
    QTest::keyClick(plot, Qt::Key_Plus);
    QCOMPARE(scope()->tableText(), before);
    QTRY_VERIFY(scope()->tableText() != before);
    QCOMPARE(scope()->tableText(), QString::fromStdString(scope()->view().tableText()));
}

void TestScopeWindow::tableRangesForScreenReaders_data()
{
    QTest::addColumn<bool>("console");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");   ///< -1: to the end

    for (const bool console : {false, true}) {
        const QString what = console ? QStringLiteral("console, ") : QStringLiteral("scope table, ");
        QTest::newRow(qPrintable(what + "whole")) << console << 0 << -1;
        QTest::newRow(qPrintable(what + "first line's middle")) << console << 3 << 5;
        QTest::newRow(qPrintable(what + "second line")) << console << -2 << 0;  // found below
        QTest::newRow(qPrintable(what + "inside, to the end")) << console << 20 << -1;
        QTest::newRow(qPrintable(what + "one character")) << console << 7 << 1;
    }
}

void TestScopeWindow::tableRangesForScreenReaders()
{
    QFETCH(bool, console);
    QFETCH(int, start);
    QFETCH(int, length);
    scope()->tableStale();
    QTRY_VERIFY(!scope()->tableText().isEmpty());
    QObject *object = console ? static_cast<QObject *>(m_form->consoleObject()) : scope()->plot();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
    QVERIFY(accessible);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    const QString all = console ? m_form->consoleText() : scope()->tableText();
    if (!console) {
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Scope"));
        QCOMPARE(accessible->role(), QAccessible::Chart);
        QVERIFY(all.startsWith("Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)\nCH0\t"));
    }
    if (start == -2) {
        // The second line, without its line end.
        start = int(all.indexOf(QLatin1Char('\n'))) + 1;
        length = int(all.indexOf(QLatin1Char('\n'), start)) - start;
    }
    QVERIFY(start + std::max(length, 0) <= all.size());
    const int end = length < 0 ? -1 : start + length;
    QCOMPARE(text->characterCount(), int(all.size()));
    QCOMPARE(text->text(start, end), length < 0 ? all.mid(start) : all.mid(start, length));
}

void TestScopeWindow::triggerHoldsARepeatingSignalStill_data()
{
    QTest::addColumn<bool>("trigger");

    QTest::newRow("trigger on CH11: its lane stands still") << true;
    QTest::newRow("no trigger: its lane moves on") << false;
}

void TestScopeWindow::triggerHoldsARepeatingSignalStill()
{
    // The acquisition taken at the start, replayed to a scope window of its
    // own a tick's worth of scans at a time, each tick given here, so that
    // however slow the machine no tick is missed or late: CH11 alone (the
    // +-3 V square of exactly 256 scans a cycle) in a tenth of a second, and
    // at each tick its trace's pixels.
    QFETCH(bool, trigger);
    scope::Feed recorded = scope::feedFrom(m_form->procedures(), [] { return false; });
    const scope::Acquisition whole = recorded.acquisition();
    const std::int64_t scans = whole.samplesTaken / channels;
    const auto perTick = std::int64_t(std::llround(whole.scansPerSecond * form1::timer1IntervalMs / 1000));
    QVERIFY(scans >= 20 * perTick);
    std::int64_t given = 0;
    scope::Feed feed;
    feed.millivolts = recorded.millivolts;
    feed.acquisition = [&] {
        scope::Acquisition now = whole;
        now.samplesTaken = given * channels;
        now.number = whole.number + 1;
        now.running = given < scans;
        return now;
    };
    ScopeWindow replay(std::move(feed));
    replay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&replay));
    for (int k = 0; k < channels; ++k)
        replay.view().setChannelShown(k, k == 11);
    auto *channel = qobject_cast<QComboBox *>(replay.triggerControl(scope::texts::triggerChannel));
    auto *on = qobject_cast<QCheckBox *>(replay.triggerControl(scope::texts::triggerOn));
    channel->setCurrentIndex(11);
    on->setChecked(trigger);
    QCOMPARE(replay.scope().trigger().enabled, trigger);

    QList<QByteArray> traces;
    QList<std::optional<scope::Sweep::State>> states;
    bool zoomed = false;
    while (given < scans) {
        given = std::min(scans, given + perTick);
        replay.refresh();
        if (given == scans)
            break;
        if (!zoomed) {
            // The live span to a tenth of a second, once that much is taken.
            if (given >= whole.scansPerSecond / 10) {
                replay.view().zoom(0.1);
                zoomed = true;
            }
            continue;
        }
        // The trace alone: its colour in the plot, the grid and the labels left out.
        const QImage picture = replay.picture().convertToFormat(QImage::Format_RGB32);
        const QRect plot = replay.plot()->plotRect();
        const qreal ratio = picture.devicePixelRatio();
        const int left = int(plot.left() * ratio), top = int(plot.top() * ratio);
        const int width = std::min(int(plot.width() * ratio), picture.width() - left);
        const int height = std::min(int(plot.height() * ratio), picture.height() - top);
        QByteArray trace(qsizetype(width) * height, '\0');
        const QRgb colour = ScopePlot::traceColor;
        for (int y = 0; y < height; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(top + y)) + left;
            char *bits = trace.data() + qsizetype(y) * width;
            for (int x = 0; x < width; ++x)
                bits[x] = row[x] == colour;
        }
        traces << trace;
        states << replay.scope().sweepState();
    }
    QVERIFY2(traces.size() >= 20, qPrintable(QString::number(traces.size())));
    int same = 0, pairs = 0;
    for (int i = 1; i < traces.size(); ++i) {
        // A tick that runs free (Auto, after two sweeps without an event) is not held still.
        if (trigger && (states.at(i - 1) != scope::Sweep::State::Triggered
                        || states.at(i) != scope::Sweep::State::Triggered))
            continue;
        ++pairs;
        same += traces.at(i) == traces.at(i - 1);
    }
    if (trigger) {
        QVERIFY2(pairs >= 15, qPrintable(QStringLiteral("%1 ticks triggered").arg(pairs)));
        QVERIFY2(same == pairs, qPrintable(QStringLiteral("%1 of %2 ticks drew the lane as the tick before").arg(same).arg(pairs)));
    } else {
        QVERIFY2(same <= pairs / 4, qPrintable(QStringLiteral("%1 of %2 ticks drew the lane as the tick before").arg(same).arg(pairs)));
    }
}

void TestScopeWindow::tabWalksThePlotAndTheTriggerControls()
{
    // From the plot, Tab goes through the trigger's controls in the strip's
    // order and comes round to the plot; Shift+Tab goes back.
    namespace texts = scope::texts;
    QWidget *plot = scope()->plot();
    QList<QWidget *> order;
    for (const std::string_view label : {texts::triggerOn, texts::triggerChannel, texts::triggerLevel, texts::slope,
                                         texts::mode, texts::hysteresis, texts::position, texts::holdoff})
        order << scope()->triggerControl(label);
    order << plot;
    const auto focused = [this] {
        QWidget *focus = scope()->focusWidget();
        return focus && focus->focusProxy() ? focus->focusProxy() : focus;
    };
    plot->setFocus();
    for (QWidget *next : order) {
        QTest::keyClick(scope()->focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused(), next);
    }
    QTest::keyClick(plot, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), order.at(order.size() - 2));
    QTest::keyClick(scope()->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), order.at(order.size() - 3));
    plot->setFocus();
}

void TestScopeWindow::openingAndClosingLeavesTheConsoleAlone()
{
    const QString page = m_form->consoleText();
    const QImage before = m_form->grab().toImage();
    scope()->close();
    QVERIFY(!scope()->isVisible());
    QCOMPARE(m_form->grab().toImage(), before);
    m_form->openScope();
    QVERIFY(scope()->isVisible());
    QCOMPARE(m_form->grab().toImage(), before);
    QCOMPARE(m_form->consoleText(), page);
    QVERIFY(!m_form->timer1()->isActive());
}

void TestScopeWindow::closingTheConsoleEndsTheProgramWithTheScopeOpen()
{
    // As the program runs: its event loop, ended by closing the console's
    // window, whatever the scope shows. Should it not end, a timer ends it
    // with another code.
    QVERIFY(scope()->isVisible());
    QTimer::singleShot(0, m_form.get(), &QWidget::close);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(3); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestScopeWindow)
#include "tst_scopewindow.moc"
