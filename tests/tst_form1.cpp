/*
 * Checks the test window, Form1, against a FakeCard that records each call made to it as text, and
 * in one test against the simulated card loaded through CardLibrary. Each test gets a new card and
 * a window built on it and loaded in init, and cleanup destroys both. Table-driven tests check
 * where each control stands, what it shows and which card procedures each button runs. Other tests
 * follow Timer1's acquisition ticks, the painted console pages, and whether captions fit in the
 * window's font. Pixel checks on the console go to paintcheck, which is given runs placed from the
 * console model's own line and x values.
 */
#include "cardlibrary.h"
#include "controls.h"
#include "fakecard.h"
#include "form1.h"
#include "paintcheck.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <memory>

class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The card is made first because the window is built on a reference to it.
        m_card = std::make_unique<FakeCard>();
        m_form = std::make_unique<Form1>(*m_card, "Simulated card");
        // Every test starts from the window as load() leaves it: controls placed, title set, and
        // Timer1 configured but stopped.
        m_form->load();
    }
    void cleanup()
    {
        // The window goes before the card it refers to, so it never outlives it.
        m_form.reset();
        m_card.reset();
    }

    void controlsStandWhereTheTableSays_data();
    void controlsStandWhereTheTableSays();
    void startsWithCaptionTimerOffAndFocusOnCommand2();
    void tabOrderFollowsTheTable();
    void buttonsRunTheirProcedures_data();
    void buttonsRunTheirProcedures();
    void timerTicksRunTheAcquisition();
    void exitEndsWithoutStoppingTheScan();
    void consoleIsPaintedAndSurvivesRepaints();
    void captionsFitTheirControls();
    void consoleTextIsPaintedWhereTheModelPutsIt_data();
    void consoleTextIsPaintedWhereTheModelPutsIt();
    void everyButtonWorksOnTheSimulatedCard();

private:
    // Looks up a control by object name; qobject_cast gives null if the name is missing or the
    // control is not a push button.
    QPushButton *button(const char *name) const
    {
        return qobject_cast<QPushButton *>(m_form->control(QString::fromLatin1(name)));
    }
    // The cast result is used unchecked, so the name must belong to a QLineEdit.
    QString boxText(const char *name) const
    {
        return qobject_cast<QLineEdit *>(m_form->control(QString::fromLatin1(name)))->text();
    }

    std::unique_ptr<FakeCard> m_card;
    std::unique_ptr<Form1> m_form;
};

// One row per control: object name, Qt class name, initial text and geometry in pixels. Labels and
// boxes are included so their texts are checked too.
void TestForm1::controlsStandWhereTheTableSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");   // pixels: twips / 15

    QTest::newRow("DO") << "DO" << "QPushButton" << "DO" << QRect(344, 16, 65, 25);
    QTest::newRow("Text1") << "Text1" << "QLineEdit" << " DO输出0x55AA" << QRect(424, 16, 129, 25);
    QTest::newRow("DI") << "DI" << "QPushButton" << "DI" << QRect(344, 57, 65, 25);
    QTest::newRow("Text2") << "Text2" << "QLineEdit" << " " << QRect(424, 57, 129, 25);
    QTest::newRow("AD") << "AD" << "QPushButton" << "AD连续" << QRect(344, 99, 65, 25);
    QTest::newRow("Label2") << "Label2" << "QLabel" << "已经采集" << QRect(424, 99, 57, 25);
    QTest::newRow("StopAD") << "StopAD" << "QPushButton" << "AD查询" << QRect(344, 140, 65, 25);
    QTest::newRow("TAD_TEXT") << "TAD_TEXT" << "QLineEdit" << "Text4" << QRect(424, 140, 73, 25);
    QTest::newRow("Label1") << "Label1" << "QLabel" << "点" << QRect(520, 140, 25, 25);
    QTest::newRow("Command2") << "Command2" << "QPushButton" << "启动CNT0" << QRect(344, 181, 65, 25);
    QTest::newRow("Command8") << "Command8" << "QPushButton" << "Read CNT0" << QRect(424, 181, 65, 25);
    QTest::newRow("Command5") << "Command5" << "QPushButton" << "DA" << QRect(344, 223, 65, 25);
    QTest::newRow("Command4") << "Command4" << "QPushButton" << "EEPROM" << QRect(424, 223, 65, 25);
    QTest::newRow("Command1") << "Command1" << "QPushButton" << "脉冲输出" << QRect(344, 264, 65, 25);
    QTest::newRow("Command6") << "Command6" << "QPushButton" << "停止输出" << QRect(424, 264, 65, 25);
    QTest::newRow("Command3") << "Command3" << "QPushButton" << "退出" << QRect(392, 312, 65, 25);
}

