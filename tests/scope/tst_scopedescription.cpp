// The scope described once: its command table and keys, its layout in the
// fixed-width metrics (so that positions are columns and lines), what it
// says, when it must be drawn again, and the trigger's events as the
// commands find them, against values worked out here.
#include "scope.h"

#include <QTest>

#include <cstdint>
#include <vector>

using scope::Command;
using scope::Key;
using scope::KeyChord;

Q_DECLARE_METATYPE(std::optional<Command>)
Q_DECLARE_METATYPE(scope::Box)

namespace {

/// Two channels: channel 0 at 0 mV, channel 1 a square of `period` scans,
/// low (1000 mV) for the first half of each period, high (3000 mV) for the
/// second, so that it rises at period / 2 + k * period. Raw code r reads r mV.
struct Buffer
{
    std::vector<std::int32_t> samples;
    std::int64_t taken = 0;     ///< scans in the buffer so far
    bool running = false;
    std::uint32_t number = 1;   ///< the acquisition's number
    int readingsAsked = 0;

    Buffer(std::int64_t scans, std::int64_t period, bool squareOn = true)
        : samples(static_cast<std::size_t>(2 * scans))
        , taken(scans)
    {
        for (std::int64_t i = 0; i < scans; ++i) {
            samples[static_cast<std::size_t>(2 * i)] = 0;
            samples[static_cast<std::size_t>(2 * i + 1)] = squareOn && i % period >= period / 2 ? 3000 : 1000;
        }
    }
    scope::Feed feed()
    {
        scope::Feed feed;
        feed.acquisition = [this] {
            return scope::Acquisition{samples.data(), 2 * taken, 0, 1, 1000.0, number, running};
        };
        feed.millivolts = [this] {
            ++readingsAsked;
            std::vector<double> table(4096);
            for (int r = 0; r < 4096; ++r)
                table[static_cast<std::size_t>(r)] = r;
            return table;
        };
        return feed;
    }
};

scope::TriggerSettings onChannel1(scope::TriggerMode mode = scope::TriggerMode::Auto)
{
    scope::TriggerSettings settings;
    settings.enabled = true;
    settings.channel = 1;
    settings.levelMillivolts = 2000;
    settings.mode = mode;
    return settings;
}

} // namespace

class TestScopeDescription : public QObject
{
    Q_OBJECT

private slots:
    void keysGiveCommands_data();
    void keysGiveCommands();
    void everyKeyHasOneCommand();
    void layoutInColumnsAndLines_data();
    void layoutInColumnsAndLines();
    void beforeAnySampleNothingIsAskedOrMoved();
    void tableIsMadeOnceATickAfterChanges();
    void eventsFoundAndNamed_data();
    void eventsFoundAndNamed();
    void eventsCountedAnewForEachBufferAndSource();
    void refusedTriggerChangesNothing_data();
    void refusedTriggerChangesNothing();
    void liveTriggerSaysWhatItDoes_data();
    void liveTriggerSaysWhatItDoes();
};

void TestScopeDescription::keysGiveCommands_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("control");
    QTest::addColumn<std::optional<Command>>("command");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *tag, Key key, bool control, std::optional<Command> command, const char *text) {
        QTest::newRow(tag) << int(key) << control << command << QString(text);
    };
    row("+ zooms in", Key::Plus, false, Command::ZoomIn, "+");
    row("Up zooms in", Key::Up, false, Command::ZoomIn, "Up");
    row("- zooms out", Key::Minus, false, Command::ZoomOut, "-");
    row("Down zooms out", Key::Down, false, Command::ZoomOut, "Down");
    row("Left, earlier", Key::Left, false, Command::Earlier, "Left");
    row("Right, later", Key::Right, false, Command::Later, "Right");
    row("Home, start", Key::Home, false, Command::Start, "Home");
    row("End, newest", Key::End, false, Command::Newest, "End");
    row("Ctrl+0 fits all", Key::Digit0, true, Command::FitAll, "Ctrl+0");
    row("0 alone, nothing", Key::Digit0, false, std::nullopt, "0");
    row("N, next event", Key::N, false, Command::NextEvent, "N");
    row("P, previous event", Key::P, false, Command::PreviousEvent, "P");
    row("R re-arms", Key::R, false, Command::Rearm, "R");
    row("Ctrl+C copies", Key::C, true, Command::CopyPicture, "Ctrl+C");
    row("C alone, nothing", Key::C, false, std::nullopt, "C");
    row("Ctrl+S saves", Key::S, true, Command::SavePicture, "Ctrl+S");
    row("Ctrl+Up, nothing", Key::Up, true, std::nullopt, "Ctrl+Up");
}

