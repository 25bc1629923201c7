// What leaves the window: the console page as copy text, and an acquisition's
// samples as a CSV file, read back with Python's csv module.
#include "procedurebench.h"
#include "samplescsv.h"
#include "streamingcard.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using procedures::AcquisitionRecord;
using samples::SampleCsvWriter;

namespace {

/// Every character one column, CJK characters two, as a terminal draws
/// them; a column 7 units wide, so positions are not column numbers.
class TerminalMetrics : public console::TextMetrics
{
public:
    int textWidth(std::string_view text) const override
    {
        int width = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c & 0xC0) == 0x80)
                continue;
            width += c >= 0xE0 ? 14 : 7;  // three-byte UTF-8: CJK in these pages
        }
        return width;
    }
    int columnWidth() const override { return 7; }
    int lineHeight() const override { return 20; }
};

/// Narrow characters, one unit each, in columns 7 units wide: text can pass
/// its zone in characters while it fits it in units.
class NarrowMetrics : public console::TextMetrics
{
public:
    int textWidth(std::string_view text) const override { return console::characterCount(text); }
    int columnWidth() const override { return 7; }
    int lineHeight() const override { return 20; }
};

/// A card whose ADV is the 12-bit -10..+10 V conversion, NaN for codes
/// outside 0..4095.
double plusMinus10V(std::int32_t raw)
{
    if (raw < 0 || raw > 4095)
        return std::nan("");
    return -10000.0 + raw * (20000.0 / 4096);
}

QString textOf(const std::string &utf8) { return QString::fromStdString(utf8); }

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pageText_data();
    void pageText();
    void runPastItsZoneInCharactersKeepsOneSpace();

    void acquisitionRecordsTheScan();
    void csvReadsBack_data();
    void csvReadsBack();
    void csvTimesReadBackExactly_data();
    void csvTimesReadBackExactly();

    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();

private:
    QTemporaryDir m_mounts;
    bool m_canMount = false;
};

void TestExport::initTestCase()
{
    // The full disk and the read-only folder are small file systems mounted
    // in a mount namespace of this process's own, which ends with it.
    m_canMount = geteuid() == 0 && unshare(CLONE_NEWNS) == 0
                 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void TestExport::cleanupTestCase()
{
    if (!m_canMount)
        return;
    for (const char *name : {"full", "readonly"})
        umount2(QDir(m_mounts.path()).filePath(name).toLocal8Bit().constData(), MNT_DETACH);
}

void TestExport::pageText_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("text");

    // The last batch of a whole acquisition: forty batches of 5,008 samples,
    // the last one starting at sample 195,312, which the card numbers from 1000.
    const char *acquisitionPage =
        "CH 0          Data 196312 \n"
        "CH 1          Data 196313 \n"
        "CH 2          Data 196314 \n"
        "CH 3          Data 196315 \n"
        "CH 4          Data 196316 \n"
        "CH 5          Data 196317 \n"
        "CH 6          Data 196318 \n"
        "CH 7          Data 196319 \n"
        "CH 8          Data 196320 \n"
        "CH 9          Data 196321 \n"
        "CH 10         Data 196322 \n"
        "CH 11         Data 196323 \n"
        "CH 12         Data 196324 \n"
        "CH 13         Data 196325 \n"
        "CH 14         Data 196326 \n"
        "CH 15         Data 196327 \n"
        "max l= 200000 \n"
        "******** AD Sam. END ********\n";
    // The EEPROM page, then the stop-pulse button's Chinese line, which first
    // ends the open line with a space of its own, then a counter reading whose
    // first item runs past the first print zone.
    const char *eepromPage =
        "\n"
        "write  EEPROM data\n"
        " 0  1  2  3  4  5  6  7  8  9 \n"
        "Read   EEPROM data\n"
        " 0  1  2  3  4  5  6  7  8  9  \n"
        "停止脉冲输出\n"
        "-----------------------------------------------------------\n"
        "CNT0 cnt data 123           tdata 10000 \n";
    // The single-shot scan's three zones; the analog outputs' Chinese line left open.
    const char *singleShotPage =
        "CH 0          Data 512      V012.50mV\n"
        "CH 1          Data 512      V012.50mV\n";
    const char *analogOutputPage =
        "\n"
        "DA0输出10V, DA1输出-5V\n";

    for (const bool terminal : {false, true}) {
        const char *metrics = terminal ? ", 7 units a column" : "";
        QTest::addRow("acquisition end%s", metrics) << "acquisition" << terminal << acquisitionPage;
        QTest::addRow("eeprom, chinese, counter%s", metrics) << "eeprom" << terminal << eepromPage;
        QTest::addRow("single-shot zones%s", metrics) << "single-shot" << terminal << singleShotPage;
        QTest::addRow("analog outputs open line%s", metrics) << "analog outputs" << terminal
                                                             << analogOutputPage;
        QTest::addRow("cleared console is empty%s", metrics) << "cleared" << terminal << "";
    }
}

