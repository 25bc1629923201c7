// The window's copy, save and screen-reader paths: the clipboard's formats,
// the context menu, a save during a running acquisition on the simulated
// card, and the console area's accessible object (its events are proven
// through the real AT-SPI bus by tests/accessibility).
#include "cardlibrary.h"
#include "fakecard.h"
#include "form1.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QDir>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <memory>


// Each test gets a new FakeCard and a loaded Form1 built on it, and cleanup destroys the window
// before the card it refers to.
class TestForm1Export : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_card = std::make_unique<FakeCard>();
        m_form = std::make_unique<Form1>(*m_card, "Simulated card");
        m_form->load();
    }
    void cleanup()
    {
        m_form.reset();
        m_card.reset();
    }

    void copyPutsThePageOnTheClipboard();
    void contextMenuOffersCopyAndSaveOnceThereAreSamples_data();
    void contextMenuOffersCopyAndSaveOnceThereAreSamples();
    void saveDuringAnAcquisitionLosesNothing();
    void saveThatEndsWithoutAFile_data();
    void saveThatEndsWithoutAFile();
    void saveAsSigrokSessionHoldsTheWholeScansInVolts();
    void consoleIsStaticTextWithThePage();

private:
    // The name must belong to a push button, because the cast result goes straight to mouseClick.
    void click(const char *name)
    {
        QTest::mouseClick(qobject_cast<QPushButton *>(m_form->control(QString::fromLatin1(name))),
                          Qt::LeftButton);
    }

    std::unique_ptr<FakeCard> m_card;
    std::unique_ptr<Form1> m_form;
};

void TestForm1Export::copyPutsThePageOnTheClipboard()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The clipboard is cleared first so that text left from an earlier copy cannot pass the check.
    QApplication::clipboard()->clear();
    click("Command1");  // starts the pulse outputs: Chinese lines and empty ones
    QTest::keyClick(m_form.get(), Qt::Key_C, Qt::ControlModifier);

    // The page opens with an empty line, and every line, the last included, ends with a newline.
    const QString page = QStringLiteral("\n脉冲通道0（PWM）输出1KHZ方波\n\n脉冲通道1（PLP）输出10个2KHZ方波\n");
    const QMimeData *data = QApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), page);
    // The plain text and the explicit UTF-8 format must both carry the same page.
    QCOMPARE(data->data("text/plain;charset=utf-8"), page.toUtf8());
}

void TestForm1Export::contextMenuOffersCopyAndSaveOnceThereAreSamples_data()
{
    QTest::addColumn<bool>("byKeyboard");

    QTest::newRow("right click in the console area") << false;
    QTest::newRow("menu key on the focused button") << true;
}

void TestForm1Export::contextMenuOffersCopyAndSaveOnceThereAreSamples()
{
    QFETCH(bool, byKeyboard);

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Sent as the window system sends it: a click to the widget under the
    // pointer, the menu key to the widget with the focus; either goes on to
    // the parents while no widget takes it.
    const auto deliver = [this](QContextMenuEvent::Reason reason, QPoint at) {
        // Keyboard requests go to the focus widget and mouse requests to the child under the
        // point, falling back to the window itself.
        QWidget *target = reason == QContextMenuEvent::Keyboard ? m_form->focusWidget()
                                                                 : m_form->childAt(at);
        if (!target)
            target = m_form.get();
        // The local position is given in the target's coordinates, and the global position is
        // mapped from the window.
        QContextMenuEvent event(reason, target->mapFrom(m_form.get(), at), m_form->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        // The event's accepted flag is returned; false means no widget took it.
        return event.isAccepted();
    };
    const auto menuItems = [&](QPoint at) {
        QStringList items;
        // This is queued before the event is sent because the menu's exec runs a nested event
        // loop. The zero timer fires inside that loop, records each action as text, tab, shortcut
        // and a disabled mark, then closes the menu so exec returns. If no popup is open, items
        // stays empty.
        QTimer::singleShot(0, this, [&items] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *action : menu->actions())
                    items << action->text() + "\t" + action->shortcut().toString()
                                 + (action->isEnabled() ? "" : " (disabled)");
                menu->close();
            }
        });
        deliver(byKeyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at);
        return items;
    };
    const QPoint inConsole(40, 200);
    // Save is disabled while no samples exist.
    QCOMPARE(menuItems(inConsole), (QStringList{"&Copy\tCtrl+C", "&Save samples…\tCtrl+S (disabled)",
                                                "Sc&ope…\tCtrl+Shift+O"}));
    // Beside the console area, among the controls, there is no menu.
    QVERIFY(!deliver(QContextMenuEvent::Mouse, QPoint(m_form->width() - 5, m_form->height() - 5)));

    m_card->readyCounts = {5000};
    click("AD");
    // The click starts the acquisition but takes no samples; the direct tick below takes them and
    // enables Save.
    QVERIFY(!m_form->canSaveSamples());  // started, nothing taken yet
    m_form->timer1Tick();
    QCOMPARE(menuItems(inConsole),
             (QStringList{"&Copy\tCtrl+C", "&Save samples…\tCtrl+S", "Sc&ope…\tCtrl+Shift+O"}));
}

