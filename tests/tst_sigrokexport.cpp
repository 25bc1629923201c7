// Scans streamed into a sigrok session file, read back by Python's zipfile
// module (CRCs, metadata, every float) and by sigrok-cli itself.
#include "fakecard.h"
#include "sigroksession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

using samples::SigrokSessionWriter;

namespace {

/// A card whose ADV is the simulated card's: 12-bit codes over each range
/// code's span, NaN outside 0..4095 or for an unknown range.
class RangeCard : public FakeCard
{
public:
    // Maps a 12-bit code to millivolts by linear interpolation over the range's span; for example,
    // range 4 with raw 4095 gives -10000 + 4095 * 20000 / 4096 ≈ 9995.12 mV.
    double ADV(std::int32_t rangeCode, std::int32_t raw) override
    {
        // {low, high} in mV per range code 0..4.
        static constexpr double spans[][2] = {
            {0, 5000}, {0, 10000}, {-2500, 2500}, {-5000, 5000}, {-10000, 10000}};
        // The bounds check comes before the table lookup, so an unknown range code never indexes
        // past the five spans and reads NaN instead.
        if (rangeCode < 0 || rangeCode > 4 || raw < 0 || raw > 4095)
            return std::nan("");
        const double low = spans[rangeCode][0];
        const double high = spans[rangeCode][1];
        // Dividing by 4096 rather than 4095 means the top code reads one step below the span's
        // high end, and code 0 reads exactly its low end.
        return low + raw * (high - low) / 4096;
    }
};

/// The recording's samples: codes spread over the converter, with its two
/// ends and one code outside it (a NaN reading) where there is room.
std::vector<std::int32_t> sampleTable(int channels, int scans)
{
    // The size is computed in std::size_t so that large channel and scan counts cannot overflow
    // int.
    std::vector<std::int32_t> table(std::size_t(channels) * std::size_t(scans));
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = std::int32_t((i * 37 + (i % std::size_t(channels)) * 501) % 4096);
    // Tables of fewer than three samples, including the empty zero-scan table where back() would
    // be invalid, keep the formula's codes only.
    if (table.size() >= 3) {
        table[0] = 0;
        table[1] = 4095;
        // Code -1 lies outside 0..4095, so ADV returns NaN for the last sample, which the checks
        // below expect as null or "nan".
        table.back() = -1;
    }
    return table;
}

// Reads a whole file, giving an empty array when it cannot be opened, so a missing file simply
// fails a comparison.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Runs sigrok-cli; empty, with its standard output in *out, when it read the
/// file. Debian's sigrok-cli 0.7.2 ends every session file it reads, its own
/// included, with one GLib assertion on standard error and status 1: that
/// alone is taken as success.
QString runSigrok(const QStringList &arguments, QByteArray *out)
{
    QProcess sigrok;
    sigrok.start(QStringLiteral("sigrok-cli"), arguments);
    // Sixty seconds is the limit; waitForFinished also returns false when the program could not be
    // started.
    if (!sigrok.waitForFinished(60000))
        return QStringLiteral("sigrok-cli did not finish");
    *out = sigrok.readAllStandardOutput();
    const QString error = QString::fromUtf8(sigrok.readAllStandardError()).trimmed();
    // The teardown is excused only when the status is exactly 1 and standard error is exactly that
    // single line.
    const bool knownTeardown =
        sigrok.exitCode() == 1
        && error == QLatin1String("g_atomic_ref_count_dec: assertion 'old_value > 0' failed");
    // A run fails if it crashed, if it exited nonzero without the known teardown, or if it exited
    // 0 but still wrote to standard error.
    if (sigrok.exitStatus() != QProcess::NormalExit
        || (sigrok.exitCode() != 0 && !knownTeardown)
        || (sigrok.exitCode() == 0 && !error.isEmpty()))
        return QStringLiteral("sigrok-cli %1: status %2: %3")
            .arg(arguments.join(' ')).arg(sigrok.exitCode()).arg(error);
    // An empty string means success, which callers test with isEmpty().
    return {};
}

} // namespace

// Each test slot pairs with a _data slot whose rows QTest runs one by one.
class TestSigrokExport : public QObject
{
    Q_OBJECT

private slots:
    void recordingReadsBack_data();
    void recordingReadsBack();