void TestExport::pageText()
{
    QFETCH(QString, page);
    QFETCH(bool, terminal);
    QFETCH(QString, text);

    StreamingCard card;
    RecordingWindow window;
    console::FixedWidthMetrics fixed;
    TerminalMetrics wide;
    console::OutputConsole console(terminal ? static_cast<const console::TextMetrics &>(wide)
                                            : fixed);
    procedures::Procedures procedures(card, console, window, "Simulated card");
    procedures.startUp();

    if (page == "acquisition") {
        card.samplesPerPoll = 5008;
        procedures.startAcquisition();
        while (window.timerOn)
            procedures.acquisitionTick();
    } else if (page == "eeprom") {
        card.cntCount = 123;
        card.cntTime = 10000;
        procedures.testEeprom();
        procedures.stopPulseOutputs();
        procedures.readCounter();
    } else if (page == "single-shot") {
        card.adRaw = [](std::int32_t) { return 512; };
        card.adMillivolts = [](std::int32_t) { return 12.5; };
        procedures.singleShotScan();
        // Two lines are enough to show the zones; the page is cut after them.
        const std::string all = console.pageText();
        const std::size_t second = all.find('\n', all.find('\n') + 1);
        QCOMPARE(textOf(all.substr(0, second + 1)), text);
        return;
    } else if (page == "analog outputs") {
        procedures.setAnalogOutputs();
    } else {
        procedures.testEeprom();
        console.clear();
    }
    QCOMPARE(textOf(console.pageText()), text);
}

void TestExport::runPastItsZoneInCharactersKeepsOneSpace()
{
    NarrowMetrics metrics;
    console::OutputConsole console(metrics);
    console.print("twenty-one characters", console::Comma, "next", console::LineEnd);
    QCOMPARE(textOf(console.pageText()), QStringLiteral("twenty-one characters next\n"));
}

void TestExport::acquisitionRecordsTheScan()
{
    ProcedureBench<StreamingCard> bench;
    bench.card.samplesPerPoll = 5000;
    bench.procedures.startAcquisition();
    bench.procedures.acquisitionTick();
    const AcquisitionRecord first = bench.procedures.acquisition();
    QCOMPARE(first.samples, bench.procedures.sampleBuffer());
    QCOMPARE(first.samplesTaken, 4992);
    QCOMPARE(first.firstChannel, 0);
    QCOMPARE(first.lastChannel, 15);
    // The card's 5 MHz pacer clock divided by 50: 100,000 samples/s over 16 channels.
    QCOMPARE(first.scansPerSecond, 6250.0);
    QCOMPARE(first.rangeCode, 4);
    QVERIFY(bench.card.calls.contains("TAD(7,0,15,0,0,50)"));

    bench.procedures.startAcquisition();
    QCOMPARE(bench.procedures.acquisition().samplesTaken, 0);
    QVERIFY(bench.procedures.acquisition().number != first.number);
}