void TestForm1::controlsStandWhereTheTableSays()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    QWidget *widget = m_form->control(name);
    QVERIFY(widget);
    // className names the concrete class, so a subclass of the expected class would fail here even
    // though the casts below would accept it.
    QCOMPARE(widget->metaObject()->className(), kind);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *pushButton = qobject_cast<QPushButton *>(widget))
        QCOMPARE(pushButton->text(), text);
    if (auto *box = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(box->text(), text);
        // No test types into a box; every line edit in the table is expected to be read-only.
        QVERIFY(box->isReadOnly());
    }
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
}

void TestForm1::startsWithCaptionTimerOffAndFocusOnCommand2()
{
    // The title carries the card name passed in init and the fake card's handle 7, printed with an
    // H suffix; the simulated card's 0x583 shows as 583H in the last test.
    QCOMPARE(m_form->windowTitle(), "ZK583 Testing Program  Simulated card V1.0  HANDLE=7H");
    QCOMPARE(m_form->size(), QSize(564, 352));
    // The interval is 50 ms, but the timer stays off until AD starts an acquisition.
    QCOMPARE(m_form->timer1()->interval(), 50);
    QVERIFY(!m_form->timer1()->isActive());

    // Focus can only be checked on a shown, active window.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), m_form->control("Command2"));
}

void TestForm1::tabOrderFollowsTheTable()
{
    // The expected focus order; labels do not appear because they take no focus.
    const QStringList order{"Command2", "StopAD", "AD", "DO", "DI", "Command3", "Command1",
                            "Command5", "Command6", "Text1", "Text2", "Command4", "Command8",
                            "TAD_TEXT"};
    QStringList seen;
    QWidget *widget = m_form->control(order.front());
    // The walk starts at Command2 and follows nextInFocusChain past NoFocus widgets. If the chain
    // held fewer focusable widgets, the walk would wrap around, repeat names and fail the compare.
    for (int i = 0; i < order.size(); ++i, widget = widget->nextInFocusChain()) {
        while (widget->focusPolicy() == Qt::NoFocus)
            widget = widget->nextInFocusChain();
        seen << widget->objectName();
    }
    QCOMPARE(seen, order);
}

// The expected card calls for each button, as the fake card records them: procedure name, then
// arguments, the first being the handle 7. DO writes 21930, which is 0x55AA, the word Text1 shows.
void TestForm1::buttonsRunTheirProcedures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("DO") << "DO" << QStringList{"DO(7,21930)"};
    QTest::newRow("DI") << "DI" << QStringList{"DI(7)"};
    QTest::newRow("AD") << "AD" << QStringList{"CAL(7)", "TAD(7,0,15,0,0,50)"};
    QTest::newRow("Command5") << "Command5"
                              << QStringList{"DA_INI(7)", "DA(7,0,1,4095)", "DA(7,1,2,0)"};
    QTest::newRow("Command1") << "Command1"
                              << QStringList{"PRun(7,0,0,10000,5000)", "PRun(7,1,1,20000,10)"};
    QTest::newRow("Command6") << "Command6" << QStringList{"PEnd(7,0)", "PEnd(7,1)"};
    QTest::newRow("Command2") << "Command2" << QStringList{"CNT_Run(7,0,10000)"};
    QTest::newRow("Command8") << "Command8" << QStringList{"CNT_Read(7,0,0,0)"};
    QTest::newRow("Command4") << "Command4" << QStringList{"EEPROM_Write(7)", "EEPROM_Read(7)"};
}