    void failedRecordingLeavesNoFile_data();
    void failedRecordingLeavesNoFile();
    void memberLogKeepsEveryMember_data();
    void memberLogKeepsEveryMember();
};

// Each row gives the channel span, the scan count, the chunk size, the rate and range, the
// expected rate texts, and an optional spill path.
void TestSigrokExport::recordingReadsBack_data()
{
    QTest::addColumn<int>("firstChannel");
    QTest::addColumn<int>("lastChannel");
    QTest::addColumn<int>("scans");
    QTest::addColumn<int>("chunkScans");
    QTest::addColumn<double>("scansPerSecond");
    QTest::addColumn<int>("rangeCode");
    QTest::addColumn<QString>("rateText");      ///< "samplerate" in the metadata
    QTest::addColumn<int>("rateHz");            ///< what sigrok-cli reads back
    QTest::addColumn<QString>("spill");         ///< where directory entries spill: "", a file, a missing folder

    // Three scans fill only part of one four-scan chunk.
    QTest::newRow("2 channels, 3 scans in one part-filled chunk")
        << 0 << 1 << 3 << 4 << 50000.0 << 4 << "50 kHz" << 50000 << QString();
    // Ten scans in chunks of 4 give chunks of 4, 4 and 2 scans.
    QTest::newRow("4 channels 2..5, 10 scans in chunks of 4, the last part-filled")
        << 2 << 5 << 10 << 4 << 1250000.0 << 3 << "1.25 MHz" << 1250000 << QString();
    QTest::newRow("16 channels, 16 scans in two full chunks")
        << 0 << 15 << 16 << 8 << 6250.0 << 4 << "6.25 kHz" << 6250 << QString();
    // The rate 100000 / 3 ≈ 33333.33 scans/s appears in the metadata to three decimals of kHz and
    // is read by sigrok-cli as a whole 33333 Hz.
    QTest::newRow("channels 13..15 at 33,333.3 scans/s, rounded to the hertz")
        << 13 << 15 << 7 << 64 << 100000.0 / 3 << 0 << "33.333 kHz" << 33333 << QString();
    // With zero scans the test still expects one chunk, whose member for the channel holds no
    // readings.
    QTest::newRow("channel 7 alone, no scans") << 7 << 7 << 0 << 4 << 100000.0 << 2
                                               << "100 kHz" << 100000 << QString();
    // 65,538 members: past the 65,535 a plain zip can count, so ZIP64 records.
    QTest::newRow("2 channels, 32,768 one-scan chunks")
        << 0 << 1 << 32768 << 1 << 50000.0 << 1 << "50 kHz" << 50000 << QString();
    // Sixteen batches of directory entries spilled to a file and read back.
    QTest::newRow("the same, the directory spilled to a file")
        << 0 << 1 << 32768 << 1 << 50000.0 << 1 << "50 kHz" << 50000 << "spill";
    // The spill path's folder does not exist, yet the recording must still succeed with the
    // directory entries held in memory.
    QTest::newRow("the same, the spill file unwritable: kept in memory")
        << 0 << 1 << 32768 << 1 << 50000.0 << 1 << "50 kHz" << 50000 << "missing/spill";
}

