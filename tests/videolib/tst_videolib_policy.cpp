// The reconnection policy (waits per try, ceiling, giving up), its members as a page sets them, and
// what a page and a window-mode cell are told for each reason a stream is lost.
#include "videolib/CellNotice.h"
#include "videolib/ReconnectPolicy.h"
#include "videolib/RemoteStream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using OpenVideo::CellNotice;
using OpenVideo::ReconnectPolicy;
using OpenVideo::RemoteStream;

// Checks ReconnectPolicy and the two text helpers through Qt data-driven tests, where each _data
// function fills rows and its partner fetches and checks one row at a time. nextWait is checked on
// attempt counts, ceilings, try limits and the final and disabled cases. update is checked on JSON
// objects both ways: a good object must set the named members, and a bad one must return false
// with the member name and leave the policy as it was. RemoteStream::pageMessage and
// CellNotice::text are checked on each reason, plus unknown and empty ones. The metatype
// declaration lets ReconnectPolicy be a data column and a QFETCH target.
Q_DECLARE_METATYPE(ReconnectPolicy)

class TestReconnectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void defaultCeilingBringsACameraBackSoon();
    void waitsPerAttempt_data();
    void waitsPerAttempt();
    void readsMembers_data();
    void readsMembers();
    void refusesBadMembersWithoutAChange_data();
    void refusesBadMembersWithoutAChange();
    void pageMessages_data();
    void pageMessages();
    void cellNotices_data();
    void cellNotices();
};

// Passes only if the default maxTries lets a thousandth attempt through, since a try limit below
// that would make nextWait return kGiveUp instead of the ceiling.
void TestReconnectPolicy::defaultCeilingBringsACameraBackSoon()
{
    const ReconnectPolicy policy;
    QVERIFY(policy.maxWaitMs <= 5000);
    // However long the camera was away, the next try is at most one ceiling off.
    QCOMPARE(policy.nextWait(1000, false), policy.maxWaitMs);
}

// Starts from a default-constructed policy, so silenceMs keeps its default, and enabled stays on
// unless a row asks otherwise.
static ReconnectPolicy policyOf(int firstMs, int maxMs, int maxTries, bool enabled = true)
{
    ReconnectPolicy policy;
    policy.firstWaitMs = firstMs;
    policy.maxWaitMs = maxMs;
    policy.maxTries = maxTries;
    policy.enabled = enabled;
    return policy;
}

void TestReconnectPolicy::waitsPerAttempt_data()
{
    QTest::addColumn<ReconnectPolicy>("policy");
    QTest::addColumn<int>("attemptsMade");
    QTest::addColumn<bool>("final");
    QTest::addColumn<int>("wait");
    // A maxTries of 0 puts no limit on tries: the row at 100000 attempts still gets a wait rather
    // than kGiveUp.
    const ReconnectPolicy standard = policyOf(1000, 4000, 0);
    QTest::newRow("first try") << standard << 0 << false << 1000;
    // The wait doubles on each attempt made: 1000, then 2000, then 4000, after which the 4000
    // ceiling holds.
    QTest::newRow("doubles") << standard << 1 << false << 2000;
    QTest::newRow("doubles again") << standard << 2 << false << 4000;
    QTest::newRow("held at the ceiling") << standard << 3 << false << 4000;
    QTest::newRow("held after many tries") << standard << 100000 << false << 4000;
    // Doubling would give 4000 at attempt 2, but the 3000 ceiling cuts it even though 3000 is not
    // a power-of-two step.
    QTest::newRow("ceiling not a doubling") << policyOf(1000, 3000, 0) << 2 << false << 3000;
    // When the ceiling is below the first wait, the first wait wins, so a try is never scheduled
    // sooner than firstWaitMs.
    QTest::newRow("ceiling below the first wait") << policyOf(2000, 500, 0) << 3 << false << 2000;
    // Forty doublings of the largest allowed member would go far past the range of int, so the
    // result must be capped rather than wrap.
    QTest::newRow("large waits do not overflow")
        << policyOf(ReconnectPolicy::kMaxMemberMs, ReconnectPolicy::kMaxMemberMs, 0) << 40 << false
        << ReconnectPolicy::kMaxMemberMs;
    // A final reason gives kGiveUp even on the very first attempt with retries enabled.
    QTest::newRow("final reason never retried") << standard << 0 << true << ReconnectPolicy::kGiveUp;
    // With maxTries 3, attempts 0 to 2 are still granted; the third try waits 100 doubled twice,
    // which is 400 and just reaches the ceiling.
    QTest::newRow("last allowed try") << policyOf(100, 400, 3) << 2 << false << 400;
    QTest::newRow("tries used up") << policyOf(100, 400, 3) << 3 << false << ReconnectPolicy::kGiveUp;
    // Disabling wins over every other member.
    QTest::newRow("off") << policyOf(100, 400, 0, false) << 0 << false << ReconnectPolicy::kGiveUp;
}

