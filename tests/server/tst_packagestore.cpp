/*
 * Tests HttpQuery::field and PackageStore, which gathers the pieces of a command, keyed by origin
 * and sequence id, until a last piece makes it whole. Pieces go in through append, and takeWhole
 * ends a sequence: it returns the stored text and the joined text, then forgets the id, while
 * contains, size and heldBytes let the cases observe state. The cases check the store's bounds:
 * length per sequence, sequences per origin and in total, a byte bound split into equal origin
 * shares, and expiry after silence. A ManualClock is injected so that time moves only when a case
 * sets it. A sequence dropped by a bound or by expiry refuses its later pieces until its last
 * piece arrives or the drop itself expires.
 */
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
    void sameIdOfTwoOriginsIsTwoSequences();
    void floodOfOneOriginLeavesAnotherAlone();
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
    // Milliseconds the store reads as the current time; cases assign it directly between calls.
    qint64 now = 0;
    // The returned function captures this, so the clock must outlive every store it is handed to;
    // each case keeps both in the same scope.
    PackageStore::Clock clock()
    {
        return [this] { return now; };
    }
};

// Expiry handed to stores built with the manual clock; the expiry cases step the clock in units of
// it.
constexpr qint64 kExpiryMs = 1000;
const QString kPage = QStringLiteral("https://page.example");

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
    // The rows expect a field to be found only after an '&', so a query's first parameter, with
    // nothing before it, yields an empty string just as a missing field does.
    QTest::newRow("first parameter is never found") << "data=abc&sequence=7"
                                                    << "data"
                                                    << "";
    QTest::newRow("query starting with &") << "&data=abc"
                                           << "data"
                                           << "abc";
    QTest::newRow("missing field") << "&sequence=7"
                                   << "data"
                                   << "";
    // An empty value and a missing field give the same empty result, so a caller cannot tell them
    // apart.
    QTest::newRow("empty value") << "&data=&sequence=7"
                                 << "data"
                                 << "";
    // A match needs the whole name right after '&': "&xdata=1" does not satisfy "data", and the
    // later "&data=2" does.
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
    QVERIFY(store.append(kPage, "join", "ab"));
    QVERIFY(store.append(kPage, "join", "cd"));
    QString stored;
    QString whole;
    // The last piece is not stored: stored holds the appended "abcd", whole adds "ef", and the id
    // is forgotten afterwards, so it can start fresh.
    QVERIFY(store.takeWhole(kPage, "join", "ef", &stored, &whole));
    QCOMPARE(stored, QString("abcd"));
    QCOMPARE(whole, QString("abcdef"));
    QVERIFY(!store.contains(kPage, "join"));
}

void TestPackageStore::lastPieceWithoutEarlierOnesStandsAlone()
{
    QString stored;
    QString whole;
    PackageStore store;
    // takeWhole on an id that was never appended succeeds with empty stored text, so a command
    // sent in one piece passes through unchanged.
    QVERIFY(store.takeWhole(kPage, "alone", "xyz", &stored, &whole));
    QVERIFY(stored.isEmpty());
    QCOMPARE(whole, QString("xyz"));
}

void TestPackageStore::sequenceTooLongIsDropped()
{
    PackageStore store;
    // Two halves fill kMaxSequenceSize exactly, and the size comparison below relies on this, so
    // the bound must be even.
    const QString half(PackageStore::kMaxSequenceSize / 2, QLatin1Char('a'));
    QVERIFY(store.append(kPage, "long", half));
    QVERIFY(store.append(kPage, "long", half));
    // One character past the bound is refused, and the whole sequence is dropped, not only the
    // piece.
    QVERIFY(!store.append(kPage, "long", "b"));
    QVERIFY(!store.contains(kPage, "long"));

    QVERIFY(store.append(kPage, "longLast", half));
    QString stored;
    QString whole;
    // A last piece that brings the total to exactly the bound is accepted, so the limit is
    // inclusive.
    QVERIFY(store.takeWhole(kPage, "longLast", half, &stored, &whole));
    QCOMPARE(whole.size(), PackageStore::kMaxSequenceSize);
    QVERIFY(store.append(kPage, "longLast", half));
    // Here the last piece makes the total one past the bound, so takeWhole fails and also drops
    // the stored half.
    QVERIFY(!store.takeWhole(kPage, "longLast", half + "b", &stored, &whole));
    QVERIFY(!store.contains(kPage, "longLast"));
}