void TestForm1::buttonsRunTheirProcedures()
{
    QFETCH(QString, button);
    QFETCH(QStringList, calls);

    // Clears the calls load() made, so only the click's calls are compared.
    m_card->calls.clear();
    QTest::mouseClick(m_form->control(button), Qt::LeftButton);
    QCOMPARE(m_card->calls, calls);
}

void TestForm1::timerTicksRunTheAcquisition()
{
    // The counts the fake card reports. The box is expected to settle on the last one, 160, and
    // the card to be asked to read 160 samples.
    m_card->readyCounts = {99, 160};
    QTest::mouseClick(button("AD"), Qt::LeftButton);
    QVERIFY(m_form->timer1()->isActive());
    // The click only starts the timer; the box keeps its initial text until a tick runs.
    QCOMPARE(boxText("TAD_TEXT"), "Text4");

    // QTRY_COMPARE spins the event loop, so the real 50 ms timer fires while it waits.
    QTRY_COMPARE(boxText("TAD_TEXT"), "160");
    QVERIFY(m_card->calls.contains("TAD_Read(7,160)"));

    // StopAD runs the single-shot scan; it stops nothing.
    QTest::mouseClick(button("StopAD"), Qt::LeftButton);
    QVERIFY(m_form->timer1()->isActive());
}

void TestForm1::exitEndsWithoutStoppingTheScan()
{
    QSignalSpy exitRequested(m_form.get(), &Form1::exitRequested);
    QTest::mouseClick(button("AD"), Qt::LeftButton);
    QTest::mouseClick(button("Command3"), Qt::LeftButton);
    QCOMPARE(exitRequested.count(), 1);
    QVERIFY(!m_card->calls.contains("TAD_Stop(7)"));
}

void TestForm1::consoleIsPaintedAndSurvivesRepaints()
{
    // The window is shown so that grab() renders the current page.
    m_form->show();
    const QImage blank = m_form->grab().toImage();
    QTest::mouseClick(button("StopAD"), Qt::LeftButton);
    const QImage listed = m_form->grab().toImage();
    QVERIFY(listed != blank);
    // After the single-shot scan of 16 channels, the console's line index is 16.
    QCOMPARE(m_form->outputConsole().line(), 16);

    // Covered, resized and shown again: the same page is drawn.
    m_form->hide();
    // Resizing larger and back again forces a relayout and a repaint.
    m_form->resize(700, 400);
    m_form->resize(Form1::clientSize);
    m_form->show();
    // Identical pixels show the page is kept and redrawn, not painted once and then lost.
    QCOMPARE(m_form->grab().toImage(), listed);
}

void TestForm1::captionsFitTheirControls()
{
    // Measured on the real controls, in the font the window gives them; the
    // suite runs once at scale 1 and once at scale 2 (QT_SCALE_FACTOR).
    for (QWidget *widget : m_form->findChildren<QWidget *>()) {
        QString caption;
        QRect room;
        // A button's room is the style's contents rectangle less the style's button margin.
        if (auto *pushButton = qobject_cast<QPushButton *>(widget)) {
            QStyleOptionButton option;
            option.initFrom(pushButton);
            option.rect = pushButton->rect();
            room = pushButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option,
                                                       pushButton);
            room.setWidth(room.width()
                          - pushButton->style()->pixelMetric(QStyle::PM_ButtonMargin, &option,
                                                             pushButton));
            caption = pushButton->text();
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            room = label->contentsRect();
            caption = label->text();
        } else {
            // Line edits and all other widgets are skipped; only button and label captions are
            // measured.
            continue;
        }
        const QFontMetrics metrics(widget->font());
        QVERIFY2(metrics.horizontalAdvance(caption) <= room.width(),
                 qPrintable(QStringLiteral("%1: \"%2\" is %3 wide, room %4 (font %5)")
                                .arg(widget->objectName(), caption)
                                .arg(metrics.horizontalAdvance(caption))
                                .arg(room.width())
                                .arg(widget->font().toString())));
        QVERIFY2(metrics.height() <= room.height(), qPrintable(widget->objectName()));
    }
    // The largest size that fits: half a point more and some caption would not.
    QFont larger = m_form->font();
    // This runs only when the window's font was shrunk below the application font. Half a point
    // larger must make captionFittingFont choose a different font, which shows the chosen size is
    // the largest that fits in half-point steps.
    if (larger.pointSizeF() < QApplication::font().pointSizeF()) {
        larger.setPointSizeF(larger.pointSizeF() + 0.5);
        QVERIFY(captionFittingFont(larger, m_form->style()) != larger);
    }
}