void TestReconnectPolicy::waitsPerAttempt()
{
    QFETCH(ReconnectPolicy, policy);
    QFETCH(int, attemptsMade);
    QFETCH(bool, final);
    QFETCH(int, wait);
    QCOMPARE(policy.nextWait(attemptsMade, final), wait);
}

void TestReconnectPolicy::readsMembers_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<ReconnectPolicy>("expected");
    const ReconnectPolicy defaults;
    // An empty object changes nothing and still counts as success.
    QTest::newRow("nothing") << QStringLiteral("{}") << defaults;
    // These rows pass only if the default maxTries is 0, since each expected policy is built with
    // 0 tries.
    QTest::newRow("waits") << QStringLiteral(R"({"intervalMs": 200, "maxIntervalMs": 900})")
                           << policyOf(200, 900, 0);
    QTest::newRow("off") << QStringLiteral(R"({"enable": false})")
                         << policyOf(defaults.firstWaitMs, defaults.maxWaitMs, 0, false);
    // enable takes the number 0 as well as false; the number 2 is refused in the rows below.
    QTest::newRow("off as a number") << QStringLiteral(R"({"enable": 0})")
                                     << policyOf(defaults.firstWaitMs, defaults.maxWaitMs, 0, false);
    QTest::newRow("tries") << QStringLiteral(R"({"maxCount": 5})")
                           << policyOf(defaults.firstWaitMs, defaults.maxWaitMs, 5);
    // The row passes only when kMinSilenceMs is 100: 100 is taken as it stands, and 99 is refused
    // below.
    ReconnectPolicy silence;
    silence.silenceMs = ReconnectPolicy::kMinSilenceMs;
    QTest::newRow("shortest silence") << QStringLiteral(R"({"timeoutMs": 100})") << silence;
    QTest::newRow("unknown members ignored") << QStringLiteral(R"({"colour": "red"})") << defaults;
}

// Compares the five members that update can set, one by one; any other state of the policy is not
// checked.
static bool samePolicy(const ReconnectPolicy& a, const ReconnectPolicy& b)
{
    return a.enabled == b.enabled && a.firstWaitMs == b.firstWaitMs && a.maxWaitMs == b.maxWaitMs &&
           a.maxTries == b.maxTries && a.silenceMs == b.silenceMs;
}

void TestReconnectPolicy::readsMembers()
{
    QFETCH(QString, json);
    QFETCH(ReconnectPolicy, expected);
    ReconnectPolicy policy;
    QString error;
    // On failure the error text is printed with the row, so a wrongly refused member is named in
    // the log.
    QVERIFY2(policy.update(QJsonDocument::fromJson(json.toUtf8()).object(), &error), qPrintable(error));
    QVERIFY(samePolicy(policy, expected));
}

// Each row gives the member the error must start with, so a message that names a different member
// fails the row.
void TestReconnectPolicy::refusesBadMembersWithoutAChange_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("named");
    QTest::newRow("zero wait") << QStringLiteral(R"({"intervalMs": 0})") << QStringLiteral("intervalMs");
    QTest::newRow("negative ceiling")
        << QStringLiteral(R"({"maxIntervalMs": -5})") << QStringLiteral("maxIntervalMs");
    QTest::newRow("wait over the bound")
        << QStringLiteral(R"({"intervalMs": 3600001})") << QStringLiteral("intervalMs");
    QTest::newRow("text wait") << QStringLiteral(R"({"intervalMs": "100"})") << QStringLiteral("intervalMs");
    QTest::newRow("fraction") << QStringLiteral(R"({"maxCount": 1.5})") << QStringLiteral("maxCount");
    QTest::newRow("silence too short")
        << QStringLiteral(R"({"timeoutMs": 99})") << QStringLiteral("timeoutMs");
    QTest::newRow("enable as text") << QStringLiteral(R"({"enable": "no"})") << QStringLiteral("enable");
    QTest::newRow("enable as 2") << QStringLiteral(R"({"enable": 2})") << QStringLiteral("enable");
    // The good member beside the bad one is not taken either.
    QTest::newRow("one bad among good")
        << QStringLiteral(R"({"intervalMs": 50, "maxCount": -1})") << QStringLiteral("maxCount");
}

