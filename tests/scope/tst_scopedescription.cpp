// The scope described once: its command table and keys, its layout in the
// fixed-width metrics (so that positions are columns and lines), what it
// says, when it must be drawn again, and the trigger's events as the
// commands find them, against values worked out here.
#include "scope.h"
#include "squarebuffer.h"

#include <QTest>

#include <cstdint>
#include <vector>

using scope::Command;
using scope::Key;
using scope::KeyChord;

// Registers these types with Qt's meta-type system so that QTest::addColumn and QFETCH can carry
// them in data rows.
Q_DECLARE_METATYPE(std::optional<Command>)
Q_DECLARE_METATYPE(scope::Box)
Q_DECLARE_METATYPE(scope::TriggerSettings)

namespace {

using Buffer = SquareBuffer;

// Builds settings that are enabled on channel 1 at 2000 mV in the given mode, with every other
// field at the type's default. Several tests compare scope.trigger() against a fresh onChannel1(),
// so the result must come out the same on every call.
scope::TriggerSettings onChannel1(scope::TriggerMode mode = scope::TriggerMode::Auto)
{
    scope::TriggerSettings settings;
    settings.enabled = true;
    settings.channel = 1;
    // 2000 mV lies between CH1's low of 1000 mV and its high of 3000 mV in the square buffer, so
    // every rising edge of the square crosses this level.
    settings.levelMillivolts = 2000;
    settings.mode = mode;
    return settings;
}

} // namespace

// Each private slot runs as a test case, and each slot ending in _data supplies the rows that its
// partner fetches with QFETCH.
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
    void triggerControlsSetTheSettings_data();
    void triggerControlsSetTheSettings();
    void triggerControlEditsRefusedOrWaiting_data();
    void triggerControlEditsRefusedOrWaiting();
    void contextMenuFollowsTheScope();
    void wheelZoomsAboutThePointerKeptOnThePlot_data();
    void wheelZoomsAboutThePointerKeptOnThePlot();
};

// Each row gives a key, whether Control is held, the command expected (or none) and the chord's
// text. The nullopt rows show that the modifier is part of the match: Ctrl+0 fits all but 0 alone
// does nothing, and Up zooms in but Ctrl+Up does nothing.
void TestScopeDescription::keysGiveCommands_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("control");
    QTest::addColumn<std::optional<Command>>("command");
    QTest::addColumn<QString>("text");

    // The key goes in as an int to match the column's type, and keysGiveCommands turns it back
    // into a Key.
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
    // Both the lookup and the displayed text are taken from the same chord, so a key that reads
    // "Ctrl+C" is also the one that copies.
    const KeyChord chord{Key(key), control};
    QCOMPARE(scope::commandForKey(chord), command);
    QCOMPARE(QString::fromStdString(scope::keyText(chord)), text);
}

void TestScopeDescription::everyKeyHasOneCommand()
{
    // A key in two rows would do whichever the lookup meets first on one
    // platform and maybe the other on the next.
    std::vector<KeyChord> seen;
    // Walks the whole command table. Every row must have a caption, and looking the row up again
    // by its command must give the same caption. Empty key slots are skipped, and each chord that
    // is present is checked against all the chords seen so far.
    for (const scope::CommandRow &row : scope::commands) {
        QVERIFY2(!row.caption.empty(), "a command without a caption");
        QCOMPARE(scope::commandRow(row.command).caption, row.caption);
        for (const std::optional<KeyChord> &key : row.keys) {
            if (!key)
                continue;
            // The failure message is the text of the repeated chord.
            QVERIFY2(std::find(seen.begin(), seen.end(), *key) == seen.end(),
                     scope::keyText(*key).c_str());
            seen.push_back(*key);
        }
    }
    // The wheel factor is zoomStep raised to the number of notches: one notch gives zoomStep, and
    // -2 notches give 1/zoomStep².
    QCOMPARE(scope::wheelFactor(1), scope::zoomStep);
    QCOMPARE(scope::wheelFactor(-2), 1 / (scope::zoomStep * scope::zoomStep));
}