void TestScopeDescription::keysGiveCommands()
{
    QFETCH(int, key);
    QFETCH(bool, control);
    QFETCH(std::optional<Command>, command);
    QFETCH(QString, text);
    const KeyChord chord{Key(key), control};
    QCOMPARE(scope::commandForKey(chord), command);
    QCOMPARE(QString::fromStdString(scope::keyText(chord)), text);
}

void TestScopeDescription::everyKeyHasOneCommand()
{
    // A key in two rows would do whichever the lookup meets first on one
    // platform and maybe the other on the next.
    std::vector<KeyChord> seen;
    for (const scope::CommandRow &row : scope::commands) {
        QVERIFY2(!row.caption.empty(), "a command without a caption");
        QCOMPARE(scope::commandRow(row.command).caption, row.caption);
        for (const std::optional<KeyChord> &key : row.keys) {
            if (!key)
                continue;
            QVERIFY2(std::find(seen.begin(), seen.end(), *key) == seen.end(),
                     scope::keyText(*key).c_str());
            seen.push_back(*key);
        }
    }
    QCOMPARE(scope::wheelFactor(1), scope::zoomStep);
    QCOMPARE(scope::wheelFactor(-2), 1 / (scope::zoomStep * scope::zoomStep));
}

void TestScopeDescription::layoutInColumnsAndLines_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<scope::Box>("plot");
    QTest::addColumn<int>("lanes");
    QTest::addColumn<scope::Box>("lastLane");
    QTest::addColumn<scope::Box>("lastTrace");

    // Lines are 1 high, so the room around text is its least, 2; the names'
    // column holds "CH15  -10000.0 mV" (17) and the labels' "-10000" (6).
    QTest::newRow("100x45, 16 lanes") << 100 << 45 << scope::Box{21, 5, 90, 40} << 16
                                      << scope::Box{21, 37, 90, 40} << scope::Box{21, 37, 90, 39};
    QTest::newRow("100x45, 1 lane") << 100 << 45 << scope::Box{21, 5, 90, 40} << 1
                                    << scope::Box{21, 5, 90, 40} << scope::Box{21, 6, 90, 39};
    QTest::newRow("too small: one pixel of plot") << 20 << 8 << scope::Box{21, 5, 22, 6} << 1
                                                  << scope::Box{21, 5, 22, 6} << scope::Box{21, 5, 22, 6};
}

void TestScopeDescription::layoutInColumnsAndLines()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(scope::Box, plot);
    QFETCH(int, lanes);
    QFETCH(scope::Box, lastLane);
    QFETCH(scope::Box, lastTrace);
    const console::FixedWidthMetrics metrics;
    const scope::Layout layout(width, height, metrics);
    QCOMPARE(layout.plot(), plot);
    const scope::Box lane = layout.lane(lanes - 1, lanes);
    QCOMPARE(lane, lastLane);
    QCOMPARE(scope::Layout::traceArea(lane), lastTrace);
    // The lanes tile the plot, each edge on its own last row, never on a trace.
    int top = plot.top;
    for (int k = 0; k < lanes; ++k) {
        const scope::Box each = layout.lane(k, lanes);
        QCOMPARE(each.top, top);
        top = each.bottom;
        const scope::Box area = scope::Layout::traceArea(each);
        QVERIFY(area.bottom <= std::max(scope::Layout::edgeRow(each), area.top + 1));
    }
    QCOMPARE(top, plot.bottom);
    // Text: names at the left, labels right of the plot, units at the strips' ends.
    QCOMPARE(layout.nameLabel(lane, "CH1").x, 2);
    QCOMPARE(layout.millivoltLabel(lane, lane.top, "0").x, plot.right + 2);
    QCOMPARE(layout.secondsLabel().x, width - 2);
    QCOMPARE(layout.timeLabel(50, "0.5").y, plot.bottom + 2);
}

