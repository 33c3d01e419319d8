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
};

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
    PackageStore& store = PackageStore::instance();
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
    QVERIFY(PackageStore::instance().takeWhole("alone", "xyz", &stored, &whole));
    QVERIFY(stored.isEmpty());
    QCOMPARE(whole, QString("xyz"));
}

void TestPackageStore::sequenceTooLongIsDropped()
{
    PackageStore& store = PackageStore::instance();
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
    PackageStore& store = PackageStore::instance();
    const int openBefore = store.size();
    for (int i = openBefore; i < PackageStore::kMaxSequences; ++i)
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

QTEST_GUILESS_MAIN(TestPackageStore)
#include "tst_packagestore.moc"