void TestExport::csvReadsBack_data()
{
    QTest::addColumn<bool>("millivolts");
    QTest::addColumn<QByteArray>("locale");

    QTest::newRow("raw codes") << false << QByteArray("C");
    QTest::newRow("raw codes and millivolts") << true << QByteArray("C");
    QTest::newRow("millivolts, german decimal comma locale") << true << QByteArray("de_DE.UTF-8");
}

void TestExport::csvReadsBack()
{
    QFETCH(bool, millivolts);
    QFETCH(QByteArray, locale);

    if (!std::setlocale(LC_ALL, locale.constData()))
        QSKIP("locale not installed");
    struct RestoreLocale
    {
        ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
    } restoreLocale;

    // Three whole scans of channels 2..5 and two samples of a fourth. Codes
    // outside the converter's 0..4095 read as NaN and must leave the field empty.
    const std::vector<std::int32_t> samples = {
        0, 1, 2048, 4095,       //
        4096, -1, 100, 100,     //
        2147483647, 7, 8, 9,    //
        11, 12,                 // not a whole scan
    };
    FakeCard card;
    card.adMillivolts = plusMinus10V;
    const AcquisitionRecord acquisition{samples.data(), std::int32_t(samples.size()), 2, 5,
                                        6250.0, 4, 1};
    QTemporaryDir folder;
    const QString path = folder.filePath("samples.csv");
    std::string error;
    const mode_t mask = umask(022);
    const bool written = samples::writeSamplesCsv(
        acquisition,
        millivolts ? SampleCsvWriter::Columns::RawAndMillivolts : SampleCsvWriter::Columns::Raw,
        card, path.toStdString(), {}, &error);
    umask(mask);
    QVERIFY(written);
    QVERIFY(error.empty());
    // The permissions the umask gives, as any program's files get, not a
    // temporary file's private ones.
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0644));

    QProcess python;
    python.start("python3", {QStringLiteral(EXPORT_DIR "/readcsv.py"), path});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    QStringList header{"scan", "time_s", "ch2", "ch3", "ch4", "ch5"};
    if (millivolts)
        header << "ch2_mV" << "ch3_mV" << "ch4_mV" << "ch5_mV";
    QCOMPARE(read["header"].toVariant().toStringList(), header);
    QVERIFY(read["crlf"].toBool());
    // The second scan, 1/6250 s after the first, written exactly.
    QVERIFY(read["text"].toArray()[2].toString().startsWith("1,0.00016,"));

    const QJsonArray rows = read["rows"].toArray();
    QCOMPARE(rows.size(), 3);
    for (int scan = 0; scan < 3; ++scan) {
        const QJsonArray row = rows[scan].toArray();
        QCOMPARE(row.size(), header.size());
        QCOMPARE(row[0].toDouble(), double(scan));
        QCOMPARE(row[1].toDouble(), scan / 6250.0);
        for (int i = 0; i < 4; ++i) {
            const std::int32_t raw = samples[std::size_t(scan * 4 + i)];
            QCOMPARE(row[2 + i].toDouble(), double(raw));
            if (!millivolts)
                continue;
            const double expected = plusMinus10V(raw);
            if (std::isnan(expected))
                QVERIFY2(row[6 + i].isNull(), qPrintable(QString::number(raw)));
            else
                QCOMPARE(row[6 + i].toDouble(), expected);
        }
    }
    // Through the card's own conversion, in the scan's range, once per code.
    QStringList conversions;
    if (millivolts) {
        for (const std::int32_t raw : {0, 1, 2048, 4095, 4096, -1, 100, 2147483647, 7, 8, 9})
            conversions << QStringLiteral("ADV(4,%1)").arg(raw);
    }
    QCOMPARE(card.calls, conversions);
}

void TestExport::csvTimesReadBackExactly_data()
{
    QTest::addColumn<double>("rate");

    QTest::newRow("6250 scans/s, 16 units of 10 us") << 6250.0;
    QTest::newRow("3000 scans/s, no exact decimal") << 3000.0;
    QTest::newRow("1 scan/s, whole seconds") << 1.0;
    QTest::newRow("1e9 scans/s, 1 ns") << 1e9;
    QTest::newRow("0.3 scans/s") << 0.3;
}