void TestForm1::consoleTextIsPaintedWhereTheModelPutsIt_data()
{
    QTest::addColumn<QStringList>("presses");   // buttons in order; "tick" is one Timer1 tick
    QTest::addColumn<bool>("toTheBottom");      // the last one again until the page runs off the window

    // The 16 channel lines and the limit line of one batch: text in two
    // print zones.
    QTest::newRow("one batch of the acquisition") << QStringList{"AD", "tick"} << false;
    // Counter reads, one below the other, down past the window's last
    // whole line: a window that stops drawing partway down shows.
    QTest::newRow("counter reads to the bottom") << QStringList{"Command2", "Command8"} << true;
}

void TestForm1::consoleTextIsPaintedWhereTheModelPutsIt()
{
    QFETCH(QStringList, presses);
    QFETCH(bool, toTheBottom);

    // The layout expected, from the font the window draws with, measured
    // here and not by the window's own metrics.
    const QFontMetrics font(m_form->font());
    // For instance, a client height of 352 and a line spacing of 16 give 22 whole lines.
    const int wholeLines = Form1::clientSize.height() / font.lineSpacing();

    m_card->readyCounts = {3200};
    m_card->nextSample = -40000;
    for (const QString &press : presses) {
        // A "tick" calls the timer slot directly, so the test does not wait on the 50 ms timer.
        if (press == QLatin1String("tick"))
            m_form->timer1Tick();
        else
            QTest::mouseClick(m_form->control(press), Qt::LeftButton);
    }
    // Repeats the last press until the console's line index passes wholeLines, so the page reaches
    // below the last whole line.
    while (toTheBottom && m_form->outputConsole().line() <= wholeLines)
        QTest::mouseClick(m_form->control(presses.last()), Qt::LeftButton);

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Grayscale8 has one byte per pixel, so each row contributes width bytes. Rows are copied one
    // at a time because scan lines may be padded.
    const QImage grabbed = m_form->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    // At QT_SCALE_FACTOR 2 the grab is twice the logical size; px maps logical coordinates to
    // device pixels with rounding, turning 344 into 688.
    const double scale = grabbed.devicePixelRatio();
    paintcheck::GrayImage image{grabbed.width(), grabbed.height(), {}};
    for (int y = 0; y < grabbed.height(); ++y) {
        const uchar *row = grabbed.constScanLine(y);
        image.pixels.insert(image.pixels.end(), row, row + grabbed.width());
    }

    auto px = [scale](int logical) { return int(std::lround(logical * scale)); };
    std::vector<paintcheck::PlacedRun> runs;
    int lines = 0;
    for (const console::Run &run : m_form->outputConsole().runs()) {
        const QString text = QString::fromStdString(run.text);
        // Counting leading spaces places each run by three x values: where it starts, where ink
        // can begin after the spaces, and where it ends. All three are measured with the test's
        // own font metrics.
        qsizetype visible = 0;
        while (visible < text.size() && text.at(visible) == QLatin1Char(' '))
            ++visible;
        runs.push_back({run.line, px(run.x), px(run.x + font.horizontalAdvance(text.left(visible))),
                        px(run.x + font.horizontalAdvance(text))});
        // lines ends as one past the highest line index any run uses.
        lines = std::max(lines, run.line + 1);
    }
    if (toTheBottom)
        QVERIFY2(lines > wholeLines, qPrintable(QStringLiteral("%1 lines, %2 fit the window")
                                                    .arg(lines)
                                                    .arg(wholeLines)));
    else
        QCOMPARE(int(runs.size()), 33);   // "CH n " and "Data v " on each channel line, and the limit
    // The layout, all in device pixels: line spacing, average character width, the console's
    // print-zone columns, the left of the first entry in form1::controls converted by
    // form1::pixels, and px(2).
    const paintcheck::Layout layout{px(font.lineSpacing()), px(font.averageCharWidth()),
                                    console::OutputConsole::zoneColumns,
                                    px(form1::pixels(form1::controls.front().left)),
                                    px(2)};
    const std::vector<std::string> faults = paintcheck::check(image, runs, layout);
    QStringList faultTexts;
    for (const std::string &fault : faults)
        faultTexts << QString::fromStdString(fault);
    QVERIFY2(faults.empty(), qPrintable(faultTexts.join(QLatin1Char('\n'))));
    // A page drawn one line height lower is caught.
    for (paintcheck::PlacedRun &run : runs)
        run.line += 1;
    QVERIFY(!paintcheck::check(image, runs, layout).empty());
}