// Boxes are given as left, top, right, bottom. Left 21 is the room 2, plus the names column 17,
// plus the room 2. Right 90 is 100 minus the room 2, the labels column 6 and the room 2.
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
    // With one lane, the lane is the whole plot, and its trace area gives up the top row (6) and
    // the edge row (39).
    QTest::newRow("100x45, 1 lane") << 100 << 45 << scope::Box{21, 5, 90, 40} << 1
                                    << scope::Box{21, 5, 90, 40} << scope::Box{21, 6, 90, 39};
    // A window narrower than the plot's left offset still gets a plot of one column and one line
    // at 21,5. The lane and its trace then collapse to that same box.
    QTest::newRow("too small: one pixel of plot") << 20 << 8 << scope::Box{21, 5, 22, 6} << 1
                                                  << scope::Box{21, 5, 22, 6} << scope::Box{21, 5, 22, 6};
}

// Takes the last lane as lane(lanes - 1, lanes) and checks it and its trace area against the row's
// values. It then checks that the lanes tile the plot and that the text is placed in the room
// around it.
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
    // Each lane must start where the previous one ended, and the final lane's bottom must equal
    // plot.bottom, so no row is left between or under the lanes.
    for (int k = 0; k < lanes; ++k) {
        const scope::Box each = layout.lane(k, lanes);
        QCOMPARE(each.top, top);
        top = each.bottom;
        const scope::Box area = scope::Layout::traceArea(each);
        // A trace ends at or above its lane's edge row. The max allows a lane with no room for
        // both to keep at least one trace row, as in the one-pixel case.
        QVERIFY(area.bottom <= std::max(scope::Layout::edgeRow(each), area.top + 1));
    }
    QCOMPARE(top, plot.bottom);
    // Text: names at the left, labels right of the plot, units at the strips' ends.
    QCOMPARE(layout.nameLabel(lane, "CH1").x, 2);
    QCOMPARE(layout.millivoltLabel(lane, lane.top, "0").x, plot.right + 2);
    QCOMPARE(layout.secondsLabel().x, width - 2);
    QCOMPARE(layout.timeLabel(50, "0.5").y, plot.bottom + 2);
}

// With no scans taken, a tick must not ask the card for its readings, and the heading is the
// no-samples text. Each command is runnable exactly when its row allows it without samples and it
// needs no trigger, since none is set here.
void TestScopeDescription::beforeAnySampleNothingIsAskedOrMoved()
{
    Buffer buffer(1000, 100);
    buffer.taken = 0;
    scope::Scope scope(buffer.feed());
    scope.tick();
    QCOMPARE(buffer.readingsAsked, 0);
    QVERIFY(!scope.hasSamples());
    // The texts are built from a pointer and a size so that the string_views need not be
    // null-terminated.
    QCOMPARE(QString::fromStdString(scope.heading()), QString::fromUtf8(scope::texts::noSamples.data(),
                                                                          qsizetype(scope::texts::noSamples.size())));
    for (const scope::CommandRow &row : scope::commands)
        QCOMPARE(scope.canRun(row.command), row.withoutSamples && !row.needsTrigger);
    // The level's range is the scan range's until the card's readings are known.
    QCOMPARE(scope.levelBottom(), -10000.0);
    // Once a few scans arrive, two ticks together ask for the readings exactly once, and the
    // level's top becomes 4095 mV.
    buffer.taken = 10;
    scope.tick();
    scope.tick();
    QCOMPARE(buffer.readingsAsked, 1);
    QCOMPARE(scope.levelTop(), 4095.0);
    // With both channels hidden, the heading switches to the no-channel text.
    scope.setChannelShown(0, false);
    scope.setChannelShown(1, false);
    QCOMPARE(QString::fromStdString(scope.heading()), QString::fromUtf8(scope::texts::noChannel.data(),
                                                                          qsizetype(scope::texts::noChannel.size())));
}