void TestSigrokExport::recordingReadsBack()
{
    QFETCH(int, firstChannel);
    QFETCH(int, lastChannel);
    QFETCH(int, scans);
    QFETCH(int, chunkScans);
    QFETCH(double, scansPerSecond);
    QFETCH(int, rangeCode);
    QFETCH(QString, rateText);
    QFETCH(int, rateHz);
    QFETCH(QString, spill);

    // The range is inclusive, so channels 2..5 give 4 channels.
    const int channels = lastChannel - firstChannel + 1;
    const std::vector<std::int32_t> table = sampleTable(channels, scans);
    RangeCard card;
    QTemporaryDir folder;
    const QString path = folder.filePath("recording.sr");
    SigrokSessionWriter writer(card, path.toStdString(), firstChannel, lastChannel,
                               scansPerSecond, rangeCode, chunkScans);
    // Spilling is requested only when the row names a path, which is relative to the temporary
    // folder.
    if (!spill.isEmpty())
        writer.spillMembersTo(folder.filePath(spill).toStdString());
    QVERIFY2(writer.open(), writer.error().c_str());
    // Batches of three scans, so that batches and chunks end at different scans.
    for (int scan = 0; scan < scans; scan += 3) {
        // The last batch may be shorter; for example, 10 scans are written as batches of 3, 3, 3
        // and 1.
        const int batch = std::min(3, scans - scan);
        // The offset and the count are in samples, so each is a scan count times the channel
        // count.
        QVERIFY2(writer.write(table.data() + std::size_t(scan) * std::size_t(channels),
                              std::size_t(batch) * std::size_t(channels)),
                 writer.error().c_str());
    }
    QVERIFY2(writer.commit(), writer.error().c_str());
    QCOMPARE(writer.scansWritten(), std::int64_t(scans));
    // Files and hidden files are listed, so a leftover temporary or spill file beside the
    // recording would fail the test.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"recording.sr"});

    // Each channel's readings as float volts, as the file must hold them.
    std::vector<std::vector<double>> expected(static_cast<std::size_t>(channels));
    // Millivolts become volts and are narrowed to float and widened back, so the exact float value
    // stored in the file can be compared with ==.
    for (std::size_t i = 0; i < table.size(); ++i)
        expected[i % std::size_t(channels)].push_back(
            double(float(card.ADV(rangeCode, table[i]) / 1000.0)));

    QProcess python;
    // A Python helper in EXPORT_DIR prints the archive as JSON; on a nonzero exit its standard
    // error becomes the failure message.
    python.start("python3", {QStringLiteral(EXPORT_DIR "/readsr.py"), path});
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    QCOMPARE(read["version"].toString(), QStringLiteral("2"));
    // The device section lists the sample rate, the channel count, then analog1.. mapped to
    // CH<first>..; with first channel 2, analog1 is CH2.
    QJsonArray device{QJsonArray{"samplerate", rateText},
                      QJsonArray{"total analog", QString::number(channels)}};
    for (int i = 0; i < channels; ++i)
        device.append(QJsonArray{QStringLiteral("analog%1").arg(i + 1),
                                 QStringLiteral("CH%1").arg(firstChannel + i)});
    // The metadata is compared whole, so the order of sections and keys matters.
    const QJsonArray metadata{QJsonArray{"global", QJsonArray{QJsonArray{"sigrok version", "0.5.2"}}},
                              QJsonArray{"device 1", device}};
    QCOMPARE(read["metadata"].toArray(), metadata);

    // version, metadata, then chunk after chunk, each one member per channel.
    const int chunks = std::max(1, (scans + chunkScans - 1) / chunkScans);
    QStringList names{"version", "metadata"};
    // Member names run chunk by chunk, with every channel of a chunk before the next chunk.
    for (int chunk = 1; chunk <= chunks; ++chunk)
        for (int k = 1; k <= channels; ++k)
            names << QStringLiteral("analog-1-%1-%2").arg(k).arg(chunk);
    QCOMPARE(read["names"].toVariant().toStringList(), names);

    const QJsonObject analog = read["analog"].toObject();
    for (int k = 0; k < channels; ++k) {
        std::size_t at = 0;
        for (int chunk = 1; chunk <= chunks; ++chunk) {
            const QString name = QStringLiteral("analog-1-%1-%2").arg(k + 1).arg(chunk);
            const QJsonArray values = analog[name].toArray();
            // Each chunk holds chunkScans readings except the last; chunk 3 of 10 scans in fours
            // holds min(4, 10 - 8) = 2.
            QCOMPARE(values.size(), std::min(chunkScans, scans - (chunk - 1) * chunkScans));
            for (const QJsonValue &value : values) {
                const double want = expected[std::size_t(k)][at++];
                // A NaN reading must come back from the helper as JSON null.
                if (std::isnan(want))
                    QVERIFY2(value.isNull(), qPrintable(name));
                else
                    QVERIFY2(value.toDouble() == want,
                             qPrintable(QStringLiteral("%1: %2, not %3").arg(name)
                                            .arg(value.toDouble(), 0, 'g', 9).arg(want, 0, 'g', 9)));
            }
        }
        // Every expected reading for the channel must have been consumed by its chunks.
        QCOMPARE(at, expected[std::size_t(k)].size());
    }

    // Without sigrok-cli the test stops here, after the zip-level checks have already passed.
    if (QStandardPaths::findExecutable(QStringLiteral("sigrok-cli")).isEmpty())
        QSKIP("sigrok-cli is not installed: the file was not read by sigrok itself");

    QByteArray shown;
    QString failure = runSigrok({"-i", path, "--show"}, &shown);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QStringList lines = QString::fromUtf8(shown).split('\n', Qt::SkipEmptyParts);
    // sigrok-cli reports the rate in whole hertz, which is rateHz, not the metadata text.
    QVERIFY2(lines.contains(QStringLiteral("Samplerate: %1").arg(rateHz)), shown.constData());
    // The channel list follows the "Channels: N" line, one "- CH<n>: analog" line per channel in
    // order.
    const int listed = int(lines.indexOf(QStringLiteral("Channels: %1").arg(channels)));
    QVERIFY2(listed >= 0, shown.constData());
    for (int i = 0; i < channels; ++i)
        QCOMPARE(lines.value(listed + 1 + i), QStringLiteral("- CH%1: analog").arg(firstChannel + i));

    // "-O analog" prints each reading as "CH<k>: <volts> V DC", to 10 mV.
    QByteArray printed;
    failure = runSigrok({"-i", path, "-O", "analog"}, &printed);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    static const QRegularExpression reading(QStringLiteral("^CH(\\d+): (\\S+) V DC$"));
    std::vector<std::vector<double>> readings(static_cast<std::size_t>(channels));
    for (const QString &line : QString::fromUtf8(printed).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = reading.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The printed channel number is turned back into an index from firstChannel, and the index
        // is bounds-checked before use.
        const int k = match.captured(1).toInt() - firstChannel;
        QVERIFY2(k >= 0 && k < channels, qPrintable(line));
        const QString volts = match.captured(2);
        // The text "nan" is mapped to NaN explicitly so the isnan comparison below can match it.
        readings[std::size_t(k)].push_back(volts == QLatin1String("nan") ? std::nan("")
                                                                         : volts.toDouble());
    }
    for (int k = 0; k < channels; ++k) {
        const auto &got = readings[std::size_t(k)];
        const auto &want = expected[std::size_t(k)];
        QCOMPARE(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            const bool same = std::isnan(want[i]) ? std::isnan(got[i])
                                                  : std::abs(got[i] - want[i]) <= 0.00501;
            QVERIFY2(same, qPrintable(QStringLiteral("CH%1 scan %2: %3 V, not %4 V")
                                          .arg(firstChannel + k).arg(i).arg(got[i]).arg(want[i])));
        }
    }
}

