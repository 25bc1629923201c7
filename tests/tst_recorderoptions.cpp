// The recorder's command line as a pure function: what each accepted line
// asks for (the pacer's divisor, the scans that a time or a count gives, the
// format), and the reason given for lines that cannot be taken. The program
// itself, with its exit statuses, is run by tests/recorder.
#include "options.h"

#include <QTest>

using recorder::Format;

// Lets Format be a column type in the data tables below, so that addColumn<Format> and
// QFETCH(Format, ...) compile.
Q_DECLARE_METATYPE(Format)

namespace {

// Splits on spaces and drops empty words, so a doubled space adds no empty argument; no word can
// hold a space, since nothing is quoted.
std::vector<std::string> split(const QString &line)
{
    std::vector<std::string> arguments;
    for (const QString &word : line.split(' ', Qt::SkipEmptyParts))
        arguments.push_back(word.toStdString());
    return arguments;
}

} // namespace

class TestRecorderOptions : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestRecorderOptions::accepted_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<qint64>("rate");
    // The pacer's clock over this divisor must give the rate exactly; accepted() checks both.
    QTest::addColumn<int>("divisor");
    QTest::addColumn<qint64>("scans");   ///< -1: until stopped
    QTest::addColumn<Format>("format");

    // With no options: channels 0 to 15, 100000 samples/s (5000000 / 50), no scan limit, and CSV
    // from the name.
    QTest::newRow("defaults") << "-o a.csv" << 0 << 15 << qint64(100000) << 50 << qint64(-1) << Format::Csv;
    QTest::newRow("1M is divisor 5") << "--rate 1M -o a.csv" << 0 << 15 << qint64(1000000) << 5 << qint64(-1)
                                     << Format::Csv;
    QTest::newRow("2.5M is divisor 2") << "--rate 2.5M -o a.csv" << 0 << 15 << qint64(2500000) << 2 << qint64(-1)
                                        << Format::Csv;
    // 0.5k is 500 samples/s, and 5000000 / 500 = 10000.
    QTest::newRow("0.5k is divisor 10000") << "--rate 0.5k -o a.csv" << 0 << 15 << qint64(500) << 10000
                                            << qint64(-1) << Format::Csv;
    // The --name=value form is taken as well as --name value.
    QTest::newRow("the pacer's clock itself") << "--rate=5000000 -o a.csv" << 0 << 15 << qint64(5000000) << 1
                                              << qint64(-1) << Format::Csv;
    QTest::newRow("one channel") << "--channels 7 --rate 250k -o a.csv" << 7 << 7 << qint64(250000) << 20
                                 << qint64(-1) << Format::Csv;
    // 10 s at 100000 samples/s is 1000000 samples, and 1000000 / 16 channels = 62500 scans.
    QTest::newRow("10s of 16 channels") << "--time 10s -o a.csv" << 0 << 15 << qint64(100000) << 50
                                        << qint64(62500) << Format::Csv;
    // 5 minutes is 300 s, and 300 * 100000 / 16 = 1875000.
    QTest::newRow("5m") << "--time 5m -o a.csv" << 0 << 15 << qint64(100000) << 50 << qint64(1875000)
                        << Format::Csv;
    // 0.5 s at 200000 samples/s is 100000 samples, and 100000 / 4 channels = 25000 scans.
    QTest::newRow("500ms of 4 channels at 200k") << "--channels 0-3 --rate 200k --time 500ms -o a.csv" << 0 << 3
                                                 << qint64(200000) << 25 << qint64(25000) << Format::Csv;
    // 1.00001 s is 100001 samples, and 100001 / 16 = 6250.06, which is taken up to 6251 scans.
    QTest::newRow("a time between scans rounds up") << "--time 1.00001 -o a.csv" << 0 << 15 << qint64(100000)
                                                    << 50 << qint64(6251) << Format::Csv;
    // A sample count is a count of scans and is not multiplied by the channels: 7 scans of 2
    // channels.
    QTest::newRow("samples are scans") << "--channels 2-3 --samples 7 -o a.csv" << 2 << 3 << qint64(100000) << 50
                                       << qint64(7) << Format::Csv;
    QTest::newRow("sr from the name") << "-o run.sr" << 0 << 15 << qint64(100000) << 50 << qint64(-1)
                                      << Format::Sigrok;
    // --format wins over the .sr name.
    QTest::newRow("format over the name") << "--format csv-mv --output=run.sr" << 0 << 15 << qint64(100000) << 50
                                          << qint64(-1) << Format::CsvMillivolts;
}

