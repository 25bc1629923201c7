// The scan reader that the recorder and the Python module share, on the
// simulated card through the binding: every scan, once, in order, across many
// wraps of a small ring, checked against the simulated card's documented
// signals; and its guard against a card library that stores less than it
// claims.
#include "cardlibrary.h"
#include "fatalerror.h"
#include "scanreader.h"

#include <QtTest>

#include <cmath>
#include <optional>
#include <string>

namespace {

/// The code of the scan's converter (-10..+10 V, 4096 steps) for millivolts.
int rawOf(double millivolts)
{
    return std::clamp(int(std::lround((millivolts + 10000) * 4096 / 20000)), 0, 4095);
}

/// A channel's documented signal (simcard/README.md): kind, offset and
/// amplitude in mV, cycles per pattern period.
struct Signal
{
    char kind;   // d: DC or loopback at 0 V, s: sine, t: triangle, q: square, n: noise
    double offset, amplitude;
    int cycles;
};
constexpr Signal documented[16] = {
    {'d', 0, 0, 0},    {'d', 0, 0, 0},     {'d', 5000, 0, 0},    {'d', -2500, 0, 0},
    {'d', 0, 0, 0},    {'d', 1000, 0, 0},  {'s', 0, 5000, 64},   {'s', 0, 1000, 8},
    {'s', 0, 9000, 256}, {'t', 0, 4000, 32}, {'t', 2500, 2500, 128}, {'q', 0, 3000, 16},
    {'q', 2500, 2500, 512}, {'s', 2000, 500, 4}, {'d', 9500, 0, 0}, {'n', 0, 200, 0},
};

/// The documented value of sample k of a scan of first..last at rate, and
/// how far the card may be from it, in codes: each periodic signal has the
/// whole number of cycles nearest its own frequency in the card's table of
/// whole 4096-scan repeats (at least 65,536 samples).
std::pair<int, int> expected(int first, int last, double rate, std::int64_t k)
{
    const int channels = last - first + 1;
    std::int64_t scans = 4096;
    while (scans * channels < 65536)
        scans += 4096;
    const std::int64_t size = scans * channels;
    const Signal &signal = documented[first + int(k % channels)];
    const std::int64_t cycles = std::llround(signal.cycles * (double(size) / rate) / 0.65536);
    const double phase = double(cycles * (k % size) % size) / double(size);
    switch (signal.kind) {
    case 's':
        return {rawOf(signal.offset + signal.amplitude * std::sin(2 * M_PI * phase)), 1};
    case 't':
        return {rawOf(signal.offset + signal.amplitude * (phase < 0.5 ? -1 + 4 * phase : 3 - 4 * phase)), 1};
    case 'q':
        return {rawOf(signal.offset + signal.amplitude * (phase < 0.5 ? 1 : -1)), 0};
    case 'n':
        return {rawOf(0), rawOf(signal.amplitude) - rawOf(0) + 1};
    default:
        return {rawOf(signal.offset), 0};
    }
}

} // namespace

class ScanReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The faulty card's fault, read once when it loads.
        qputenv("ZK583FAULT", "scan-overclaims");
        device::setFatalErrorHandler([](const std::string &message) { QFAIL(message.c_str()); });
    }

    void everyScanInOrderAcrossRingWraps_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<qint64>("ringScans");
        QTest::addColumn<qint64>("scans");
        QTest::addColumn<QString>("fault");

        const QString simulated = SIMULATED_CARD;
        const QString faulty = FAULTY_CARD;
        // The ring holds a few hundred scans: a recording of tens of
        // thousands wraps it a hundred times, at every offset.
        QTest::newRow("16 channels, 500 kS/s, ring 997") << simulated << 0 << 15 << 10 << qint64(997)
                                                         << qint64(60'000) << QString();
        QTest::newRow("3-11, 250 kS/s, ring 1000") << simulated << 3 << 11 << 20 << qint64(1000)
                                                   << qint64(50'000) << QString();
        QTest::newRow("channel 11, 100 kS/s, ring 4099") << simulated << 11 << 11 << 50 << qint64(4099)
                                                         << qint64(200'000) << QString();
        QTest::newRow("a read that stores less than it claims")
            << faulty << 0 << 15 << 50 << qint64(997) << qint64(60'000)
            << QString("the card failed: ZK583_TAD_Read returned \\d+ but left sample \\d+ of them unwritten");
    }

    void everyScanInOrderAcrossRingWraps()
    {
        QFETCH(QString, library);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, divisor);
        QFETCH(qint64, ringScans);
        QFETCH(qint64, scans);
        QFETCH(QString, fault);

        device::CardLibrary cardLibrary({{library.toStdString(), true}});
        QVERIFY(cardLibrary.load());
        device::LibraryCard card(cardLibrary);
        const std::int32_t handle = card.OpenDevice(0);
        QCOMPARE(handle, 0x583);

        scanreader::ScanSettings settings;
        settings.firstChannel = first;
        settings.lastChannel = last;
        settings.divisor = divisor;
        settings.rate = 5'000'000 / divisor;
        settings.limit = scans;
        settings.ringScans = ringScans;
        std::optional<scanreader::ReaderEnding> ending;
        std::string why;
        scanreader::ScanReader reader(card, handle, settings,
                                      [&](scanreader::ReaderEnding how, const std::string &fault) {
                                          ending = how;
                                          why = fault;
                                      });
        QVERIFY(reader.start(false));
        // Drained in odd pieces, so that the reads meet the wraps at every offset.
        const std::int64_t pieces[] = {1, 7, 333, 2, 96, 1001};
        const int channels = last - first + 1;
        std::int64_t taken = 0;
        int turn = 0;
        scanreader::ScanRing &ring = reader.ring();
        while (!ring.closedAndEmpty()) {
            std::int64_t ready = 0;
            const std::int32_t *samples = ring.readable(ready, 50);
            const std::int64_t n = std::min(ready, pieces[turn++ % 6]);
            for (std::int64_t i = 0; i < n * channels; ++i) {
                const std::int64_t k = taken * channels + i;
                const auto [want, tolerance] = expected(first, last, double(settings.rate), k);
                if (std::abs(samples[i] - want) > tolerance)
                    QFAIL(qPrintable(QString("scan %1 ch%2: %3, expected %4 ± %5")
                                         .arg(k / channels).arg(first + k % channels).arg(samples[i])
                                         .arg(want).arg(tolerance)));
            }
            ring.read(n);
            taken += n;
        }
        reader.join();
        QVERIFY(reader.done());
        QVERIFY(ending.has_value());
        if (fault.isEmpty()) {
            QCOMPARE(int(*ending), int(scanreader::ReaderEnding::Reached));
            QCOMPARE(taken, scans);
            QCOMPARE(reader.scansRead(), scans);
        } else {
            QCOMPARE(int(*ending), int(scanreader::ReaderEnding::CardFault));
            QVERIFY2(QRegularExpression(fault).match(QString::fromStdString(why)).hasMatch(), why.c_str());
            // What came before the read that lied is whole, and nothing after it.
            QVERIFY(taken > 0);
            QVERIFY(taken < scans);
        }
    }
};

QTEST_GUILESS_MAIN(ScanReaderTest)
#include "tst_scanreader.moc"