// For the cancel row the reason is empty, because a cancel is not counted as a failure.
void TestSigrokExport::failedRecordingLeavesNoFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder missing") << "missing" << "No such file or directory";
    QTest::newRow("samples not whole scans") << "part scan" << "5 samples are not whole scans of 2 channels";
    QTest::newRow("cancel") << "cancel" << "";
}

void TestSigrokExport::failedRecordingLeavesNoFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);

    QTemporaryDir scratch;
    // For the missing-folder row the target lies inside a folder that is never created.
    const QString folder =
        failure == "missing" ? scratch.filePath("no such folder") : scratch.path();
    const QString target = QDir(folder).filePath("recording.sr");
    const QByteArray earlier = "an earlier file of this name\n";
    // An earlier file at the target lets the test check that a failed or cancelled recording
    // leaves it untouched.
    if (failure != "missing") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }

    RangeCard card;
    const std::vector<std::int32_t> table = sampleTable(2, 20);
    // Channels 0..1 at 6250 scans/s on range 4, in chunks of 4 scans.
    SigrokSessionWriter writer(card, target.toStdString(), 0, 1, 6250.0, 4, 4);
    bool written = writer.open();
    if (written && failure == "part scan") {
        // Two whole chunks reach the file before the part scan comes.
        QVERIFY(writer.write(table.data(), 16));
        // Five samples are not whole scans, so the write fails and && skips commit.
        written = writer.write(table.data() + 16, 5) && writer.commit();
    } else if (written && failure == "cancel") {
        // All 40 samples are written before the cancel, so data has reached the writer before it
        // is discarded.
        QVERIFY(writer.write(table.data(), table.size()));
        writer.cancel();
        written = false;
    }
    QVERIFY(!written);
    const QString error = QString::fromStdString(writer.error());
    // failed() must be true exactly for the rows with a reason; cancel leaves it false.
    QCOMPARE(writer.failed(), !reason.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(error.contains(target) && error.contains(reason), qPrintable(error));

    // Nothing new in the folder, and the earlier file as it was.
    if (failure == "missing") {
        // Opening must not create the missing folder.
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        // Only the earlier file may remain, with no temporary file beside it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"recording.sr"});
        QCOMPARE(fileContents(target), earlier);
    }
}