// A tick reports a table only when something changed since the last table. Commands mark the table
// pending but never build it themselves, so however many commands run between ticks, there is one
// table per tick.
void TestScopeDescription::tableIsMadeOnceATickAfterChanges()
{
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    QVERIFY(scope.tick().table);
    QVERIFY(!scope.tick().table);   // nothing new
    const std::string described = scope.tableDescription();
    // 1000 scans cover 0 to 1 s here, which is 1 ms per scan. The event times in later tests rest
    // on this.
    QVERIFY2(described.ends_with(": 0.0000 s to 1.0000 s"), described.c_str());
    for (const Command command : {Command::ZoomIn, Command::Later, Command::ZoomIn}) {
        const scope::Changes changes = scope.run(command);
        QVERIFY(changes.picture);
        QVERIFY(!changes.table);
    }
    QVERIFY(scope.tablePending());
    // The description says the span the table covers: it follows with the table.
    QCOMPARE(scope.tableDescription(), described);
    QVERIFY(scope.tick().table);
    QVERIFY2(scope.tableDescription().ends_with(": " + scope.spanText()), scope.tableDescription().c_str());
    QVERIFY(scope.tableDescription() != described);
    QVERIFY(!scope.tablePending());
    QVERIFY(!scope.tick().table);
    // Copy and save are the front end's: nothing to draw again here.
    QVERIFY(!scope.run(Command::CopyPicture).picture);
}

// Each Next or Previous searches from the trigger point, 20 scans into the 200-scan span. It then
// moves the view so that the event sits at that point.
void TestScopeDescription::eventsFoundAndNamed_data()
{
    QTest::addColumn<double>("first");      ///< the span shown before, 200 scans wide
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<double>("firstAfter");
    QTest::addColumn<QString>("said");

    // Rising edges at 50, 150, ..., 950 (ten); the trigger position is 20
    // scans into the 200-scan span.
    const int next = int(Command::NextEvent), previous = int(Command::PreviousEvent);
    // Starting from first 0, the trigger point is scan 20. Next finds the edge at scan 50, so
    // first becomes 50 - 20 = 30, and the status says 0.050000 s.
    QTest::newRow("next from the start") << 0.0 << QList<int>{next} << 30.0 << "event 1 of 10 at 0.050000 s";
    QTest::newRow("next twice") << 0.0 << QList<int>{next, next} << 130.0 << "event 2 of 10 at 0.150000 s";
    QTest::newRow("next twice, then back") << 0.0 << QList<int>{next, next, previous} << 30.0
                                           << "event 1 of 10 at 0.050000 s";
    // Starting from first 500, the trigger point is 520. The edge before it is 450, the fifth, so
    // first becomes 430.
    QTest::newRow("previous from the middle") << 500.0 << QList<int>{previous} << 430.0
                                              << "event 5 of 10 at 0.450000 s";
    // Starting from first 740, the trigger point is 760. Two Nexts find 850 and then 950. Placing
    // 950 at the trigger point would need first 930, past the 1000 scans, so first stops at 1000 -
    // 200 = 800.
    QTest::newRow("the last, at the end") << 740.0 << QList<int>{next, next} << 800.0
                                          << "event 10 of 10 at 0.950000 s";
    // The third Next reports "no event after" 0.95 s, the event last found, not the clamped view's
    // trigger point of 820. Otherwise it would have found 850 again.
    QTest::newRow("none after the last") << 740.0 << QList<int>{next, next, next} << 800.0
                                         << "no event after 0.950000 s";
    // With no earlier edge, the status names the trigger point itself: scan 20, which is 0.020000
    // s.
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
    // Event commands need an accepted trigger. setTrigger returns nullopt when it accepts the
    // settings.
    QVERIFY(!scope.canRun(Command::NextEvent));   // no trigger yet
    QCOMPARE(scope.setTrigger(onChannel1()), std::nullopt);
    scope.view().show(first, 200);
    for (const int command : commands)
        scope.run(Command(command));
    QCOMPARE(scope.view().first(), firstAfter);
    QCOMPARE(scope.view().span(), 200.0);
    QCOMPARE(QString::fromStdString(scope.status()), said);
    // The table's last line repeats the status under "Trigger", separated by a tab.
    QVERIFY(QString::fromStdString(scope.tableText()).endsWith("Trigger\t" + said + "\n"));
}

