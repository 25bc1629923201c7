/*
 * Tests how Procedures::startUp claims and opens the card and what it shows in the window caption.
 * Each test builds a fake card, a recording window, a fixed-width console and a claimer. Before
 * opening, startUp asks the claimer, and it opens the card only when the claimer's refusal is
 * empty. The handle from the open then appears in the caption, or the caption reports the failure
 * with a beep. The handle, or -1 after a refusal, is kept for later procedure calls.
 */
#include "consoletext.h"
#include "fakecard.h"
#include "procedures.h"
#include "recordingwindow.h"

#include <QTest>

#include <memory>

using procedures::Procedures;

/// A claimer that refuses with a set text, and notes each claim in the
/// card's call list, so that the order of claim and open shows.
class FakeClaimer : public procedures::CardClaimer
{
public:
    explicit FakeClaimer(FakeCard &card)
        : m_card(card)
    {
    }
    std::string refusal;
    std::string claim(std::int32_t cardIndex) override
    {
        // Logged into the card's own call list, so one list shows whether the claim came before
        // OpenDevice.
        m_card.calls << QStringLiteral("claim(%1)").arg(cardIndex);
        // An empty string lets the claim through; any other text is the refusal shown in the
        // caption.
        return refusal;
    }

private:
    FakeCard &m_card;
};

class TestStartUp : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_card = std::make_unique<FakeCard>();
        m_window = std::make_unique<RecordingWindow>();
        m_console.clear();
        // Built after the card because it keeps a reference to it.
        m_claimer = std::make_unique<FakeClaimer>(*m_card);
        m_procedures = std::make_unique<Procedures>(*m_card, m_console, *m_window,
                                                    "Simulated card", m_claimer.get());
    }

    void captionShowsTheHandle_data();
    void captionShowsTheHandle();
    void handleIsKeptForEveryLaterCall();

private:
    std::unique_ptr<FakeCard> m_card;
    std::unique_ptr<FakeClaimer> m_claimer;
    std::unique_ptr<RecordingWindow> m_window;
    console::FixedWidthMetrics m_metrics;
    // Declared after m_metrics so the metrics exist when the console is constructed from them.
    console::OutputConsole m_console{m_metrics};
    std::unique_ptr<Procedures> m_procedures;
};

void TestStartUp::captionShowsTheHandle_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("handle");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("deviceHandle");

    const QString title = QStringLiteral("ZK583 Testing Program  Simulated card V1.0");
    // The caption prints the handle in hex with an H suffix: 420 is 0x1A4, so "HANDLE=1A4H".
    QTest::newRow("handle 420") << QString() << 420 << title + "  HANDLE=1A4H" << 0 << 420;
    QTest::newRow("handle 0 is a card") << QString() << 0 << title + "  HANDLE=0H" << 0 << 0;
    // A negative handle other than -1 prints as its 32-bit pattern: -2 gives FFFFFFFE.
    QTest::newRow("handle -2 is a card") << QString() << -2 << title + "  HANDLE=FFFFFFFEH" << 0 << -2;
    QTest::newRow("handle -1 is no card") << QString() << -1 << "Error Load ZK583" << 1 << -1;
    // A card that another program holds is never opened, however it would answer.
    const QString busy = QStringLiteral("card 0 is in use by zk583-record (process 1234)");
    // A refusal wins over the card's answer: OpenDevice is never called and the handle stays -1
    // even though the card would return 420.
    QTest::newRow("card held by another program") << busy << 420 << "Error Load ZK583: " + busy << 1 << -1;
    const QString unnamed = QStringLiteral("card 0 is in use by another program");
    QTest::newRow("card held, holder unnamed") << unnamed << 0 << "Error Load ZK583: " + unnamed << 1 << -1;
}

void TestStartUp::captionShowsTheHandle()
{
    QFETCH(QString, refusal);
    QFETCH(int, handle);
    QFETCH(QString, caption);
    QFETCH(int, beeps);
    QFETCH(int, deviceHandle);

    m_claimer->refusal = refusal.toStdString();
    m_card->handle = handle;
    m_procedures->startUp();

    // The card is claimed first, and opened only once claimed.
    QStringList calls{"claim(0)"};
    if (refusal.isEmpty())
        calls << "OpenDevice(0)";
    QCOMPARE(m_card->calls, calls);
    QCOMPARE(m_window->caption, caption);
    QCOMPARE(m_window->beeps, beeps);
    // One caption, set once; the console is left alone.
    QCOMPARE(m_window->calls.filter("setCaption").size(), 1);
    QCOMPARE(m_console.runs().size(), std::size_t{0});
    QCOMPARE(m_procedures->deviceHandle(), deviceHandle);
}

void TestStartUp::handleIsKeptForEveryLaterCall()
{
    // With no card the procedures still run, passing -1 on.
    m_card->handle = -1;
    m_procedures->startUp();
    m_procedures->writeDigitalOutput();
    // DO receives the -1 that startUp kept.
    QCOMPARE(m_card->calls.last(), "DO(-1,21930)");
}

QTEST_APPLESS_MAIN(TestStartUp)
#include "tst_startup.moc"
