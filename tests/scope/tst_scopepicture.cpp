// The scope's picture without pixels: what Scope::draw fills, strokes and
// writes on a recording canvas, in order, in the fixed-width metrics (so
// that positions are columns and lines), against rows and columns worked
// out here from a square wave; and the pointer's readout and drag.
#include "recordingcanvas.h"
#include "scope.h"
#include "squarebuffer.h"

#include <QTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

using scope::Box;
using Kind = Drawn::Kind;

Q_DECLARE_METATYPE(Box)

namespace {

namespace colours = scope::colours;

/// 200 x 60 in fixed-width metrics: the plot is {21, 5, 190, 55}, 169
/// columns; two lanes, their traces in rows 6..28 and 31..53.
constexpr int width = 200;
constexpr int height = 60;

/// The row of a reading in a trace area, for the identity table's 0..4095 mV.
int rowOf(double millivolts, const Box &area)
{
    return int(std::lround(area.top + (4095 - millivolts) / 4095 * (area.height() - 1)));
}

double number(const std::string &text)
{
    double value = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::vector<Drawn> of(const std::vector<Drawn> &drawn, Kind kind, scope::Colour colour)
{
    std::vector<Drawn> found;
    std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(found),
                 [&](const Drawn &d) { return d.kind == kind && d.colour == colour; });
    return found;
}

QString texts(const std::vector<Drawn> &drawn)
{
    QStringList all;
    for (const Drawn &d : drawn) {
        if (d.kind == Kind::Text)
            all << QString::fromStdString(d.label.text);
    }
    return all.join(QLatin1Char('|'));
}

} // namespace

class TestScopePicture : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void beforeAnySampleOnlyTheHeading();
    void pictureBackToFront();
    void triggerMarksUnderTheTraces_data();
    void triggerMarksUnderTheTraces();
    void zoomedInTheSamplesAreJoinedInTheirLane();
    void lanesLayerIsDrawnAgainOnlyWhenItChanges();
    void pointerReadsOutWhatLiesUnderIt_data();
    void pointerReadsOutWhatLiesUnderIt();
    void dragPansWithThePointerWhileTheButtonIsDown();

private:
    const console::FixedWidthMetrics m_metrics;
    const scope::Layout m_layout{width, height, m_metrics};
};

void TestScopePicture::init()
{
    QCOMPARE(m_layout.plot(), (Box{21, 5, 190, 55}));
}

void TestScopePicture::beforeAnySampleOnlyTheHeading()
{
    SquareBuffer buffer(1000, 100);
    buffer.taken = 0;
    scope::Scope scope(buffer.feed());
    scope.tick();
    RecordingCanvas canvas;
    scope.draw(m_layout, canvas);
    QCOMPARE(canvas.drawn.size(), std::size_t(2));
    QCOMPARE(canvas.drawn[0].box, (Box{0, 0, width, height}));
    QCOMPARE(canvas.drawn[0].colour, colours::background);
    QCOMPARE(texts(canvas.drawn), QString::fromUtf8(scope::texts::noSamples.data()));
}