void TestScopeDescription::eventsCountedAnewForEachBufferAndSource()
{
    // "of M" counts the events of the buffer and trigger in use: after the
    // buffer grew, after a new acquisition refilled it, after the source
    // changed and changed back, and after a new level.
    Buffer buffer(1000, 100);
    // The buffer starts half full and still running, so the first count is made while it grows.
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
    // After the buffer reaches 1000 scans, the count is 10, not the 5 seen when it held 500 scans.
    QCOMPARE(firstEvent(), "event 1 of 10 at 0.050000 s");
    // A new acquisition in the same buffer: a square of 50 scans.
    buffer = Buffer(1000, 50);
    buffer.number = 2;
    scope.tick();
    QCOMPARE(firstEvent(), "event 1 of 20 at 0.025000 s");
    scope::TriggerSettings settings = onChannel1();
    // Channel 0 stays flat at 0 mV and never crosses 2000 mV, so there is no edge after the
    // trigger point at scan 20.
    settings.channel = 0;
    QCOMPARE(scope.setTrigger(settings), std::nullopt);
    QCOMPARE(firstEvent(), "no event after 0.020000 s");
    settings.channel = 1;
    // 2900 mV is still below CH1's 3000 mV high, so going back to channel 1 finds the same 20
    // edges.
    settings.levelMillivolts = 2900;
    QCOMPARE(scope.setTrigger(settings), std::nullopt);
    QCOMPARE(firstEvent(), "event 1 of 20 at 0.025000 s");
}

// Each row changes one field of onChannel1(). A channel of 16 or -1 is refused, while channel 11
// is accepted by the controls test. The levels sit just outside the readings' 0 to 4095 mV, and
// hysteresis and holdoff go below zero.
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

// A refusal comes back as a value from setTrigger. The settings stay as they were before, and the
// trigger stays live, so NextEvent can still run.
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

    // Auto with edges reads triggered. Normal without an edge waits. Auto without an edge runs
    // free.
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
    // The third argument decides whether channel 1's square runs or stays low.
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

namespace {

// Finds a trigger control by its label with a linear search. qFatal stops the run when no control
// has that label, so a caller never gets a reference to nothing.
const scope::TriggerControl &control(std::string_view label)
{
    for (const scope::TriggerControl &each : scope::triggerControls) {
        if (each.label == label)
            return each;
    }
    qFatal("no trigger control %s", std::string(label).c_str());
}

} // namespace

// Each row expects default settings with exactly one field changed, so a control that touches any
// other field fails the comparison.
void TestScopeDescription::triggerControlsSetTheSettings_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");      ///< as a number control shows it
    QTest::addColumn<scope::TriggerSettings>("settings");

    namespace texts = scope::texts;
    // change is a generic lambda that edits the fresh settings. The row's tag joins the label and
    // the shown text.
    const auto row = [](std::string_view label, double value, const char *text, auto change) {
        scope::TriggerSettings settings;
        change(settings);
        QTest::newRow((std::string(label) + " " + text).c_str())
            << QString::fromUtf8(label.data(), qsizetype(label.size())) << value << QString(text) << settings;
    };
    using S = scope::TriggerSettings &;
    row(texts::triggerOn, 1, "on", [](S s) { s.enabled = true; });
    row(texts::triggerChannel, 11, "CH11", [](S s) { s.channel = 11; });
    row(texts::triggerLevel, 2500, "2500.0", [](S s) { s.levelMillivolts = 2500; });
    // For list controls, the value is an index into the control's choices: slope 1 is Falling and
    // mode 2 is Single.
    row(texts::slope, 1, "Falling", [](S s) { s.slope = scope::Slope::Falling; });
    row(texts::mode, 2, "Single", [](S s) { s.mode = scope::TriggerMode::Single; });
    row(texts::hysteresis, 12.5, "12.5", [](S s) { s.hysteresisMillivolts = 12.5; });
    // Controls show other units than the settings hold: position 25 becomes 0.25, and holdoff 2.5
    // becomes 0.0025 s.
    row(texts::position, 25, "25", [](S s) { s.position = 0.25; });
    row(texts::holdoff, 2.5, "2.5", [](S s) { s.holdoffSeconds = 0.0025; });
}

