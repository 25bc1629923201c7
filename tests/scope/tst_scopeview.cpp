// The scope view's state: what it follows, what it reads under the pointer,
// and the screen-reader table, against values worked out here.
#include "view.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using scope::View;

namespace {

/// The card's reading of a code in -10..+10 V.
double cardMillivolts(int raw)
{
    return -10000.0 + raw * 20000.0 / 4096;
}

std::vector<double> millivoltTable()
{
    std::vector<double> table(4096);
    for (int r = 0; r < 4096; ++r)
        table[static_cast<std::size_t>(r)] = cardMillivolts(r);
    return table;
}

/// A buffer of 16-channel scans: channel c of scan i holds (i * (c + 1)) % 4096.
struct Buffer
{
    static constexpr int channels = 16;
    std::vector<std::int32_t> samples;

    explicit Buffer(std::int64_t scans)
        : samples(static_cast<std::size_t>(scans * channels))
    {
        for (std::int64_t i = 0; i < scans; ++i)
            for (int c = 0; c < channels; ++c)
                samples[static_cast<std::size_t>(i * channels + c)] = static_cast<std::int32_t>((i * (c + 1)) % 4096);
    }
    std::int32_t at(std::int64_t scan, int c) const { return samples[static_cast<std::size_t>(scan * channels + c)]; }

    scope::Acquisition acquisition(std::int64_t scansTaken, bool running, std::uint32_t number = 1) const
    {
        return {samples.data(), scansTaken * channels, 0, channels - 1, 6250.0, number, running};
    }
};

} // namespace

class TestScopeView : public QObject
{
    Q_OBJECT

private slots:
    /// While the acquisition runs, the span keeps its width and its right
    /// edge on the newest scan; when it stops, the whole buffer is shown; a
    /// new acquisition starts over.
    void followsTheAcquisition()
    {
        Buffer buffer(20000);
        View view(millivoltTable());
        view.update(buffer.acquisition(1000, true));
        QCOMPARE(view.span(), 6250.0);
        QCOMPARE(view.first(), 0.0);
        std::int64_t lastEdge = 0;
        for (std::int64_t taken = 7000; taken <= 19000; taken += 3000) {
            view.update(buffer.acquisition(taken, true));
            QCOMPARE(view.lastSample(), taken);
            QVERIFY(view.lastSample() > lastEdge);
            lastEdge = view.lastSample();
        }
        // Zooming in while following keeps the newest scan at the right edge.
        view.zoom(0.5, 0.1);
        view.update(buffer.acquisition(20000, true));
        QCOMPARE(view.lastSample(), std::int64_t{20000});
        QCOMPARE(view.span(), 3125.0);

        view.update(buffer.acquisition(20000, false));
        QCOMPARE(view.follow(), View::Follow::All);
        QCOMPARE(view.firstSample(), std::int64_t{0});
        QCOMPARE(view.lastSample(), std::int64_t{20000});

        // The user's own span stays; Home, End and fit all move it.
        view.zoom(0.25, 0.5);
        QCOMPARE(view.span(), 5000.0);
        QCOMPARE(view.first(), 7500.0);
        view.pan(10);
        QCOMPARE(view.first(), 15000.0);        // clamped at the end of the buffer
        view.home();
        QCOMPARE(view.first(), 0.0);
        view.zoom(1e-9, 0);
        QCOMPARE(view.span(), View::minSpan);   // no narrower than a few scans
        view.fitAll();
        QCOMPARE(view.lastSample(), std::int64_t{20000});

        view.update(buffer.acquisition(100, true, 2));
        QCOMPARE(view.follow(), View::Follow::Newest);
        QCOMPARE(view.scans(), std::int64_t{100});
    }

    /// The readout names the scan under the pointer and each shown channel's
    /// reading of it; hidden channels are left out.
    void readsTheNearestScan()
    {
        Buffer buffer(1000);
        View view(millivoltTable());
        view.update(buffer.acquisition(1000, false));
        view.setChannelShown(1, false);
        struct Row { double x; int columns; std::int64_t scan; };
        for (const Row row : {Row{0, 1000, 0}, Row{0.99, 1000, 0}, Row{1, 1000, 1}, Row{999.5, 1000, 999},
                              Row{2000, 1000, 999}, Row{-5, 1000, 0}, Row{250, 500, 500}}) {
            const scope::Readout r = view.readout(row.x, row.columns);
            QVERIFY(r.valid);
            QCOMPARE(r.sample, row.scan);
            QCOMPARE(r.seconds, row.scan / 6250.0);
            QCOMPARE(r.channels.size(), std::size_t{15});
            QCOMPARE(r.channels[1], 2);
            QCOMPARE(r.millivolts[1], cardMillivolts(buffer.at(row.scan, 2)));
        }
        View empty(millivoltTable());
        QVERIFY(!empty.readout(10, 100).valid);
    }

    /// Min, max, mean and RMS in millivolts over the span on screen,
    /// against a naive pass over the readings.
    void tablesTheSpanOnScreen()
    {
        Buffer buffer(30000);
        View view(millivoltTable());
        view.update(buffer.acquisition(30000, false));
        view.zoom(0.3, 0.4);
        view.setChannelShown(0, false);
        const std::vector<View::TableRow> rows = view.table();
        QCOMPARE(rows.size(), std::size_t{15});
        for (const View::TableRow &row : rows) {
            const int c = std::stoi(row.channel.substr(2));
            double lo = 1e9, hi = -1e9, sum = 0, squares = 0;
            const std::int64_t n = view.lastSample() - view.firstSample();
            for (std::int64_t i = view.firstSample(); i < view.lastSample(); ++i) {
                const double mv = cardMillivolts(buffer.at(i, c));
                lo = std::min(lo, mv);
                hi = std::max(hi, mv);
                sum += mv;
                squares += mv * mv;
            }
            QCOMPARE(row.min, lo);
            QCOMPARE(row.max, hi);
            QVERIFY(std::fabs(row.mean - sum / n) < 1e-6);
            QVERIFY(std::fabs(row.rms - std::sqrt(squares / n)) < 1e-6);
        }
        const std::string text = view.tableText();
        QVERIFY(text.rfind("Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)\nCH1\t", 0) == 0);
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 16L);

        View empty(millivoltTable());
        QCOMPARE(empty.tableText(), std::string("Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)\nCH0\t-\t-\t-\t-\n"));
    }

    /// Grid steps are 1, 2 or 5 times a power of ten, and their labels carry
    /// the decimals the step needs.
    void gridSteps()
    {
        struct Row { double range; int most; double step; double value; const char *label; };
        for (const Row row : {Row{20000, 8, 5000, -5000, "-5000"}, Row{1.6, 8, 0.2, 0.4, "0.4"},
                              Row{0.0012, 5, 0.0005, 0.0005, "0.0005"}, Row{3.2, 8, 0.5, -1e-17, "0.0"},
                              Row{10, 10, 1, 3, "3"}, Row{0, 5, 0, 0, "0"}}) {
            QCOMPARE(scope::gridStep(row.range, row.most), row.step);
            QCOMPARE(scope::gridLabel(row.value, row.step), std::string(row.label));
        }
        Buffer buffer(6250);
        View view(millivoltTable());
        view.update(buffer.acquisition(6250, false));
        const std::vector<scope::Tick> ticks = view.timeTicks(10);
        QCOMPARE(ticks.front().label, std::string("0.0"));
        QCOMPARE(ticks.back().label, std::string("1.0"));
        QCOMPARE(ticks.size(), std::size_t{11});
    }
};

QTEST_APPLESS_MAIN(TestScopeView)
#include "tst_scopeview.moc"