void TestPackageStore::tooManyOpenSequencesAreRefused()
{
    PackageStore store;
    for (int i = 0; i < PackageStore::kMaxSequencesPerOrigin; ++i)
        QVERIFY(store.append(kPage, QStringLiteral("open%1").arg(i), "x"));
    QCOMPARE(store.size(), PackageStore::kMaxSequencesPerOrigin);
    // The origin is at its limit, so a new id is refused and leaves no trace.
    QVERIFY(!store.append(kPage, "oneTooMany", "x"));
    QVERIFY(!store.contains(kPage, "oneTooMany"));
    // An open sequence still grows and completes.
    const QString open = QStringLiteral("open%1").arg(PackageStore::kMaxSequencesPerOrigin - 1);
    // The limit stops only new ids: an id that is already open still takes pieces.
    QVERIFY(store.append(kPage, open, "y"));
    QString stored;
    QString whole;
    QVERIFY(store.takeWhole(kPage, open, "z", &stored, &whole));
    QCOMPARE(whole, QString("xyz"));

    // Every slot taken by origins at their share: a further origin still gets one, from an origin
    // that holds the most.
    for (int origin = 1; origin < PackageStore::kOriginShares; ++origin) {
        for (int i = 0; i < PackageStore::kMaxSequencesPerOrigin; ++i)
            QVERIFY(store.append(QString::number(origin), QString::number(i), "x"));
    }
    QVERIFY(store.append(kPage, open, "x"));
    // kPage lost one sequence to takeWhole above, and the append of open gets it back, so every
    // origin holds its limit; the comparison therefore takes kMaxSequences to equal kOriginShares
    // * kMaxSequencesPerOrigin.
    QCOMPARE(store.size(), PackageStore::kMaxSequences);
    // All slots are full and every origin holds the same count, yet a new origin is admitted. Size
    // stays at kMaxSequences, so a sequence of some full origin was dropped to make room.
    QVERIFY(store.append("https://late.example", "1", "x"));
    QCOMPARE(store.size(), PackageStore::kMaxSequences);
    QVERIFY(store.contains("https://late.example", "1"));
}

void TestPackageStore::sameIdOfTwoOriginsIsTwoSequences()
{
    PackageStore store;
    QVERIFY(store.append("https://a.example", "7", "ab"));
    QVERIFY(store.append("https://b.example", "7", "XY"));
    QString stored;
    QString whole;
    // The same id under two origins keeps separate text: b's "XY" joins with "Z" while a's "ab"
    // stays untouched.
    QVERIFY(store.takeWhole("https://b.example", "7", "Z", &stored, &whole));
    QCOMPARE(whole, QString("XYZ"));
    QVERIFY(store.takeWhole("https://a.example", "7", "cd", &stored, &whole));
    QCOMPARE(whole, QString("abcd"));
    // Without an Origin is one more origin of its own.
    QVERIFY(store.append("", "7", "no"));
    // a's "7" was taken whole above and is still absent after the empty-origin append, so that
    // append opened a sequence of its own.
    QVERIFY(!store.contains("https://a.example", "7"));
}

// One origin opens more sequences than it may and feeds far more than its share: the other
// origin's unfinished command comes through whole, and it can start new ones.
void TestPackageStore::floodOfOneOriginLeavesAnotherAlone()
{
    PackageStore store;
    const QString victim = QStringLiteral("https://a.example");
    const QString flood = QStringLiteral("https://b.example");
    QVERIFY(store.append(victim, "cmd", "first half "));
    int refused = 0;
    for (int i = 0; i < 1030; ++i)
        refused += store.append(flood, QString::number(i), "x") ? 0 : 1;
    // Exactly kMaxSequencesPerOrigin of the 1030 new ids are accepted, so this case needs that
    // limit to be at most 1030.
    QCOMPARE(refused, 1030 - PackageStore::kMaxSequencesPerOrigin);
    const QString big(1000 * 1000, QLatin1Char('b'));
    for (int i = 0; i < 200; ++i)
        store.append(flood, QString::number(i % PackageStore::kMaxSequencesPerOrigin), big);
    // Two hundred pieces of a million characters each, cycled over the accepted ids, far exceed
    // any share. Their results are ignored because pieces may be refused or sequences dropped
    // along the way.
    QVERIFY(store.heldBytes(flood) <= store.originShareBytes());
    QVERIFY(store.heldBytes() <= PackageStore::kMaxTotalBytes);

    // The other origin's half-fed sequence survives, and that origin can still open a new id.
    QVERIFY(store.append(victim, "new", "n"));
    QString stored;
    QString whole;
    QVERIFY(store.takeWhole(victim, "cmd", "second half", &stored, &whole));
    QCOMPARE(whole, QString("first half second half"));
}