// Number controls are set twice, once by value and once by typed text with a leading blank. Other
// controls are set by value only. Each pass uses a fresh buffer and scope, so the second pass does
// not start from the first pass's settings.
void TestScopeDescription::triggerControlsSetTheSettings()
{
    QFETCH(QString, label);
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(scope::TriggerSettings, settings);
    const std::string name = label.toStdString();
    const scope::TriggerControl &row = control(name);
    // A value from a check box, a list or a spin box, and text typed in a
    // box, give the same settings, and the control shows them back.
    const bool typed = row.kind == scope::ControlKind::Number;
    for (const bool asText : {false, true}) {
        if (asText && !typed)
            continue;
        Buffer buffer(1000, 100);
        scope::Scope scope(buffer.feed());
        scope.tick();
        const scope::Changes changes = asText ? scope.setControlText(row, " " + text.toStdString(), false)
                                              : scope.setControl(row, value);
        // An accepted edit redraws the picture and leaves the controls as the user set them,
        // without showing the settings back.
        QVERIFY(changes.picture && !changes.refused && !changes.controls);
        QVERIFY(scope.trigger() == settings);
        QVERIFY(scope.tablePending());
        QCOMPARE(scope.controlValue(row), value);
        if (typed)
            QCOMPARE(QString::fromStdString(scope.controlText(row)), text);
        else if (row.choices)
            QCOMPARE(QString::fromStdString(row.choices()[std::size_t(value)]), text);
    }
}

// Rows check how unfinished or refused edits behave. While text is still being typed, nothing is
// refused and nothing is shown back. Once the box is left, an edit is either refused, or the
// settings are shown back in place of text that cannot be read.
void TestScopeDescription::triggerControlEditsRefusedOrWaiting_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");  ///< typed; a number alone is set as a value
    QTest::addColumn<bool>("final");    ///< the edit is done (the box left), not being typed
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("showAgain"); ///< the controls show the settings again

    namespace texts = scope::texts;
    const auto row = [](const char *tag, std::string_view label, const char *text, bool final, bool refused,
                        bool showAgain) {
        QTest::newRow(tag) << QString::fromUtf8(label.data(), qsizetype(label.size())) << QString(text) << final
                           << refused << showAgain;
    };
    // The readings here span 0..4095 mV.
    row("level above the readings", texts::triggerLevel, "5000", true, true, true);
    // The same out-of-range level, still being typed, is neither refused nor replaced.
    row("level above the readings, being typed", texts::triggerLevel, "5000", false, false, false);
    row("channel 16", texts::triggerChannel, "16", true, true, true);
    // Index -1 names no mode. It is not refused, and the controls are not shown again.
    row("no choice", texts::mode, "-1", true, false, false);
    row("'-' being typed", texts::hysteresis, "-", false, false, false);
    row("'-' left so", texts::hysteresis, "-", true, false, true);
    // "1e" is not a whole number. Once the box is left, it is not refused, but the settings are
    // shown back over it.
    row("'1e' left so", texts::holdoff, "1e", true, false, true);
    row("negative holdoff", texts::holdoff, "-1", true, true, true);
}

void TestScopeDescription::triggerControlEditsRefusedOrWaiting()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(bool, final);
    QFETCH(bool, refused);
    QFETCH(bool, showAgain);
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope.tick();
    scope.tick();
    const scope::TriggerControl &row = control(label.toStdString());
    // Number controls take the typed text. Other controls take it converted to a value, and both
    // are told whether the edit is final.
    const scope::Changes changes = row.kind == scope::ControlKind::Number
        ? scope.setControlText(row, text.toStdString(), final)
        : scope.setControl(row, text.toDouble(), final);
    QCOMPARE(changes.refused, refused);
    QCOMPARE(changes.controls, showAgain);
    // Only the mode row may redraw the picture. For every other label, the settings stay at their
    // defaults and no table is pending.
    QVERIFY(!changes.picture || label == scope::texts::mode.data());
    if (label != scope::texts::mode.data()) {
        QVERIFY(scope.trigger() == scope::TriggerSettings());
        QVERIFY(!scope.tablePending());
    }
}