void TestRecorderOptions::accepted()
{
    QFETCH(QString, line);
    const recorder::ParseResult parsed = recorder::parseOptions(split(line));
    // On failure the parser's own reason is printed.
    QVERIFY2(parsed.options, parsed.error.c_str());
    const recorder::Options &options = *parsed.options;
    QFETCH(int, first);
    QFETCH(int, last);
    QCOMPARE(options.firstChannel, first);
    QCOMPARE(options.lastChannel, last);
    QFETCH(qint64, rate);
    QCOMPARE(qint64(options.rate), rate);
    QFETCH(int, divisor);
    QCOMPARE(options.divisor, divisor);
    // Checks the divisor against the rate, for example 5000000 / 50 = 100000.
    QCOMPARE(qint64(device::cardfacts::pacerClockHz / options.divisor), rate);
    QFETCH(qint64, scans);
    // An empty scanLimit() means until stopped and is compared as -1.
    QCOMPARE(qint64(options.scanLimit().value_or(-1)), scans);
    QFETCH(Format, format);
    QCOMPARE(options.format, format);
}

void TestRecorderOptions::refused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");

    // 5000000 / 16 = 312500 and 5000000 / 17 = 294117.647, so 300000 falls between the two and is
    // named with its neighbours.
    QTest::newRow("rate between divisors 16 and 17")
        << "--rate 300000 -o a.csv"
        << "invalid rate '300000': the pacer gives 5000000/N samples/s; the nearest are 294117.65 (N=17) and "
           "312500 (N=16)";
    QTest::newRow("rate between divisors 1 and 2")
        << "--rate 3M -o a.csv"
        << "invalid rate '3M': the pacer gives 5000000/N samples/s; the nearest are 2500000 (N=2) and "
           "5000000 (N=1)";
    QTest::newRow("rate above the clock") << "--rate 5000001 -o a.csv"
                                          << "invalid rate '5000001': the highest rate is 5000000 samples/s";
    // 1.0005k is 1000.5 samples/s, a fraction of a sample, so it is refused for its form and not
    // for the pacer.
    QTest::newRow("rate with a fraction of a sample") << "--rate 1.0005k -o a.csv"
                                                      << "invalid rate '1.0005k': give samples/s such as 100000, "
                                                         "100k or 2.5M";
    // 62.5 is refused for its form even though 5000000 / 80000 gives exactly 62.5.
    QTest::newRow("rate with decimals and no prefix") << "--rate 62.5 -o a.csv"
                                                      << "invalid rate '62.5': give samples/s such as 100000, "
                                                         "100k or 2.5M";
    // 5000000 / 3333 = 1500.15 and 5000000 / 3334 = 1499.70.
    QTest::newRow("a decimal k that the pacer cannot give") << "--rate 1.5k -o a.csv"
        << "invalid rate '1.5k': the pacer gives 5000000/N samples/s; the nearest are 1499.70 (N=3334) and "
           "1500.15 (N=3333)";
    // To two decimals both neighbours would read 76.00, so three decimals are given.
    QTest::newRow("neighbours told apart by their decimals") << "--rate 76 -o a.csv"
        << "invalid rate '76': the pacer gives 5000000/N samples/s; the nearest are 75.999 (N=65790) and "
           "76.001 (N=65789)";
    // This count is beyond the range of a 64-bit integer, and it is refused rather than wrapped.
    QTest::newRow("count too large") << "--samples 99999999999999999999 -o a.csv"
                                     << "invalid sample count '99999999999999999999': give a whole number 1 or more";
    QTest::newRow("time of 0") << "--time 0s -o a.csv"
                               << "invalid time '0s': give a duration above 0 such as 10s, 500ms, 5m";
    QTest::newRow("time unit unknown") << "--time 3d -o a.csv"
                                       << "invalid time '3d': give a duration above 0 such as 10s, 500ms, 5m";
    QTest::newRow("channel range open") << "--channels 3- -o a.csv"
                                        << "invalid channels '3-': give A-B with 0 <= A <= B <= 15";
    // --card is the last word, so no value follows it.
    QTest::newRow("value missing at the end") << "-o a.csv --card" << "option --card needs a value";
}

void TestRecorderOptions::refused()
{
    QFETCH(QString, line);
    QFETCH(QString, reason);
    const recorder::ParseResult parsed = recorder::parseOptions(split(line));
    // A refused line leaves options empty and gives the reason word for word.
    QVERIFY(!parsed.options);
    QCOMPARE(QString::fromStdString(parsed.error), reason);
}

// Parsing needs no application object, so the tests run without one.
QTEST_APPLESS_MAIN(TestRecorderOptions)
#include "tst_recorderoptions.moc"