void TestSigrokExport::memberLogKeepsEveryMember_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("keep");         ///< members kept by a truncate, then as many more pushed
    QTest::addColumn<QString>("spill");

    // Row sizes are built from the log's batch size, so the cuts fall before, inside and after the
    // spilled batches.
    const auto batch = int(samples::MemberLog::batch);
    QTest::newRow("in memory only") << 3 * batch + 5 << 2 * batch << QString();
    QTest::newRow("spilled, cut inside the spilled members") << 3 * batch + 5 << batch + 7 << "spill";
    QTest::newRow("spilled, cut among those in memory") << 3 * batch + 5 << 3 * batch + 2 << "spill";
    QTest::newRow("spilled, cut to none") << 2 * batch << 0 << "spill";
    // The spill path is in a folder that does not exist, so the log must keep all members in
    // memory.
    QTest::newRow("spill file unwritable") << 2 * batch + 1 << batch - 1 << "missing/spill";
}

void TestSigrokExport::memberLogKeepsEveryMember()
{
    QFETCH(int, count);
    QFETCH(int, keep);
    QFETCH(QString, spill);

    QTemporaryDir folder;
    samples::MemberLog log;
    if (!spill.isEmpty())
        log.spillTo(folder.filePath(spill).toStdString());
    std::vector<samples::ZipMember> expected;
    // Each push gives other values, so that a member left over from before a truncate shows.
    std::uint32_t pushes = 0;
    // Each call adds n members indexed after the current ones, salted with the push number so
    // stale entries differ from new ones.
    const auto push = [&](int n) {
        ++pushes;
        for (int i = 0; i < n; ++i) {
            const auto k = std::uint32_t(expected.size());
            // For example, k = 1 on the first push gives offset 70001, crc 2654435762 and bytes 1;
            // the crc product wraps modulo 2^32.
            expected.push_back({std::uint64_t(k) * 70'000 + pushes, k * 2654435761u + pushes, k % 977});
            log.push_back(expected.back());
        }
    };
    const auto check = [&] {
        QCOMPARE(log.size(), expected.size());
        std::size_t visited = 0;
        // The callback returns false on any out-of-order index or mismatched field, and forEach's
        // result must be true.
        QVERIFY(log.forEach([&](std::size_t index, const samples::ZipMember &member) {
            const samples::ZipMember &want = expected[index];
            const bool same = index == visited++ && member.offset == want.offset && member.crc == want.crc
                              && member.bytes == want.bytes;
            return same;
        }));
        QCOMPARE(visited, expected.size());
        // On an empty log, size() - 1 wraps to the largest std::size_t, and the bounds check below
        // skips every index.
        for (const std::size_t index : {std::size_t(0), expected.size() / 2, expected.size() - 1}) {
            if (index >= expected.size())
                continue;
            samples::ZipMember member{};
            QVERIFY(log.at(index, member));
            QCOMPARE(member.offset, expected[index].offset);
            QCOMPARE(member.crc, expected[index].crc);
        }
    };
    push(count);
    // The spill file exists only in the "spill" rows; in the unwritable row it was never created.
    QCOMPARE(QFileInfo::exists(folder.filePath("spill")), spill == "spill");
    check();
    // The log and the expected list are cut to the same length before they are compared.
    log.truncate(std::size_t(keep));
    expected.resize(std::size_t(keep));
    check();
    // Pushing keep new members after the truncate would expose any old entry left past the cut.
    push(keep);
    check();
    log.clear();
    QCOMPARE(log.size(), std::size_t(0));
    // clear() must also remove the spill file.
    QVERIFY(!QFileInfo::exists(folder.filePath("spill")));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSigrokExport)
#include "tst_sigrokexport.moc"