void TestForm1::everyButtonWorksOnTheSimulatedCard()
{
    // Loads the simulated card library, so the real procedures run without hardware; its handle
    // shows as 583H.
    device::CardLibrary library({{SIMULATED_CARD, true}});
    device::LibraryCard card(library);
    Form1 form(card, "Simulated card, no hardware");
    form.load();
    QVERIFY(form.windowTitle().endsWith("V1.0  HANDLE=583H"));

    // The window lays text out in its font, so each line is given as its
    // items' texts joined, without the spaces of the print zones.
    auto click = [&](const char *name) {
        QTest::mouseClick(form.control(QString::fromLatin1(name)), Qt::LeftButton);
        // Rebuilds the page after each click, concatenating each line's runs in order and padding
        // with empty strings for lines that have no run.
        QStringList lines;
        for (const console::Run &run : form.outputConsole().runs()) {
            while (lines.size() <= run.line)
                lines << QString();
            lines[run.line] += QString::fromStdString(run.text);
        }
        return lines;
    };
    auto box = [&](const char *name) {
        return qobject_cast<QLineEdit *>(form.control(QString::fromLatin1(name)))->text();
    };

    // The digital output word reads back on the digital input.
    QCOMPARE(click("DO"), QStringList());
    // DI's result goes to Text2, not the console, and must match the word DO wrote.
    click("DI");
    QCOMPARE(box("Text2"), "55AA");

    const QStringList scan = click("StopAD");
    QCOMPARE(scan.size(), 16);
    QVERIFY(scan.at(15).startsWith("CH 15 "));
    QVERIFY(scan.at(15).endsWith("mV"));

    // mid(1) drops the page's first line and compares the rest.
    QCOMPARE(click("Command5").mid(1), QStringList{"DA0输出10V, DA1输出-5V"});
    QCOMPARE(click("Command1").size(), 4);
    // mid(4) keeps the page from its fifth line on.
    QCOMPARE(click("Command6").mid(4), QStringList({" ", "停止脉冲输出"}));
    QCOMPARE(click("Command2"), QStringList{"CNT0 run, initial data 10000 "});
    QVERIFY(click("Command8").at(2).startsWith("CNT0 cnt data 10000 tdata"));

    const QStringList eeprom = click("Command4");
    QCOMPARE(eeprom.at(2), " 0  1  2  3  4  5  6  7  8  9 ");
    QCOMPARE(eeprom.at(3), "Read   EEPROM data");
    QCOMPARE(eeprom.at(4), eeprom.at(2));

    click("AD");
    QVERIFY(form.timer1()->isActive());
    // The real timer runs here, and the count has up to two seconds to reach 5000.
    QTRY_VERIFY_WITH_TIMEOUT(box("TAD_TEXT").toInt() >= 5000, 2000);
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
