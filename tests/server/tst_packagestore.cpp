#include "server/HttpQuery.h"
#include "server/PackageStore.h"

#include <QtTest>

class TestPackageStore : public QObject
{
    Q_OBJECT

private slots:
    void queryField_data();
    void queryField();
    void joinsPiecesInOrderAndForgetsTheSequence();
    void lastPieceWithoutEarlierOnesStandsAlone();
    void sequenceTooLongIsDropped();
    void tooManyOpenSequencesAreRefused();
    void sequenceExpiresAfterSilence();
    void droppedSequenceRefusesItsLaterPieces_data();
    void droppedSequenceRefusesItsLaterPieces();
    void pastTheByteBoundTheLeastRecentlyFedIsDropped();
    void defaultByteBoundHoldsExactly64MiB();
};

namespace
{

// A clock the test moves by hand.
struct ManualClock {
    qint64 now = 0;
    PackageStore::Clock clock()
    {
        return [this] { return now; };
    }
};

constexpr qint64 kExpiryMs = 1000;

} // namespace

void TestPackageStore::queryField_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("middle field") << "x=1&data=abc&sequence=7"
                                  << "data"
                                  << "abc";
    QTest::newRow("last field") << "x=1&sequence=7"
                                << "sequence"
                                << "7";
    QTest::newRow("first parameter is never found") << "data=abc&sequence=7"
                                                    << "data"
                                                    << "";
    QTest::newRow("query starting with &") << "&data=abc"
                                           << "data"
                                           << "abc";
    QTest::newRow("missing field") << "&sequence=7"
                                   << "data"
                                   << "";
    QTest::newRow("empty value") << "&data=&sequence=7"
                                 << "data"
                                 << "";
    QTest::newRow("name is a suffix of another") << "&xdata=1&data=2"
                                                 << "data"
                                                 << "2";
}

void TestPackageStore::queryField()
{
    QFETCH(QString, query);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QCOMPARE(HttpQuery::field(query, name), value);
}

void TestPackageStore::joinsPiecesInOrderAndForgetsTheSequence()
{
    PackageStore store;
    QVERIFY(store.append("join", "ab"));
    QVERIFY(store.append("join", "cd"));
    QString stored;
    QString whole;
    QVERIFY(store.takeWhole("join", "ef", &stored, &whole));
    QCOMPARE(stored, QString("abcd"));
    QCOMPARE(whole, QString("abcdef"));
    QVERIFY(!store.contains("join"));
}

void TestPackageStore::lastPieceWithoutEarlierOnesStandsAlone()
{
    QString stored;
    QString whole;
    PackageStore store;
    QVERIFY(store.takeWhole("alone", "xyz", &stored, &whole));
    QVERIFY(stored.isEmpty());
    QCOMPARE(whole, QString("xyz"));
}

void TestPackageStore::sequenceTooLongIsDropped()
{
    PackageStore store;
    const QString half(PackageStore::kMaxSequenceSize / 2, QLatin1Char('a'));
    QVERIFY(store.append("long", half));
    QVERIFY(store.append("long", half));
    QVERIFY(!store.append("long", "b"));
    QVERIFY(!store.contains("long"));

    QVERIFY(store.append("longLast", half));
    QString stored;
    QString whole;
    QVERIFY(store.takeWhole("longLast", half, &stored, &whole));
    QCOMPARE(whole.size(), PackageStore::kMaxSequenceSize);
    QVERIFY(store.append("longLast", half));
    QVERIFY(!store.takeWhole("longLast", half + "b", &stored, &whole));
    QVERIFY(!store.contains("longLast"));
}

void TestPackageStore::tooManyOpenSequencesAreRefused()
{
    PackageStore store;
    for (int i = 0; i < PackageStore::kMaxSequences; ++i)
        QVERIFY(store.append(QStringLiteral("open%1").arg(i), "x"));
    QCOMPARE(store.size(), PackageStore::kMaxSequences);
    QVERIFY(!store.append("oneTooMany", "x"));
    QVERIFY(!store.contains("oneTooMany"));
    // An open sequence still grows and completes.
    const QString open = QStringLiteral("open%1").arg(PackageStore::kMaxSequences - 1);
    QVERIFY(store.append(open, "y"));
    QString stored;
    QString whole;
    QVERIFY(store.takeWhole(open, "z", &stored, &whole));
    QCOMPARE(whole, QString("xyz"));
}