void TestScopePicture::pictureBackToFront()
{
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    RecordingCanvas canvas;
    scope.draw(m_layout, canvas);
    const std::vector<Drawn> &drawn = canvas.drawn;
    const Box plot = m_layout.plot();

    // The whole picture cleared first.
    QCOMPARE(drawn.front().kind, Kind::Fill);
    QCOMPARE(drawn.front().box, (Box{0, 0, width, height}));

    // The time grid across the plot, under the lanes' layer, each line
    // labelled below the plot with the time of its column.
    const auto layer = std::find_if(drawn.begin(), drawn.end(), [](const Drawn &d) { return d.kind == Kind::Layer; });
    QVERIFY(layer != drawn.end());
    std::vector<int> gridColumns;
    for (auto d = drawn.begin(); d != layer; ++d) {
        if (d->kind == Kind::Line && !d->inLayer) {
            QCOMPARE(d->colour, colours::grid);
            QCOMPARE(d->box, (Box{d->box.left, plot.top, d->box.left, plot.bottom - 1}));
            gridColumns.push_back(d->box.left);
        }
    }
    std::vector<int> labelColumns;
    for (auto d = layer; d != drawn.end(); ++d) {
        if (d->kind != Kind::Text || d->label.y != plot.bottom + m_layout.gap() || d->label.text == "s")
            continue;
        QCOMPARE(d->label.align, scope::Align::Centre);
        const double scan = number(d->label.text) * 1000;
        QCOMPARE(d->label.x, plot.left + int(std::lround(scan * plot.width() / 1000)));
        labelColumns.push_back(d->label.x);
    }
    QVERIFY(gridColumns.size() >= 2);
    QCOMPARE(labelColumns, gridColumns);

    // In the layer, each lane's millivolt grid, a label at each line's row,
    // and its edge along its bottom row.
    int millivoltLines = 0;
    for (int lane = 0; lane < 2; ++lane) {
        const Box box = m_layout.lane(lane, 2);
        const Box area = scope::Layout::traceArea(box);
        for (const Drawn &d : drawn) {
            if (!d.inLayer || d.kind != Kind::Text || d.label.y < box.top || d.label.y >= box.bottom)
                continue;
            const int row = rowOf(number(d.label.text), area);
            QVERIFY2(std::any_of(drawn.begin(), drawn.end(), [&](const Drawn &line) {
                         return line.inLayer && line.kind == Kind::Line && line.colour == colours::grid
                             && line.box == Box{plot.left, row, plot.right - 1, row};
                     }), d.label.text.c_str());
            QCOMPARE(d.label.x, plot.right + m_layout.gap());
            ++millivoltLines;
        }
        const int edge = box.bottom - 1;
        QVERIFY(std::any_of(drawn.begin(), drawn.end(), [&](const Drawn &d) {
            return d.inLayer && d.colour == colours::laneEdge && d.box == Box{m_layout.edgeLeft(), edge, plot.right - 1, edge};
        }));
    }
    QVERIFY(millivoltLines >= 4);

    // The traces over all that: a stroke in every column, inside its lane;
    // CH0 flat at 0 mV, CH1 from 1000 to 3000 mV, reaching both in the
    // columns where it rises or falls.
    const std::vector<Drawn> traces = of(drawn, Kind::Strokes, colours::trace);
    QCOMPARE(traces.size(), std::size_t(2));
    QVERIFY(std::find_if(drawn.begin(), drawn.end(), [](const Drawn &d) { return d.kind == Kind::Strokes; }) > layer);
    for (int lane = 0; lane < 2; ++lane) {
        const Box area = scope::Layout::traceArea(m_layout.lane(lane, 2));
        const std::vector<scope::Stroke> &strokes = traces[std::size_t(lane)].strokes;
        QCOMPARE(int(strokes.size()), plot.width());
        int both = 0;
        for (int c = 0; c < plot.width(); ++c) {
            const scope::Stroke &s = strokes[std::size_t(c)];
            QCOMPARE(s.column, plot.left + c);
            const QString where = QStringLiteral("lane %1, column %2: rows %3..%4").arg(lane).arg(c).arg(s.top).arg(s.bottom);
            if (lane == 0) {
                QVERIFY2(s.top == rowOf(0, area) && s.bottom == s.top, qPrintable(where));
                continue;
            }
            QVERIFY2(s.top >= rowOf(3000, area) && s.bottom <= rowOf(1000, area) && s.top <= s.bottom, qPrintable(where));
            both += s.top == rowOf(3000, area) && s.bottom == rowOf(1000, area);
        }
        // Its 19 edges: nearly every one within a column, not at the join of two.
        if (lane == 1)
            QVERIFY2(both >= 15, qPrintable(QString::number(both)));
    }

    // The channels' names beside their lanes, then the heading, last.
    for (int lane = 0; lane < 2; ++lane) {
        const scope::Label name = m_layout.nameLabel(m_layout.lane(lane, 2), "CH" + std::to_string(lane));
        QVERIFY(std::any_of(drawn.begin(), drawn.end(), [&](const Drawn &d) {
            return d.kind == Kind::Text && d.label.text == name.text && d.label.x == name.x && d.label.y == name.y;
        }));
    }
    QCOMPARE(drawn.back().label.text, scope.heading());
}