void TestPackageStore::sequenceExpiresAfterSilence()
{
    ManualClock time;
    PackageStore store(time.clock(), kExpiryMs);
    QVERIFY(store.append(kPage, "s", "ab"));
    time.now = kExpiryMs - 1;
    QVERIFY(store.append(kPage, "s", "cd"));
    // Each piece starts the wait anew.
    time.now = 2 * kExpiryMs - 2;
    QVERIFY(store.contains(kPage, "s"));
    QVERIFY(store.heldBytes() > 0);
    // At 1999, the silence since the piece fed at 999 is exactly kExpiryMs. At 1998 it was one
    // less and the sequence was kept, so expiry happens as soon as the silence reaches the expiry.
    time.now = 2 * kExpiryMs - 1;
    QVERIFY(!store.contains(kPage, "s"));
    // Expiry frees both the slot and the bytes.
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
    // Both rows drop "s" after "ab": either the clock is set exactly kExpiryMs later, or a single
    // append of kMaxSequenceSize characters takes the total two past the bound.
    QFETCH(bool, byExpiry);
    ManualClock time;
    PackageStore store(time.clock(), kExpiryMs);
    QVERIFY(store.append(kPage, "s", "ab"));
    if (byExpiry)
        time.now = kExpiryMs;
    else
        QVERIFY(!store.append(kPage, "s", QString(PackageStore::kMaxSequenceSize, QLatin1Char('x'))));

    // The rest of the command must not be taken for a command of its own.
    QVERIFY(!store.append(kPage, "s", "cd"));
    QVERIFY(!store.contains(kPage, "s"));
    QString stored;
    QString whole;
    // takeWhole on the dropped id fails too, but it ends the drop, as the next append shows.
    QVERIFY(!store.takeWhole(kPage, "s", "ef", &stored, &whole));
    // The last piece ends it: the page may use the id again.
    QVERIFY(store.append(kPage, "s", "gh"));
    QVERIFY(store.takeWhole(kPage, "s", "ij", &stored, &whole));
    QCOMPARE(whole, QString("ghij"));

    // A dropped id that the page never uses again is forgotten in time.
    QVERIFY(store.append(kPage, "t", "ab"));
    // In the expiry row the clock already stands at kExpiryMs; either way "t" has been silent for
    // exactly kExpiryMs and is dropped.
    time.now += kExpiryMs;
    QVERIFY(!store.append(kPage, "t", "cd"));
    time.now += kExpiryMs;
    // After another kExpiryMs the drop record itself is gone, so the id opens a fresh sequence.
    QVERIFY(store.append(kPage, "t", "ef"));
}