void TestForm1Export::saveDuringAnAcquisitionLosesNothing()
{
    // The simulated card runs a real acquisition, so the save competes with live ticks.
    device::CardLibrary library({{SIMULATED_CARD, true}});
    device::LibraryCard card(library);
    Form1 form(card, "Simulated card, no hardware");
    form.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Every tick's time, to find the longest gap while the save runs.
    QElapsedTimer clock;
    clock.start();
    QList<qint64> ticks;
    // Records the elapsed time of each Timer1 timeout.
    connect(form.timer1(), &QTimer::timeout, this, [&] { ticks << clock.elapsed(); });

    QTest::mouseClick(qobject_cast<QPushButton *>(form.control("AD")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.canSaveSamples(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form.outputConsole().pageText().find("CH 15") != std::string::npos, 5000);

    QTemporaryDir folder;
    const QString path = folder.filePath("during.csv");
    QSignalSpy saved(&form, &Form1::samplesSaved);
    // The sample count shown when the save begins; the file must hold at least this many samples.
    const int takenAtSave = form.control("TAD_TEXT")->property("text").toString().toInt();
    // saveSamples returns before the file is written. samplesSaved reports the outcome, with true
    // as its first argument on success.
    form.saveSamples(path, samples::SaveFormat::CsvMillivolts);
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.at(0).at(0).toBool(), true);

    // The acquisition runs on to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!form.timer1()->isActive(), 10000);
    QVERIFY(form.outputConsole().pageText().find("AD Sam. END") != std::string::npos);
    using LostSamples = std::int32_t (*)(std::int32_t);
    // RTLD_NOLOAD returns the library CardLibrary already loaded, without loading it again, and
    // gives null if it is not loaded. The dlclose below drops the reference this call added.
    void *simulated = dlopen(SIMULATED_CARD, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(simulated);
    const auto lost = reinterpret_cast<LostSamples>(dlsym(simulated, "ZK583SIM_LostSamples"));
    QVERIFY(lost);
    // The simulated card, with handle 0x583, must report no samples lost during the save.
    QCOMPARE(lost(0x583), 0);
    dlclose(simulated);

    // The file holds the whole scans taken when the save began, header first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.first().startsWith("scan,time_s,ch0,ch1,"));
    QVERIFY(lines.first().endsWith(",ch15_mV\r"));
    // Splitting on '\n' gives the header, the rows, and an empty piece after the final line break.
    // Each line keeps its '\r' from CRLF, as the header check shows.
    const int rows = int(lines.size()) - 2;  // the header, and nothing after the last CRLF
    // Each row has 16 samples, one per channel: 1000 rows cover 16000 samples, which must be at
    // least the count shown at save time.
    QVERIFY2(rows * 16 >= takenAtSave && rows > 0, qPrintable(QString::number(rows)));
    QVERIFY(rows * 16 <= 200000 + 65536);

    qint64 longestGap = 0;
    for (int i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    qInfo("ticks %lld, longest gap between ticks %lld ms", qint64(ticks.size()), longestGap);
    // A save that blocked the event loop would leave a long gap between ticks.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
}

void TestForm1Export::saveThatEndsWithoutAFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");

    QTest::newRow("cancel in the progress dialog") << "cancel" << "";
    QTest::newRow("folder missing") << "missing" << "No such file or directory";
}

void TestForm1Export::saveThatEndsWithoutAFile()
{
    QFETCH(QString, how);
    QFETCH(QString, message);

    // One direct tick takes 65536 samples, so Save is enabled without waiting for the timer.
    m_card->readyCounts = {65536};
    click("AD");
    m_form->timer1Tick();
    QVERIFY(m_form->canSaveSamples());

    QTemporaryDir folder;
    // For "missing", the file's folder does not exist, so opening the file fails with the system's
    // error text.
    const QString path = how == "missing" ? folder.filePath("gone/samples.csv")
                                          : folder.filePath("samples.csv");
    QSignalSpy saved(m_form.get(), &Form1::samplesSaved);
    m_form->saveSamples(path, samples::SaveFormat::CsvMillivolts);
    if (how == "cancel") {
        // While a save runs, canSaveSamples is false.
        QVERIFY(!m_form->canSaveSamples());  // one save at a time
        auto *progress = m_form->findChild<QProgressDialog *>();
        QVERIFY(progress);
        progress->cancel();
    }
    // Either way the save ends, samplesSaved comes once with false: with an empty message after a
    // cancel, and with the system's error text when the folder is missing.
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(0).toBool(), false);
    const QString told = saved.at(0).at(1).toString();
    QVERIFY2(message.isEmpty() ? told.isEmpty() : told.contains(message), qPrintable(told));
    // No file may remain in the folder, whether partial or hidden.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // Saving is allowed again once the failed save has ended.
    QVERIFY(m_form->canSaveSamples());
}

void TestForm1Export::saveAsSigrokSessionHoldsTheWholeScansInVolts()
{
    // 100 whole scans and part of one more, which stays out of the file.
    m_card->readyCounts = {1605};
    // Converts raw counts to millivolts at 1.25 mV per count with a -2500 offset.
    m_card->adMillivolts = [](std::int32_t raw) { return raw * 1.25 - 2500; };
    click("AD");
    m_form->timer1Tick();
    // 1605 samples make 100 × 16 + 5.
    const int scans = 100;

    QTemporaryDir folder;
    const QString path = folder.filePath("samples.sr");
    QSignalSpy saved(m_form.get(), &Form1::samplesSaved);
    m_form->saveSamples(path, samples::SaveFormat::Sigrok);
    QTRY_COMPARE(saved.size(), 1);
    QVERIFY2(saved.at(0).at(0).toBool(), qPrintable(saved.at(0).at(1).toString()));

    QProcess python;
    // The script's standard output is parsed as JSON holding a version string and an analog object
    // keyed by chunk name.
    python.start("python3", {QStringLiteral(EXPORT_DIR "/readsr.py"), path});
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QCOMPARE(read["version"].toString(), QStringLiteral("2"));
    const QJsonObject analog = read["analog"].toObject();
    QCOMPARE(analog.size(), 16);  // one chunk of each channel
    for (int k = 0; k < 16; ++k) {
        // The keys run from analog-1-1-1 to analog-1-16-1, with channels counted from 1.
        const QJsonArray values = analog[QStringLiteral("analog-1-%1-1").arg(k + 1)].toArray();
        QCOMPARE(values.size(), scans);
        for (int scan = 0; scan < scans; ++scan) {
            const std::int32_t raw = 1000 + scan * 16 + k;  // the fake card counts from 1000
            // The value is passed through float so the exact compare matches values stored as
            // 32-bit floats. For scan 0, channel 0: raw 1000 gives 1250 - 2500 = -1250 mV, which
            // is -1.25 V.
            const double want = double(float((raw * 1.25 - 2500) / 1000.0));
            QVERIFY2(values[scan].toDouble() == want,
                     qPrintable(QStringLiteral("CH%1 scan %2: %3 V, not %4 V")
                                    .arg(k).arg(scan).arg(values[scan].toDouble()).arg(want)));
        }
    }
}

void TestForm1Export::consoleIsStaticTextWithThePage()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_form.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QAccessibleInterface *console = nullptr;
    QStringList buttons;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        // The loop picks out the console by role and name and gathers the buttons' names.
        if (child->role() == QAccessible::StaticText && child->text(QAccessible::Name) == "Console")
            console = child;
        if (child->role() == QAccessible::Button)
            buttons << child->text(QAccessible::Name);
    }
    QVERIFY(console);
    QCOMPARE(console->parent()->object(), m_form.get());
    // The console must be the window's last accessible child.
    QCOMPARE(window->indexOfChild(console), window->childCount() - 1);
    // The window has 11 push buttons, and each must appear as a Button.
    QCOMPARE(buttons.size(), 11);
    QVERIFY(console->textInterface());

    click("Command2");  // the counter's start line
    const QString page = QStringLiteral("CNT0 run, initial data 10000 \n");
    // text(0, -1) asks for the whole text: the counter's line followed by a newline.
    QCOMPARE(console->textInterface()->text(0, -1), page);
    QCOMPARE(console->textInterface()->characterCount(), int(page.size()));
    QCOMPARE(console->text(QAccessible::Value), page);
}

QTEST_MAIN(TestForm1Export)
#include "tst_form1export.moc"