void TestScopePicture::triggerMarksUnderTheTraces_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("sourceShown");
    QTest::addColumn<bool>("event");    ///< Next event moved to the first rising edge, at scan 50

    QTest::newRow("source shown, event shown: the level and the event's time") << true << true << true;
    QTest::newRow("source hidden: the event's time alone") << true << false << true;
    QTest::newRow("no event shown: the level alone") << true << true << false;
    QTest::newRow("trigger off: no mark") << false << true << false;
}

void TestScopePicture::triggerMarksUnderTheTraces()
{
    QFETCH(bool, enabled);
    QFETCH(bool, sourceShown);
    QFETCH(bool, event);
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    scope::TriggerSettings settings;
    settings.enabled = enabled;
    settings.channel = 1;
    settings.levelMillivolts = 2000;
    QCOMPARE(scope.setTrigger(settings), std::nullopt);
    scope.setChannelShown(1, sourceShown);
    scope.view().show(0, 200);
    if (event) {
        scope.run(scope::Command::NextEvent);
        QCOMPARE(scope.view().first(), 30.0);   // the event at the trigger position, 10 % in
    }
    RecordingCanvas canvas;
    scope.draw(m_layout, canvas);

    const Box plot = m_layout.plot();
    std::vector<Box> expected;
    if (enabled && sourceShown) {
        const int row = rowOf(2000, scope::Layout::traceArea(m_layout.lane(1, 2)));
        expected.push_back({plot.left, row, plot.right - 1, row});
    }
    if (event) {
        // The middle of scan 50, 20.5 scans into a span of 200.
        const int x = plot.left + int(std::floor(20.5 * plot.width() / 200));
        expected.push_back({x, plot.top, x, plot.bottom - 1});
    }
    std::vector<Box> marks;
    for (const Drawn &d : of(canvas.drawn, Kind::Line, colours::trigger))
        marks.push_back(d.box);
    QCOMPARE(marks, expected);
    if (!expected.empty()) {
        // Under the traces.
        const auto mark = std::find_if(canvas.drawn.begin(), canvas.drawn.end(),
                                       [](const Drawn &d) { return d.colour == colours::trigger; });
        QVERIFY(std::find_if(canvas.drawn.begin(), canvas.drawn.end(),
                             [](const Drawn &d) { return d.kind == Kind::Strokes; }) > mark);
    }
}

void TestScopePicture::zoomedInTheSamplesAreJoinedInTheirLane()
{
    // Eight scans across the rise at scan 150: each sample a point in the
    // middle of its columns, CH1 at 1000 mV, then 3000 mV.
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    scope.view().show(146, 8);
    RecordingCanvas canvas;
    scope.draw(m_layout, canvas);
    const std::vector<Drawn> lines = of(canvas.drawn, Kind::Polyline, colours::trace);
    QCOMPARE(lines.size(), std::size_t(2));
    const Box plot = m_layout.plot();
    const Box area = scope::Layout::traceArea(m_layout.lane(1, 2));
    QCOMPARE(lines[1].box, (Box{plot.left, area.top, plot.right, area.bottom}));
    // The samples in view and one beyond each edge.
    const std::vector<scope::Point> &points = lines[1].points;
    QCOMPARE(points.size(), std::size_t(10));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int scan = 145 + int(i);
        QCOMPARE(points[i].x, plot.left + (scan + 0.5 - 146) * plot.width() / 8);
        QCOMPARE(int(std::lround(points[i].y)), rowOf(scan < 150 ? 1000 : 3000, area));
    }
}

void TestScopePicture::lanesLayerIsDrawnAgainOnlyWhenItChanges()
{
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    RecordingCanvas canvas;
    const auto draw = [&](const scope::Layout &layout) {
        canvas.drawn.clear();
        scope.draw(layout, canvas);
        return canvas.layersDrawn;
    };
    QCOMPARE(draw(m_layout), 1);
    // The span moves and the samples come: the lanes stay as they were.
    scope.run(scope::Command::ZoomIn);
    scope.run(scope::Command::Later);
    buffer.running = true;
    scope.tick();
    QCOMPARE(draw(m_layout), 1);
    // Another number of lanes, another size: drawn again, once.
    scope.setChannelShown(0, false);
    QCOMPARE(draw(m_layout), 2);
    QCOMPARE(draw(m_layout), 2);
    const scope::Layout taller(width, height + 20, m_metrics);
    QCOMPARE(draw(taller), 3);
    QCOMPARE(draw(taller), 3);
}