void TestPackageStore::pastTheByteBoundTheLeastRecentlyFedIsDropped()
{
    const QString piece(100, QLatin1Char('p'));
    // A piece costs two bytes per QString character plus a fixed overhead, so 100 characters cost
    // 200 + kPieceOverheadBytes.
    const qint64 cost = 2 * piece.size() + PackageStore::kPieceOverheadBytes;
    ManualClock time;
    // Each origin's share is three pieces.
    PackageStore store(time.clock(), kExpiryMs, 3 * PackageStore::kOriginShares * cost);
    // The share is the byte bound divided by kOriginShares, here 3 * cost.
    QCOMPARE(store.originShareBytes(), 3 * cost);
    QVERIFY(store.append(kPage, "a", piece));
    QVERIFY(store.append(kPage, "b", piece));
    QVERIFY(store.append(kPage, "c", piece));
    QCOMPARE(store.heldBytes(kPage), 3 * cost);

    // One byte past the share: "a", fed longest ago, goes.
    QVERIFY(store.append(kPage, "d", QString()));
    // Even an empty piece adds its overhead and takes kPage past its share, so "a" is dropped.
    // What remains is b and c at 200 + overhead each, plus d at the overhead alone: 400 + 3 *
    // kPieceOverheadBytes.
    QCOMPARE(store.heldBytes(kPage), 3 * PackageStore::kPieceOverheadBytes + 2 * 2 * piece.size());
    QVERIFY(!store.contains(kPage, "a"));
    QVERIFY(!store.append(kPage, "a", piece));

    // Feeding "b" makes "c" the least recently fed.
    QVERIFY(store.append(kPage, "b", QString()));
    // c was fed before d, and b has just been fed, so c is the least recently fed and is the one
    // dropped.
    QVERIFY(store.append(kPage, "e", piece));
    QVERIFY(store.contains(kPage, "b"));
    QVERIFY(!store.contains(kPage, "c"));
    QVERIFY(store.heldBytes(kPage) <= 3 * cost);

    // Past the total bound, the origin holding the most gives way.
    for (const QString origin : {"o1", "o2", "o3"}) {
        for (const QString sequence : {"1", "2", "3"})
            QVERIFY(store.append(origin, sequence, piece));
    }
    // Counting kPage's remains, the held bytes exceed the shares of all origins but one, so the
    // next origin's piece must cross the total bound.
    QVERIFY(store.heldBytes() > 3 * (PackageStore::kOriginShares - 1) * cost);
    // Room comes from the origin holding the most, never from the newcomer, which keeps exactly
    // one piece's cost.
    QVERIFY(store.append("small", "1", piece));
    QVERIFY(store.contains("small", "1"));
    QVERIFY(store.heldBytes() <= 3 * PackageStore::kOriginShares * cost);
    QCOMPARE(store.heldBytes("small"), cost);

    // A sequence never drops itself, even when it alone passes the bound.
    PackageStore tight(time.clock(), kExpiryMs, cost);
    // One piece of 200 characters costs more than the whole bound, yet it is kept, because
    // eviction never takes the sequence being fed.
    QVERIFY(tight.append(kPage, "big", piece + piece));
    QVERIFY(tight.contains(kPage, "big"));
    QString stored;
    QString whole;
    QVERIFY(tight.takeWhole(kPage, "big", "z", &stored, &whole));
    QCOMPARE(whole.size(), 2 * piece.size() + 1);
    // Completing the sequence releases all of its bytes.
    QCOMPARE(tight.heldBytes(), qint64(0));
}

void TestPackageStore::defaultByteBoundHoldsExactly64MiB()
{
    QCOMPARE(PackageStore::kMaxTotalBytes, qint64(64) * 1024 * 1024);
    QCOMPARE(PackageStore::kSequenceExpiryMs, qint64(60000));
    // Eight pieces that together cost exactly the bound; shared text, so cheap to build.
    const int characters = int((PackageStore::kMaxTotalBytes / 8 - PackageStore::kPieceOverheadBytes) / 2);
    // Each piece costs 2 * characters + overhead, which equals 8 MiB only when kPieceOverheadBytes
    // is even; the exact comparison below requires this.
    const QString piece(characters, QLatin1Char('z'));
    PackageStore store;
    // Two pieces fill an origin's share of 16 MiB, four origins the whole bound.
    QCOMPARE(store.originShareBytes(), qint64(16) * 1024 * 1024);
    for (int i = 0; i < 8; ++i)
        QVERIFY(store.append(QString::number(i / 2), QString::number(i), piece));
    QCOMPARE(store.heldBytes(), PackageStore::kMaxTotalBytes);
    QCOMPARE(store.size(), 8);
    // With the bound met exactly, even an empty piece from a new origin forces a drop: the count
    // stays at eight and the newcomer is kept.
    QVERIFY(store.append("another origin", "one more", QString()));
    QCOMPARE(store.size(), 8);
    QVERIFY(store.contains("another origin", "one more"));
    QVERIFY(store.heldBytes() <= PackageStore::kMaxTotalBytes);
}

// Runs the cases under a QCoreApplication.
QTEST_GUILESS_MAIN(TestPackageStore)
#include "tst_packagestore.moc"
