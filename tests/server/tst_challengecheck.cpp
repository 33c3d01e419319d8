/*
 * Checks ChallengeCheck::checkChallenge against a table of rows, each giving the expected hex
 * digest, user, challenge, iteration count, random number and the result the call must return: 0
 * when the digest matches, -1 otherwise. The rows vary one input at a time from a matching case,
 * so each failing row isolates one rule: digest case and length, the iteration count, signed
 * numbers, non-ASCII bytes, and the largest message and key the check accepts.
 */
#include "server/ChallengeCheck.h"

#include <QtTest>

// Digests computed with an independent SHA-256/HMAC implementation (Python's hashlib and hmac).
class TestChallengeCheck : public QObject
{
    Q_OBJECT

private slots:
    void checkChallenge_data();
    void checkChallenge();
};

// Every row whose result is 0 carries a digest of its own inputs; the rows expecting -1 reuse a
// digest that belongs to other inputs, or one that was cut or changed.
void TestChallengeCheck::checkChallenge_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<int>("random");
    QTest::addColumn<int>("result");

    // Shared by the rows that change one input away from the matching case, so a -1 there comes
    // from that input alone.
    const QByteArray admin = "600e5e235ce6c10d5d6d96e42b01deb7acdd16827dcd2e8d6bd57e6480b29c7c";
    QTest::newRow("matching digest") << admin << QByteArray("admin") << QByteArray("a1b2c3") << 1000 << 12345
                                     << 0;
    // The same hex in upper case is refused: the comparison is on exact bytes, lower-case hex
    // only.
    QTest::newRow("upper-case digest")
        << admin.toUpper() << QByteArray("admin") << QByteArray("a1b2c3") << 1000 << 12345 << -1;
    QTest::newRow("iterations off by one")
        << admin << QByteArray("admin") << QByteArray("a1b2c3") << 1001 << 12345 << -1;
    // With 1001 iterations the digest differs from the 1000-iteration one, and this row's own
    // digest still matches.
    QTest::newRow("iterations only in the key")
        << QByteArray("74bac3d80d613a25eddc2f2fc885908301752078749f621f12cff1cdf14fea79")
        << QByteArray("admin") << QByteArray("a1b2c3") << 1001 << 12345 << 0;
    // 63 of the 64 hex characters: a digest of the wrong length never matches.
    QTest::newRow("digest of another length")
        << admin.left(63) << QByteArray("admin") << QByteArray("a1b2c3") << 1000 << 12345 << -1;
    // Negative iteration and random values must go into the digest with their minus sign, as this
    // row's digest expects.
    QTest::newRow("negative numbers with a sign")
        << QByteArray("71ced585d05c887aa642c4bc097819556b5bc7f2de00a40e0a57fdefae394ad3")
        << QByteArray("web user") << QByteArray("xyz") << -3 << -77 << 0;
    // The user holds a single byte above 0x7F, which must go in as that byte.
    QTest::newRow("latin-1 user") << QByteArray(
                                         "00ab5b1a900cfd0b7df77260f8d7ac888959060820d8301d83d010d456b91ac7")
                                  << QByteArray("caf\xe9") << QByteArray("z") << 5 << 9 << 0;
    QTest::newRow("all fields missing") << QByteArray() << QByteArray() << QByteArray() << 0 << 0 << -1;
    QTest::newRow("digest of empty fields")
        << QByteArray("41123073aad0274e5cc3b135fa8e5f1ae0d24d3298c132b376cab2ae5f020066") << QByteArray()
        << QByteArray() << 0 << 0 << 0;
    // 44 prefix characters + 74 + 9 digits = 127: the longest message that fits.
    QTest::newRow("longest message")
        << QByteArray("bb0c23a096df09c678b5565027f3bbdca3f1550bc812dc5b681862742e9e19da")
        << QByteArray(74, 'u') << QByteArray("c") << 1 << 123456789 << 0;
    // 75 user characters make the message 44 + 75 + 9 = 128, one past the limit: refused even with
    // a digest computed over those inputs.
    QTest::newRow("message one character too long")
        << QByteArray("6cf19fe1d214ed7600f73107f7a6a6254382f9c4b675367910b973092a63e47f")
        << QByteArray(75, 'u') << QByteArray("c") << 1 << 123456789 << -1;
    // A challenge of 1021 characters is the longest key still accepted.
    QTest::newRow("longest key") << QByteArray(
                                        "2443e35a5992cc2c8ed7ca1f119c0a573df111ad0da0daddc5cbe63544fee768")
                                 << QByteArray("k") << QByteArray(1021, 'c') << 7 << 1 << 0;
    // At 1022 characters the key is refused, although the digest was computed over these very
    // inputs.
    QTest::newRow("key one character too long")
        << QByteArray("495a64e5ba16f17ab1a1aec7bdea98acab6baa90a226e67799f2a2324ed0afeb") << QByteArray("k")
        << QByteArray(1022, 'c') << 7 << 1 << -1;
}

// Runs once per data row and compares the returned code directly, so any return other than 0 or -1
// also fails.
void TestChallengeCheck::checkChallenge()
{
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, challenge);
    QFETCH(int, iterations);
    QFETCH(int, random);
    QFETCH(int, result);
    QCOMPARE(ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random), result);
}

QTEST_GUILESS_MAIN(TestChallengeCheck)
#include "tst_challengecheck.moc"