void TestScopePicture::pointerReadsOutWhatLiesUnderIt_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("readout");

    // Column 5 of 169 holds scan 32 of 1000, where CH1 is low; the last, scan 997, where it is high.
    QTest::newRow("over the plot, CH1 low") << 21 + 5 << 30 << true;
    QTest::newRow("over the plot's last column, CH1 high") << 189 << 54 << true;
    QTest::newRow("above the plot") << 81 << 2 << false;
    QTest::newRow("left of the plot, over the names") << 5 << 30 << false;
    QTest::newRow("right of the plot") << 190 << 30 << false;
    QTest::newRow("gone from the picture") << -1 << -1 << false;
}

void TestScopePicture::pointerReadsOutWhatLiesUnderIt()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, readout);
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    const Box plot = m_layout.plot();
    scope.pointerMoved(40, 40, m_layout);
    const scope::Changes changes = x < 0 ? scope.pointerLeft() : scope.pointerMoved(x, y, m_layout);
    QVERIFY(changes.picture && changes.readout);
    if (x >= 0)
        QVERIFY(!scope.pointerMoved(x, y, m_layout).picture);   // not moved: nothing to draw again
    RecordingCanvas canvas;
    scope.draw(m_layout, canvas);
    const QString drawnTexts = texts(canvas.drawn);
    const std::string description = scope.tableDescription(scope.pointerReadout(m_layout));
    const std::vector<Drawn> cursor = of(canvas.drawn, Kind::Line, colours::cursor);
    if (!readout) {
        QVERIFY(cursor.empty());
        QVERIFY(!drawnTexts.contains(" mV|"));
        QCOMPARE(canvas.drawn.back().label.text, scope.heading());
        QVERIFY(description.find("under the pointer") == std::string::npos);
        return;
    }
    // The line under the pointer, drawn last, and the time of its scan above the plot.
    const int scan = int((x - plot.left + 0.5) * 1000 / plot.width());
    const QString seconds = QString::number(scan / 1000.0, 'f', 6);
    QCOMPARE(cursor.size(), std::size_t(1));
    QCOMPARE(canvas.drawn.back().box, (Box{x, plot.top, x, plot.bottom - 1}));
    QVERIFY2(drawnTexts.endsWith("t = " + seconds + " s"), qPrintable(drawnTexts));
    // Each lane's name with its reading there; the description says the same.
    const QString high = scan % 100 >= 50 ? "3000.0" : "1000.0";
    QVERIFY2(drawnTexts.contains("|CH0  0.0 mV|CH1  " + high + " mV|"), qPrintable(drawnTexts));
    QVERIFY2(QString::fromStdString(description)
                 .endsWith("; under the pointer: t = " + seconds + " s  CH0 0.0 mV  CH1 " + high + " mV"),
             description.c_str());
}

void TestScopePicture::dragPansWithThePointerWhileTheButtonIsDown()
{
    SquareBuffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope::Scope reference(buffer.feed());
    for (scope::Scope *each : {&scope, &reference}) {
        each->tick();
        each->view().show(400, 200);
    }
    const int columns = m_layout.plot().width();
    scope.pointerMoved(100, 30, m_layout);
    scope.pressed(100);
    QVERIFY(scope.dragging());
    QVERIFY(scope.pointerMoved(90, 30, m_layout).picture);
    QVERIFY(scope.pointerMoved(70, 33, m_layout).picture);
    reference.drag(-10, columns);
    reference.drag(-20, columns);
    QCOMPARE(scope.view().first(), reference.view().first());
    QVERIFY(scope.view().first() > 400);
    QVERIFY(scope.tablePending());
    // Up: the pointer moves on alone.
    scope.released();
    scope.pointerMoved(40, 33, m_layout);
    QCOMPARE(scope.view().first(), reference.view().first());
}

QTEST_MAIN(TestScopePicture)
#include "tst_scopepicture.moc"