void TestReconnectPolicy::refusesBadMembersWithoutAChange()
{
    QFETCH(QString, json);
    QFETCH(QString, named);
    // Starts from values that differ from the defaults, so both a partial write and a reset to
    // defaults would show up in samePolicy.
    ReconnectPolicy policy = policyOf(300, 600, 2);
    const ReconnectPolicy before = policy;
    QString error;
    QVERIFY(!policy.update(QJsonDocument::fromJson(json.toUtf8()).object(), &error));
    QVERIFY2(error.startsWith(named), qPrintable(error));
    QVERIFY(samePolicy(policy, before));
}

// Each known reason maps to a fixed sentence for the page, and the failed row shows the fallback
// wording.
void TestReconnectPolicy::pageMessages_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::newRow("unreachable") << "unreachable"
                                 << "the stream could not be reached";
    QTest::newRow("unauthorized") << "unauthorized"
                                  << "the user name or password was refused";
    QTest::newRow("notFound") << "notFound"
                              << "the stream was not found";
    QTest::newRow("unsupportedCodec") << "unsupportedCodec"
                                      << "the stream's codec is not supported";
    QTest::newRow("tooLarge") << "tooLarge"
                              << "the stream's pictures are larger than allowed";
    QTest::newRow("ended") << "ended"
                           << "the stream ended";
    QTest::newRow("failed") << "failed"
                            << "the stream failed";
    QTest::newRow("crashed") << "crashed"
                             << "the media process ended unexpectedly";
    QTest::newRow("hung") << "hung"
                          << "the media process stopped answering";
    QTest::newRow("tooMuchMemory") << "tooMuchMemory"
                                   << "the media process used more memory than allowed";
    // What a source said in its own words never reaches the page.
    QTest::newRow("unknown reason") << "Could not open resource for reading"
                                    << "the stream failed";
    // An empty reason falls back the same way as an unknown one.
    QTest::newRow("empty reason") << ""
                                  << "the stream failed";
}

void TestReconnectPolicy::pageMessages()
{
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QCOMPARE(RemoteStream::pageMessage(reason), message);
}

// The first line is a short label for the reason. An attempt above 0 adds a lowercase
// "reconnecting (attempt n)" line below it, and with no reason that line stands alone,
// capitalised.
void TestReconnectPolicy::cellNotices_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QString>("text");
    // No reason and attempt 0 give an empty string, which leaves the cell with no notice to show.
    QTest::newRow("nothing to tell") << "" << 0 << "";
    QTest::newRow("reconnecting") << "" << 3 << "Reconnecting (attempt 3)";
    QTest::newRow("unreachable, reconnecting")
        << "unreachable" << 1 << "Unreachable\nreconnecting (attempt 1)";
    QTest::newRow("unauthorized") << "unauthorized" << 0 << "Unauthorized";
    QTest::newRow("not found") << "notFound" << 0 << "Not found";
    QTest::newRow("ended") << "ended" << 0 << "Ended";
    QTest::newRow("too large") << "tooLarge" << 0 << "Too large";
    // Labels do not always echo the reason's name: hung is shown as Not responding.
    QTest::newRow("process hung") << "hung" << 2 << "Not responding\nreconnecting (attempt 2)";
    // Reasons the cell does not know all collapse to the single label Error.
    QTest::newRow("unknown reason") << "weird" << 0 << "Error";
}

void TestReconnectPolicy::cellNotices()
{
    QFETCH(QString, reason);
    QFETCH(int, attempt);
    QFETCH(QString, text);
    QCOMPARE(CellNotice::text(reason, attempt), text);
}

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared inside this .cpp file.
QTEST_GUILESS_MAIN(TestReconnectPolicy)
#include "tst_videolib_policy.moc"