void TestScopeDescription::beforeAnySampleNothingIsAskedOrMoved()
{
    Buffer buffer(1000, 100);
    buffer.taken = 0;
    scope::Scope scope(buffer.feed());
    scope.tick();
    QCOMPARE(buffer.readingsAsked, 0);
    QVERIFY(!scope.hasSamples());
    QCOMPARE(QString::fromStdString(scope.heading()), QString::fromUtf8(scope::texts::noSamples.data(),
                                                                          qsizetype(scope::texts::noSamples.size())));
    for (const scope::CommandRow &row : scope::commands)
        QCOMPARE(scope.canRun(row.command), row.withoutSamples && !row.needsTrigger);
    // The level's range is the scan range's until the card's readings are known.
    QCOMPARE(scope.levelBottom(), -10000.0);
    buffer.taken = 10;
    scope.tick();
    scope.tick();
    QCOMPARE(buffer.readingsAsked, 1);
    QCOMPARE(scope.levelTop(), 4095.0);
    scope.setChannelShown(0, false);
    scope.setChannelShown(1, false);
    QCOMPARE(QString::fromStdString(scope.heading()), QString::fromUtf8(scope::texts::noChannel.data(),
                                                                          qsizetype(scope::texts::noChannel.size())));
}

void TestScopeDescription::tableIsMadeOnceATickAfterChanges()
{
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    QVERIFY(scope.tick().table);
    QVERIFY(!scope.tick().table);   // nothing new
    for (const Command command : {Command::ZoomIn, Command::Later, Command::ZoomIn}) {
        const scope::Changes changes = scope.run(command);
        QVERIFY(changes.picture);
        QVERIFY(!changes.table);
    }
    QVERIFY(scope.tablePending());
    QVERIFY(scope.tick().table);
    QVERIFY(!scope.tablePending());
    QVERIFY(!scope.tick().table);
    // Copy and save are the front end's: nothing to draw again here.
    QVERIFY(!scope.run(Command::CopyPicture).picture);
}

void TestScopeDescription::eventsFoundAndNamed_data()
{
    QTest::addColumn<double>("first");      ///< the span shown before, 200 scans wide
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<double>("firstAfter");
    QTest::addColumn<QString>("said");

    // Rising edges at 50, 150, ..., 950 (ten); the trigger position is 20
    // scans into the 200-scan span.
    const int next = int(Command::NextEvent), previous = int(Command::PreviousEvent);
    QTest::newRow("next from the start") << 0.0 << QList<int>{next} << 30.0 << "event 1 of 10 at 0.050000 s";
    QTest::newRow("next twice") << 0.0 << QList<int>{next, next} << 130.0 << "event 2 of 10 at 0.150000 s";
    QTest::newRow("next twice, then back") << 0.0 << QList<int>{next, next, previous} << 30.0
                                           << "event 1 of 10 at 0.050000 s";
    QTest::newRow("previous from the middle") << 500.0 << QList<int>{previous} << 430.0
                                              << "event 5 of 10 at 0.450000 s";
    QTest::newRow("the last, at the end") << 740.0 << QList<int>{next, next} << 800.0
                                          << "event 10 of 10 at 0.950000 s";
    QTest::newRow("none after the last") << 740.0 << QList<int>{next, next, next} << 800.0
                                         << "no event after 0.950000 s";
    QTest::newRow("none before the first") << 0.0 << QList<int>{previous} << 0.0 << "no event before 0.020000 s";
}

void TestScopeDescription::eventsFoundAndNamed()
{
    QFETCH(double, first);
    QFETCH(QList<int>, commands);
    QFETCH(double, firstAfter);
    QFETCH(QString, said);
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    QVERIFY(!scope.canRun(Command::NextEvent));   // no trigger yet
    QCOMPARE(scope.setTrigger(onChannel1()), std::nullopt);
    scope.view().show(first, 200);
    for (const int command : commands)
        scope.run(Command(command));
    QCOMPARE(scope.view().first(), firstAfter);
    QCOMPARE(scope.view().span(), 200.0);
    QCOMPARE(QString::fromStdString(scope.status()), said);
    QVERIFY(QString::fromStdString(scope.tableText()).endsWith("Trigger\t" + said + "\n"));
}