void TestExport::csvTimesReadBackExactly()
{
    QFETCH(double, rate);

    // One channel, 30,000 scans: each time must read back as scan / rate.
    std::vector<std::int32_t> samples(30000, 5);
    FakeCard card;
    const AcquisitionRecord acquisition{samples.data(), std::int32_t(samples.size()), 7, 7,
                                        rate, 4, 1};
    QTemporaryDir folder;
    const QString path = folder.filePath("times.csv");
    std::string error;
    QVERIFY(samples::writeSamplesCsv(acquisition, SampleCsvWriter::Columns::Raw, card,
                                        path.toStdString(), {}, &error));
    QProcess python;
    python.start("python3", {QStringLiteral(EXPORT_DIR "/readcsv.py"), path});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonArray rows =
        QJsonDocument::fromJson(python.readAllStandardOutput()).object()["rows"].toArray();
    QCOMPARE(rows.size(), 30000);
    for (int scan = 0; scan < rows.size(); ++scan) {
        const double time = rows[scan].toArray()[1].toDouble();
        if (time != scan / rate)
            QFAIL(qPrintable(QStringLiteral("scan %1: %2, not %3").arg(scan).arg(time, 0, 'g', 17)
                                 .arg(scan / rate, 0, 'g', 17)));
    }
}

void TestExport::failedSaveLeavesNoFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("scans");

    // 2,000 scans of 16 channels make about 500 kB of CSV, in one block;
    // 40,000 scans about 10 MB, so the disk fills while later blocks are laid out.
    QTest::newRow("cancel") << "cancel" << "" << 2000;
    QTest::newRow("folder missing") << "missing" << "No such file or directory" << 2000;
    QTest::newRow("read-only folder") << "readonly" << "Read-only file system" << 2000;
    QTest::newRow("full disk") << "full" << "No space left on device" << 2000;
    QTest::newRow("full disk after the first blocks") << "full" << "No space left on device"
                                                      << 40000;
}

void TestExport::failedSaveLeavesNoFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QFETCH(int, scans);

    std::vector<std::int32_t> samples(std::size_t(scans) * 16);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int32_t(i % 4096);
    FakeCard card;
    const AcquisitionRecord acquisition{samples.data(), std::int32_t(samples.size()), 0, 15,
                                        6250.0, 4, 1};
    const QByteArray earlier = "an earlier file of this name\n";

    QTemporaryDir scratch;
    QString folder = scratch.path();
    if (failure == "missing") {
        folder = scratch.filePath("no such folder");
    } else if (failure == "readonly" || failure == "full") {
        if (!m_canMount)
            QSKIP("needs root and a mount namespace to mount a small file system");
        folder = QDir(m_mounts.path()).filePath(failure);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0,
                          scans > 2000 ? "size=6m" : "size=64k") == 0);
    }
    const QString target = QDir(folder).filePath("samples.csv");
    if (failure != "missing") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    if (failure == "readonly")
        QVERIFY(mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs",
                      MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    const auto unmount = qScopeGuard([&] {
        if (failure == "readonly" || failure == "full")
            umount2(folder.toLocal8Bit().constData(), MNT_DETACH);
    });

    SampleCsvWriter writer(acquisition, SampleCsvWriter::Columns::RawAndMillivolts, card,
                           target.toStdString());
    bool written = writer.open();
    if (written && failure == "cancel") {
        QVERIFY(writer.writeSlice(std::chrono::microseconds(0)));
        writer.cancel();
        written = false;
    } else if (written) {
        while (writer.writeSlice(std::chrono::milliseconds(20))) {
        }
        written = !writer.failed() && writer.commit();
    }
    QVERIFY(!written);
    const QString error = textOf(writer.error());
    if (!reason.isEmpty()) {
        QVERIFY2(error.contains(target) && error.contains(reason), qPrintable(error));
    }

    // Nothing new in the folder, and the earlier file as it was.
    if (failure == "missing") {
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"samples.csv"});
        QCOMPARE(fileContents(target), earlier);
    }
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"