// The menu is checked before any sample and again after, and each time it must match the command
// table and canRun exactly.
void TestScopeDescription::contextMenuFollowsTheScope()
{
    Buffer buffer(1000, 100);
    buffer.taken = 0;
    scope::Scope scope(buffer.feed());
    scope.tick();
    using Kind = scope::MenuChoice::Kind;
    // Every command, in the table's order, greyed out when it cannot run,
    // with its keys; the channels' submenu after Re-arm, then a separator.
    const auto check = [&](const std::vector<scope::MenuItem> &menu) {
        // at walks the menu alongside the commands. The channels item and a separator follow
        // channelsMenuAfter, and at must end at the menu's size, so the menu holds no extra items.
        std::size_t at = 0;
        for (const scope::CommandRow &row : scope::commands) {
            QVERIFY(at < menu.size());
            const scope::MenuItem &item = menu[at++];
            QCOMPARE(item.choice.kind, Kind::Command);
            QCOMPARE(item.choice.command, row.command);
            QCOMPARE(item.caption, std::string(row.caption));
            QCOMPARE(item.enabled, scope.canRun(row.command));
            // Every command row must have a first key, because row.keys[0] is dereferenced here.
            QVERIFY(!item.keys.empty() && item.keys.front() == *row.keys[0]);
            if (row.command == scope::channelsMenuAfter) {
                QCOMPARE(menu[at++].caption, std::string(scope::channelsCaption));
                QVERIFY(menu[at++].caption.empty());
            }
        }
        QCOMPARE(at, menu.size());
    };
    const auto submenu = [](const std::vector<scope::MenuItem> &menu) {
        // Returns the first item that has sub-items, which is the channels submenu. The
        // dereference relies on the menu having one.
        return *std::find_if(menu.begin(), menu.end(), [](const scope::MenuItem &item) { return !item.items.empty(); });
    };
    // Before any sample, the channels cannot be chosen.
    check(scope.contextMenu());
    QVERIFY(!submenu(scope.contextMenu()).enabled);

    buffer.taken = 1000;
    scope.tick();
    scope.setChannelShown(1, false);
    check(scope.contextMenu());
    const scope::MenuItem channels = submenu(scope.contextMenu());
    QVERIFY(channels.enabled);
    // The view's channels, shown ones ticked; a separator, then Show all.
    QCOMPARE(channels.items.size(), std::size_t(4));
    for (int k = 0; k < 2; ++k) {
        const scope::MenuItem &item = channels.items[std::size_t(k)];
        QCOMPARE(item.caption, "CH" + std::to_string(k));
        QVERIFY(item.checkable);
        QCOMPARE(item.checked, k == 0);
        QCOMPARE(item.choice.channel, k);
    }
    QVERIFY(channels.items[2].caption.empty());
    QCOMPARE(channels.items[3].choice.kind, Kind::ShowAll);
    // Chosen: the channel is hidden, then all are shown.
    QVERIFY(scope.choose(channels.items[0].choice, false).picture);
    QVERIFY(scope.view().shownChannels().empty());
    QVERIFY(scope.choose(channels.items[3].choice).picture);
    QCOMPARE(scope.view().shownChannels(), (std::vector<int>{0, 1}));
}

// The plot runs from 21 to 90, 69 columns wide. The anchor is (x - 21) / 69, kept within 0 to 1,
// so a pointer over the names or the labels zooms about the nearer edge.
void TestScopeDescription::wheelZoomsAboutThePointerKeptOnThePlot_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("anchor");     ///< across the plot, 21..90 in the 100 x 45 layout

    QTest::newRow("at the plot's left edge") << 21.0 << 0.0;
    QTest::newRow("a quarter in") << 21 + 69 / 4.0 << 0.25;
    QTest::newRow("at its right edge") << 90.0 << 1.0;
    QTest::newRow("over the names: the left edge") << 3.0 << 0.0;
    QTest::newRow("over the labels: the right edge") << 97.0 << 1.0;
}

// A reference scope on the same feed zooms by wheel(1, anchor) directly. Matching first values
// show that wheelAt only turns the pointer's column into that anchor. One notch halves the span
// here, from 200 to 100.
void TestScopeDescription::wheelZoomsAboutThePointerKeptOnThePlot()
{
    QFETCH(double, x);
    QFETCH(double, anchor);
    const console::FixedWidthMetrics metrics;
    const scope::Layout layout(100, 45, metrics);
    Buffer buffer(1000, 100);
    scope::Scope scope(buffer.feed());
    scope::Scope reference(buffer.feed());
    for (scope::Scope *each : {&scope, &reference}) {
        each->tick();
        each->view().show(400, 200);
    }
    QVERIFY(scope.wheelAt(1, x, layout).picture);
    reference.wheel(1, anchor);
    QCOMPARE(scope.view().first(), reference.view().first());
    QCOMPARE(scope.view().span(), 100.0);
}

// QTEST_MAIN supplies main. The moc output is included because the Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(TestScopeDescription)
#include "tst_scopedescription.moc"