void TestScopeDescription::eventsCountedAnewForEachBufferAndSource()
{
    // "of M" counts the events of the buffer and trigger in use: after the
    // buffer grew, after a new acquisition refilled it, after the source
    // changed and changed back, and after a new level.
    Buffer buffer(1000, 100);
    buffer.taken = 500;
    buffer.running = true;
    scope::Scope scope(buffer.feed());
    scope.tick();
    QCOMPARE(scope.setTrigger(onChannel1()), std::nullopt);
    const auto firstEvent = [&] {
        scope.view().show(0, 200);
        scope.run(Command::NextEvent);
        return QString::fromStdString(scope.status());
    };
    buffer.taken = 1000;
    buffer.running = false;
    scope.tick();
    QCOMPARE(firstEvent(), "event 1 of 10 at 0.050000 s");
    // A new acquisition in the same buffer: a square of 50 scans.
    buffer = Buffer(1000, 50);
    buffer.number = 2;
    scope.tick();
    QCOMPARE(firstEvent(), "event 1 of 20 at 0.025000 s");
    scope::TriggerSettings settings = onChannel1();
    settings.channel = 0;
    QCOMPARE(scope.setTrigger(settings), std::nullopt);
    QCOMPARE(firstEvent(), "no event after 0.020000 s");
    settings.channel = 1;
    settings.levelMillivolts = 2900;
    QCOMPARE(scope.setTrigger(settings), std::nullopt);
    QCOMPARE(firstEvent(), "event 1 of 20 at 0.025000 s");
}

void TestScopeDescription::refusedTriggerChangesNothing_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<double>("holdoff");

    QTest::newRow("channel 16") << 16 << 2000.0 << 50.0 << 0.0;
    QTest::newRow("channel -1") << -1 << 2000.0 << 50.0 << 0.0;
    QTest::newRow("level above the readings") << 1 << 4096.0 << 50.0 << 0.0;
    QTest::newRow("level below them") << 1 << -1.0 << 50.0 << 0.0;
    QTest::newRow("hysteresis below 0") << 1 << 2000.0 << -1.0 << 0.0;
    QTest::newRow("holdoff below 0") << 1 << 2000.0 << 50.0 << -0.001;
}

void TestScopeDescription::refusedTriggerChangesNothing()
{
    QFETCH(int, channel);
    QFETCH(double, level);
    QFETCH(double, hysteresis);
    QFETCH(double, holdoff);
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    QCOMPARE(scope.setTrigger(onChannel1()), std::nullopt);
    scope::TriggerSettings bad = onChannel1();
    bad.channel = channel;
    bad.levelMillivolts = level;
    bad.hysteresisMillivolts = hysteresis;
    bad.holdoffSeconds = holdoff;
    QVERIFY(scope.setTrigger(bad).has_value());
    QVERIFY(scope.trigger() == onChannel1());
    QVERIFY(scope.canRun(Command::NextEvent));
}

void TestScopeDescription::liveTriggerSaysWhatItDoes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("edges");    ///< the square runs; else channel 1 stays low
    QTest::addColumn<QString>("said");

    QTest::newRow("Auto, edges: triggered") << int(scope::TriggerMode::Auto) << true << QString(scope::texts::triggered.data());
    QTest::newRow("Normal, no edge: waits") << int(scope::TriggerMode::Normal) << false << QString(scope::texts::waiting.data());
    QTest::newRow("Auto, no edge: free running") << int(scope::TriggerMode::Auto) << false
                                                 << QString(scope::texts::freeRunning.data());
}

void TestScopeDescription::liveTriggerSaysWhatItDoes()
{
    QFETCH(int, mode);
    QFETCH(bool, edges);
    QFETCH(QString, said);
    Buffer buffer(10'000, 100, edges);
    buffer.taken = 2000;
    buffer.running = true;
    scope::Scope scope(buffer.feed());
    scope.tick();
    QCOMPARE(scope.setTrigger(onChannel1(scope::TriggerMode(mode))), std::nullopt);
    scope.view().zoom(0.1);     // a sweep of 100 scans
    // Ticks as the samples come, far past two sweep lengths.
    for (int i = 0; i < 20; ++i) {
        buffer.taken += 250;
        scope.tick();
    }
    QCOMPARE(QString::fromStdString(scope.status()), said);
    QVERIFY(QString::fromStdString(scope.heading()).endsWith("; " + said));
    if (edges) {
        // The sweep starts at an event, which sits at the trigger position.
        const double event = scope.view().first() + scope.trigger().position * scope.view().span();
        QCOMPARE(std::fmod(event, 100.0), 50.0);
    }
}

QTEST_MAIN(TestScopeDescription)
#include "tst_scopedescription.moc"
