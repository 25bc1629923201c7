// The strokes a front end draws for a trace's columns: each column's extent
// in pixel rows, and the joins that keep a steep edge from showing a gap.
#include "strokes.h"

#include <QTest>

#include <random>
#include <vector>

using scope::ColumnRange;
using scope::Stroke;

namespace {

/// A view whose reading of raw code r is r mV, so that in a lane at row 0,
/// 4096 rows high, raw code r lies on row 4095 - r.
scope::View identityView()
{
    std::vector<double> millivolts(4096);
    for (std::size_t r = 0; r < millivolts.size(); ++r)
        millivolts[r] = double(r);
    return scope::View(std::move(millivolts));
}

constexpr double laneHeight = 4096;

int rowOf(int raw)
{
    return 4095 - raw;
}

/// A column spanning raw values [low, high]; {0, -1} for a column with no sample.
ColumnRange column(int low, int high)
{
    if (high < low)
        return {};
    return {low, high};
}

} // namespace

Q_DECLARE_METATYPE(std::vector<ColumnRange>)
Q_DECLARE_METATYPE(std::vector<Stroke>)

class TestScopeStrokes : public QObject
{
    Q_OBJECT

private slots:
    void strokesOfColumns_data();
    void strokesOfColumns();
    void neighboursAlwaysMeet();
    void samplesSitMidColumn();
};

void TestScopeStrokes::strokesOfColumns_data()
{
    QTest::addColumn<std::vector<ColumnRange>>("columns");
    QTest::addColumn<std::vector<Stroke>>("strokes");

    QTest::newRow("no columns") << std::vector<ColumnRange>{} << std::vector<Stroke>{};
    QTest::newRow("overlapping neighbours keep their extents")
        << std::vector<ColumnRange>{column(100, 200), column(150, 250), column(180, 220)}
        << std::vector<Stroke>{{0, rowOf(200), rowOf(100)}, {1, rowOf(250), rowOf(150)}, {2, rowOf(220), rowOf(180)}};
    QTest::newRow("neighbours touching a row apart keep their extents")
        << std::vector<ColumnRange>{column(100, 100), column(101, 101)}
        << std::vector<Stroke>{{0, rowOf(100), rowOf(100)}, {1, rowOf(101), rowOf(101)}};
    QTest::newRow("step up: each reaches half-way")
        << std::vector<ColumnRange>{column(100, 100), column(300, 300)}
        << std::vector<Stroke>{{0, rowOf(200), rowOf(100)}, {1, rowOf(300), rowOf(200)}};
    QTest::newRow("step down: each reaches half-way")
        << std::vector<ColumnRange>{column(300, 300), column(100, 100)}
        << std::vector<Stroke>{{0, rowOf(300), rowOf(200)}, {1, rowOf(200), rowOf(100)}};
    QTest::newRow("odd gap: the halves meet on neighbouring rows")
        << std::vector<ColumnRange>{column(100, 100), column(301, 301)}
        << std::vector<Stroke>{{0, rowOf(200), rowOf(100)}, {1, rowOf(301), rowOf(201)}};
    QTest::newRow("spike: the middle reaches down to both sides")
        << std::vector<ColumnRange>{column(100, 110), column(300, 310), column(100, 110)}
        << std::vector<Stroke>{{0, rowOf(205), rowOf(100)}, {1, rowOf(310), rowOf(205)}, {2, rowOf(205), rowOf(100)}};
    QTest::newRow("a column with no sample joins nothing")
        << std::vector<ColumnRange>{column(100, 100), column(0, -1), column(300, 300)}
        << std::vector<Stroke>{{0, rowOf(100), rowOf(100)}, {2, rowOf(300), rowOf(300)}};
}

void TestScopeStrokes::strokesOfColumns()
{
    QFETCH(std::vector<ColumnRange>, columns);
    QFETCH(std::vector<Stroke>, strokes);
    const scope::View view = identityView();
    scope::Trace trace;
    trace.columns = columns;
    std::vector<Stroke> out{{7, 7, 7}};  // storage that held an earlier lane
    scope::columnStrokes(view, trace, 0, laneHeight, out);
    QCOMPARE(out.size(), strokes.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        QVERIFY2(out[i] == strokes[i], qPrintable(QStringLiteral("stroke %1: column %2, rows %3..%4; expected column %5, rows %6..%7")
                                                      .arg(i).arg(out[i].column).arg(out[i].top).arg(out[i].bottom)
                                                      .arg(strokes[i].column).arg(strokes[i].top).arg(strokes[i].bottom)));
    }
}

void TestScopeStrokes::neighboursAlwaysMeet()
{
    // Random columns, most of them steep: every stroke covers its own
    // extent, and every two neighbours share a row or touch.
    const scope::View view = identityView();
    std::mt19937 random(583);
    std::uniform_int_distribution<int> value(0, 4095);
    scope::Trace trace;
    for (int c = 0; c < 2000; ++c) {
        int a = value(random), b = value(random);
        if (c % 3)
            b = a;   // a single reading: a point far from its neighbours
        trace.columns.push_back(column(std::min(a, b), std::max(a, b)));
    }
    std::vector<Stroke> out;
    scope::columnStrokes(view, trace, 0, laneHeight, out);
    QCOMPARE(out.size(), trace.columns.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const ColumnRange &own = trace.columns[i];
        QVERIFY(out[i].top <= rowOf(own.max) && out[i].bottom >= rowOf(own.min));
        if (i == 0)
            continue;
        const Stroke &a = out[i - 1], &b = out[i];
        QVERIFY2(std::max(a.top, b.top) <= std::min(a.bottom, b.bottom) + 1,
                 qPrintable(QStringLiteral("columns %1 and %2: rows %3..%4 and %5..%6")
                                .arg(a.column).arg(b.column).arg(a.top).arg(a.bottom).arg(b.top).arg(b.bottom)));
    }
}

void TestScopeStrokes::samplesSitMidColumn()
{
    // Eight scans on a plot 80 columns wide: scan i spans columns 10i..10i+10.
    std::vector<double> millivolts(4096);
    for (std::size_t r = 0; r < millivolts.size(); ++r)
        millivolts[r] = double(r);
    scope::View view(std::move(millivolts));
    std::vector<std::int32_t> samples(8);
    for (int i = 0; i < 8; ++i)
        samples[std::size_t(i)] = 1000 * (i % 2);
    view.update({samples.data(), 8, 0, 0, 100.0, 1, false});
    QCOMPARE(view.lastSample() - view.firstSample(), std::int64_t(8));
    scope::Trace trace;
    trace.drawSamples = true;
    trace.points = {{0, 0}, {3, 1000}, {7, 1000}};
    std::vector<scope::Point> out;
    scope::samplePoints(view, trace, 80, 0, laneHeight, out);
    QCOMPARE(out.size(), std::size_t(3));
    QCOMPARE(out[0].x, 5.0);
    QCOMPARE(out[1].x, 35.0);
    QCOMPARE(out[2].x, 75.0);
    QCOMPARE(out[0].y, 4095.0);
    QCOMPARE(out[1].y, 3095.0);
}

QTEST_MAIN(TestScopeStrokes)
#include "tst_scopestrokes.moc"
