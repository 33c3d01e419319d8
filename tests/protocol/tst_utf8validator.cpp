/*
 * Checks Net::Utf8Validator against a table of byte strings, each paired with its expected
 * verdict. Each row is judged three ways: by the one-shot isValid, by two feeds split at every
 * cut, and by one-byte feeds. All three must agree with the expected verdict. A separate test
 * shows that after a bad byte the validator keeps refusing until reset.
 */
#include "protocol/Utf8Validator.h"

#include <QtTest>

using Net::Utf8Validator;

class TestUtf8Validator : public QObject
{
    Q_OBJECT

private slots:
    void validity_data();
    void validity();
    void verdictIsFinalUntilReset();
};

void TestUtf8Validator::validity_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ASCII longer than a word") << QByteArray("a plain ASCII text of some length") << true;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80") << true;
    QTest::newRow("edges of each length")
        << QByteArray("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("last before the surrogates") << QByteArray("\xed\x9f\xbf") << true;
    // The explicit length keeps the NUL inside the array; the char* constructor alone would stop
    // at it.
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << true;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("C0 and C1 leads") << QByteArray("\xc1\xbf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << false;
    QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << false;
    // Eight ASCII bytes come before the bad byte, so it sits at offset 8.
    QTest::newRow("FF") << QByteArray("abcdefgh\xff") << false;
    QTest::newRow("lead followed by ASCII") << QByteArray("\xe2\x82x") << false;
    QTest::newRow("unfinished at the end") << QByteArray("abc\xf0\x9f\x98") << false;
}

// The verdict must not depend on where the bytes are cut.
void TestUtf8Validator::validity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(Utf8Validator::isValid(bytes.constData(), std::size_t(bytes.size())), valid);
    // cut runs up to bytes.size() inclusive, so a zero-length feed comes first or last; for the
    // empty row only cut 0 runs, with two empty feeds.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        Utf8Validator validator;
        validator.feed(bytes.constData(), std::size_t(cut));
        validator.feed(bytes.constData() + cut, std::size_t(bytes.size() - cut));
        QVERIFY2(validator.isComplete() == valid, qPrintable(QString::number(cut)));
    }
    Utf8Validator bytewise;
    for (char c : bytes)
        bytewise.feed(&c, 1);
    QCOMPARE(bytewise.isComplete(), valid);
}

void TestUtf8Validator::verdictIsFinalUntilReset()
{
    Utf8Validator validator;
    // From the bad byte on, feed returns false, and the plain "ok" after it does not change that.
    QVERIFY(!validator.feed("\xff", 1));
    QVERIFY(!validator.feed("ok", 2));
    QVERIFY(!validator.isComplete());
    validator.reset();
    QVERIFY(validator.feed("ok", 2));
    QVERIFY(validator.isComplete());
}

QTEST_GUILESS_MAIN(TestUtf8Validator)
#include "tst_utf8validator.moc"
