// The card claim within one process, where each claim is an opener of its
// own: what a refused opener reads from the lock folder, how long a claim
// holds, and lock folders that cannot be used, which must never stop a card.
#include "cardclaim.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using device::CardClaim;

class TestCardClaim : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        setLockFolder(m_folder->path());
    }

    void refusalNamesTheHolder_data();
    void refusalNamesTheHolder();
    void claimHoldsUntilReleased();
    void unusableLockFolderLocksNothing_data();
    void unusableLockFolderLocksNothing();

private:
    static void setLockFolder(const QString &folder) { qputenv("ZK583_LOCK_DIR", folder.toUtf8()); }
    QString lockFile(int index) const { return m_folder->filePath(QStringLiteral("card-%1.lock").arg(index)); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestCardClaim::refusalNamesTheHolder_data()
{
    QTest::addColumn<QByteArray>("holderText");   // the lock file's text; null: as the holder wrote it
    QTest::addColumn<QString>("refusal");

    const QByteArray self = QByteArray::number(qint64(getpid()));
    const QString named = QStringLiteral("card 0 is in use by %1 (process ") + self + ")";
    const QString unnamed = QStringLiteral("card 0 is in use by another program");
    QTest::newRow("as the holder wrote it") << QByteArray() << named.arg("zk583-record");
    QTest::newRow("a name with a space") << "python3 measure.py " + self + "\n" << named.arg("python3 measure.py");
    QTest::newRow("a line not yet whole") << QByteArray("zk583-rec") << unnamed;
    QTest::newRow("no line at all") << QByteArray("") << unnamed;
    QTest::newRow("no process id") << QByteArray("zk583-record\n") << unnamed;
    QTest::newRow("a process id that is not a number") << QByteArray("zk583-record 12ab\n") << unnamed;
    QTest::newRow("a holder that has ended") << QByteArray("zk583-record 999999999\n") << unnamed;
}

void TestCardClaim::refusalNamesTheHolder()
{
    QFETCH(QByteArray, holderText);
    QFETCH(QString, refusal);

    const CardClaim holder = CardClaim::claim(0, "zk583-record");
    QVERIFY(holder.held());
    QVERIFY(holder.refusal().empty());
    if (!holderText.isNull()) {
        QFile file(lockFile(0));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(holderText), holderText.size());
    }

    const CardClaim opener = CardClaim::claim(0, "zk583-selftest");
    QVERIFY(!opener.held());
    QCOMPARE(QString::fromStdString(opener.refusal()), refusal);
}

void TestCardClaim::claimHoldsUntilReleased()
{
    CardClaim first = CardClaim::claim(0, "first");
    QVERIFY(first.held());
    // Each card has a lock of its own.
    QVERIFY(CardClaim::claim(1, "other card").held());
    QVERIFY(!CardClaim::claim(0, "second").held());

    // A claim moved on is still held, and the one moved from lets go of nothing.
    CardClaim moved = std::move(first);
    QVERIFY(moved.held());
    QVERIFY(!first.held());
    first.release();
    QVERIFY(!CardClaim::claim(0, "second").held());

    moved.release();
    QVERIFY(!moved.held());
    {
        const CardClaim second = CardClaim::claim(0, "second");
        QVERIFY(second.held());
        QVERIFY(!CardClaim::claim(0, "third").held());
    }
    // Destroyed: free again.
    QVERIFY(CardClaim::claim(0, "third").held());

    // A claim given another claim lets go of its own.
    CardClaim replaced = CardClaim::claim(0, "replaced");
    replaced = CardClaim::claim(1, "card 1");
    QVERIFY(replaced.held());
    QVERIFY(CardClaim::claim(0, "after").held());
    QVERIFY(!CardClaim::claim(1, "after").held());
}

void TestCardClaim::unusableLockFolderLocksNothing_data()
{
    QTest::addColumn<QString>("make");   // what stands where the lock folder or file should be

    QTest::newRow("no such folder") << QStringLiteral("missing");
    QTest::newRow("a file, not a folder") << QStringLiteral("file");
    QTest::newRow("the lock file is a folder") << QStringLiteral("folder");
    QTest::newRow("the lock file is a pipe") << QStringLiteral("pipe");
}

void TestCardClaim::unusableLockFolderLocksNothing()
{
    QFETCH(QString, make);

    const QString path = m_folder->filePath(QStringLiteral("locks"));
    if (make == "missing") {
        setLockFolder(path);
    } else if (make == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        setLockFolder(path);
    } else if (make == "folder") {
        QVERIFY(QDir().mkdir(lockFile(0)));
    } else {
        // Opened without care, a pipe would hang the program until a writer came.
        QCOMPARE(mkfifo(QFile::encodeName(lockFile(0)).constData(), 0666), 0);
    }

    const CardClaim first = CardClaim::claim(0, "first");
    const CardClaim second = CardClaim::claim(0, "second");
    QVERIFY(first.held());
    QVERIFY(second.held());
    QVERIFY(second.refusal().empty());
}

QTEST_APPLESS_MAIN(TestCardClaim)
#include "tst_cardclaim.moc"