void TestPackageStore::sequenceExpiresAfterSilence()
{
    ManualClock time;
    PackageStore store(time.clock(), kExpiryMs);
    QVERIFY(store.append("s", "ab"));
    time.now = kExpiryMs - 1;
    QVERIFY(store.append("s", "cd"));
    // Each piece starts the wait anew.
    time.now = 2 * kExpiryMs - 2;
    QVERIFY(store.contains("s"));
    QVERIFY(store.heldBytes() > 0);
    time.now = 2 * kExpiryMs - 1;
    QVERIFY(!store.contains("s"));
    QCOMPARE(store.size(), 0);
    QCOMPARE(store.heldBytes(), qint64(0));
}

void TestPackageStore::droppedSequenceRefusesItsLaterPieces_data()
{
    QTest::addColumn<bool>("byExpiry");
    QTest::newRow("expired") << true;
    QTest::newRow("too long") << false;
}

void TestPackageStore::droppedSequenceRefusesItsLaterPieces()
{
    QFETCH(bool, byExpiry);
    ManualClock time;
    PackageStore store(time.clock(), kExpiryMs);
    QVERIFY(store.append("s", "ab"));
    if (byExpiry)
        time.now = kExpiryMs;
    else
        QVERIFY(!store.append("s", QString(PackageStore::kMaxSequenceSize, QLatin1Char('x'))));

    // The rest of the command must not be taken for a command of its own.
    QVERIFY(!store.append("s", "cd"));
    QVERIFY(!store.contains("s"));
    QString stored;
    QString whole;
    QVERIFY(!store.takeWhole("s", "ef", &stored, &whole));
    // The last piece ends it: the page may use the id again.
    QVERIFY(store.append("s", "gh"));
    QVERIFY(store.takeWhole("s", "ij", &stored, &whole));
    QCOMPARE(whole, QString("ghij"));

    // A dropped id that the page never uses again is forgotten in time.
    QVERIFY(store.append("t", "ab"));
    time.now += kExpiryMs;
    QVERIFY(!store.append("t", "cd"));
    time.now += kExpiryMs;
    QVERIFY(store.append("t", "ef"));
}

void TestPackageStore::pastTheByteBoundTheLeastRecentlyFedIsDropped()
{
    const QString piece(100, QLatin1Char('p'));
    const qint64 cost = 2 * piece.size() + PackageStore::kPieceOverheadBytes;
    ManualClock time;
    PackageStore store(time.clock(), kExpiryMs, 3 * cost);
    QVERIFY(store.append("a", piece));
    QVERIFY(store.append("b", piece));
    QVERIFY(store.append("c", piece));
    QCOMPARE(store.heldBytes(), 3 * cost);
    QCOMPARE(store.size(), 3);

    // One byte past the bound: "a", fed longest ago, goes.
    QVERIFY(store.append("d", QString()));
    QCOMPARE(store.heldBytes(), 3 * PackageStore::kPieceOverheadBytes + 2 * 2 * piece.size());
    QVERIFY(!store.contains("a"));
    QVERIFY(!store.append("a", piece));

    // Feeding "b" makes "c" the least recently fed.
    QVERIFY(store.append("b", QString()));
    QVERIFY(store.append("e", piece));
    QVERIFY(store.contains("b"));
    QVERIFY(!store.contains("c"));
    QVERIFY(store.heldBytes() <= 3 * cost);

    // A sequence never drops itself, even when it alone passes the bound.
    PackageStore tight(time.clock(), kExpiryMs, cost);
    QVERIFY(tight.append("big", piece + piece));
    QVERIFY(tight.contains("big"));
    QString stored;
    QString whole;
    QVERIFY(tight.takeWhole("big", "z", &stored, &whole));
    QCOMPARE(whole.size(), 2 * piece.size() + 1);
    QCOMPARE(tight.heldBytes(), qint64(0));
}

void TestPackageStore::defaultByteBoundHoldsExactly64MiB()
{
    QCOMPARE(PackageStore::kMaxTotalBytes, qint64(64) * 1024 * 1024);
    QCOMPARE(PackageStore::kSequenceExpiryMs, qint64(60000));
    // Eight pieces that together cost exactly the bound; shared text, so cheap to build.
    const int characters = int((PackageStore::kMaxTotalBytes / 8 - PackageStore::kPieceOverheadBytes) / 2);
    const QString piece(characters, QLatin1Char('z'));
    PackageStore store;
    for (int i = 0; i < 8; ++i)
        QVERIFY(store.append(QString::number(i), piece));
    QCOMPARE(store.heldBytes(), PackageStore::kMaxTotalBytes);
    QCOMPARE(store.size(), 8);
    QVERIFY(store.append("one more", QString()));
    QCOMPARE(store.size(), 8);
    QVERIFY(!store.contains("0"));
}

QTEST_GUILESS_MAIN(TestPackageStore)
#include "tst_packagestore.moc"
