/*
 * Tests an origin policy that decides whether a web origin may use the service, in the modes Any,
 * List and Ask, together with a file of remembered user decisions. A scripted question stands in
 * for the user's prompt. A test calls decide with an origin, a context object and a collector,
 * then makes the scripted question answer, and compares the verdict codes gathered in order. init
 * gives each test function its own decisions file under one temporary folder, and the policy
 * helper builds a policy over that file and the shared scripted question. Other tests cover the
 * static origin and host parsers, states read without asking, the bound on open questions,
 * timeouts, and reloads after the file is edited.
 */
#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuestion.h"

#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Stands in for the user: records the questions and answers when told to.
class ScriptedQuestion : public OriginQuestion
{
public:
    // Tests clear m_canAsk to stand for a session where no question can be shown; init sets it
    // back to true before every test.
    bool canAsk() const override { return m_canAsk; }
    // Only records the origin, so no verdict arrives until a test calls answer; until then decide
    // leaves the collector untouched.
    void ask(const QString& origin) override { m_asked << origin; }
    // Records origins whose question was taken back; the timeout test expects the timed-out origin
    // here exactly once.
    void withdraw(const QString& origin) override { m_withdrawn << origin; }
    // Emitting answered plays the user's reply; the checks right after it expect the verdicts to
    // have arrived by the time this returns.
    void answer(const QString& origin, bool allowed) { emit answered(origin, allowed); }

    bool m_canAsk = true;
    // Every origin the policy asked about, in order, duplicates kept, so a test can prove one
    // question served several waiters.
    QStringList m_asked;
    QStringList m_withdrawn;
};

// The verdicts a test has received, in order, by their codes ("allowed", "denied", ...).
struct Verdicts {
    // Codes in the order the policy delivered them; an empty list means no verdict has arrived
    // yet.
    QList<QByteArray> received;
    // The lambda keeps a pointer to this Verdicts, so the object must stay alive for as long as
    // the policy may still deliver to it.
    std::function<void(OriginPolicy::Access)> collector()
    {
        // codeOf turns an Access into its byte code, so verdicts compare against plain strings
        // such as kAllowed.
        return [this](OriginPolicy::Access access) { received << OriginPolicy::codeOf(access); };
    }
};

const QByteArray kAllowed = "allowed";
const QByteArray kDenied = "denied";
const QByteArray kNoAnswer = "no-answer";

// Wait given to the timeout test: short, so that QTRY_COMPARE, which spins the event loop, sees
// the no-answer verdict well within its own timeout.
constexpr int kShortWaitMs = 50;
// Reload interval handed to OriginDecisions, so an edit of the file shows up within the QTRY waits
// of the reload tests.
constexpr int kShortReloadMs = 10;

// Writes in place through the same path, truncating first, unlike the QSaveFile rename case;
// returns false if the open fails or the write comes up short.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

// Reads how many questions a policy has open.
class OriginPolicyInspector
{
public:
    // Reaches the policy's m_waiting directly; its size is taken as the number of questions still
    // open.
    static int openQuestions(const OriginPolicy& policy) { return policy.m_waiting.size(); }
};

class TestOriginPolicy : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before each test function and before each data row, so every row starts with
    // a fresh decisions object and a reset question.
    void init();

    void wellFormedOrigin_data();
    void wellFormedOrigin();
    void entryMatches_data();
    void entryMatches();
    void loopbackHost_data();
    void loopbackHost();

    void modes_data();
    void modes();

    void askOnceForAllWaitersAndRemember_data();
    void askOnceForAllWaitersAndRemember();
    void nobodyToAskRefusesWithOneLine();
    void unansweredQuestionRefusesAfterItsWait();
    void openQuestionsAreBounded();
    void goneRequestGetsNoVerdict();
    void accessStates_data();
    void accessStates();
    void decisionsFollowTheFile_data();
    void decisionsFollowTheFile();
    void unsavedAnswerSurvivesAReload();

private:
    // The default wait of 60000 ms is long enough that no question times out during a test unless
    // the test asks for a short wait.
    std::unique_ptr<OriginPolicy> policy(OriginPolicy::Mode mode, int waitMs = 60000);

    // One temporary folder for the whole test object; each test function's file lives beneath it.
    QTemporaryDir m_dir;
    QString m_decisionsFile;
    // Shared by every policy the tests build; init resets its flags and lists rather than
    // replacing it.
    ScriptedQuestion m_question;
    // Recreated by init and, in askOnceForAllWaitersAndRemember, replaced to act like a restarted
    // service.
    std::unique_ptr<OriginDecisions> m_decisions;
};

void TestOriginPolicy::init()
{
    QVERIFY(m_dir.isValid());
    // The test function's name in the path keeps one function's remembered origins away from
    // another's.
    m_decisionsFile = m_dir.filePath(QStringLiteral("%1/origins.json").arg(QTest::currentTestFunction()));
    // Rows of one function share the path, so the file is removed to start each row with nothing
    // remembered.
    QFile::remove(m_decisionsFile);
    m_decisions = std::make_unique<OriginDecisions>(m_decisionsFile, kShortReloadMs);
    m_question.m_canAsk = true;
    m_question.m_asked.clear();
    m_question.m_withdrawn.clear();
}

std::unique_ptr<OriginPolicy> TestOriginPolicy::policy(OriginPolicy::Mode mode, int waitMs)
{
    OriginPolicy::Settings settings;
    settings.mode = mode;
    // One exact origin, one subdomain pattern and one exact origin with a port; the rows of
    // modes_data and accessStates_data rely on these three entries.
    settings.allowed = QStringList{"https://app.example.com", "*.video.example", "http://localhost:8080"};
    settings.questionWaitMs = waitMs;
    // The policy gets raw pointers to m_question and m_decisions, which must outlive it.
    return std::make_unique<OriginPolicy>(settings, &m_question, m_decisions.get());
}

// Well-formed here means a scheme, "://", an ASCII host and at most a numeric port, with nothing
// after it. IPv6 hosts must be bracketed and ports must lie within 0 to 65535.
void TestOriginPolicy::wellFormedOrigin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("https") << "https://app.example.com" << true;
    QTest::newRow("port") << "http://localhost:8080" << true;
    QTest::newRow("IPv4") << "http://127.0.0.1:5173" << true;
    QTest::newRow("IPv6") << "http://[::1]:8080" << true;
    QTest::newRow("extension scheme") << "chrome-extension://abcdefghij" << true;
    QTest::newRow("underscore, digits") << "https://my_host-2.example" << true;
    QTest::newRow("null") << "null" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no scheme") << "app.example.com" << false;
    // The rows from here hide a trusted-looking suffix behind a path, fragment, query, port or
    // user part; each must be refused as malformed.
    QTest::newRow("path") << "https://evil.com/.trusted.example" << false;
    QTest::newRow("trailing slash") << "https://app.example.com/" << false;
    QTest::newRow("fragment") << "https://evil.com#.trusted.example" << false;
    QTest::newRow("query") << "https://evil.com?.trusted.example" << false;
    QTest::newRow("port not a number") << "https://evil.com:1.trusted.example" << false;
    QTest::newRow("empty port") << "https://app.example.com:" << false;
    QTest::newRow("port past 65535") << "https://app.example.com:65536" << false;
    QTest::newRow("user") << "https://user@a.trusted.example" << false;
    QTest::newRow("empty label") << "https://a..trusted.example" << false;
    QTest::newRow("leading dot") << "https://.trusted.example" << false;
    QTest::newRow("trailing dot") << "https://trusted.example." << false;
    QTest::newRow("empty host") << "https://" << false;
    QTest::newRow("space") << "https://a b.example" << false;
    QTest::newRow("backslash") << "https://evil.com\\.trusted.example" << false;
    QTest::newRow("non-ASCII") << QStringLiteral("https://b\u00fccher.example") << false;
    QTest::newRow("IPv6 junk") << "http://[::1x]" << false;
    QTest::newRow("scheme starts with digit") << "1http://a.example" << false;
}

void TestOriginPolicy::wellFormedOrigin()
{
    QFETCH(QString, origin);
    QFETCH(bool, wellFormed);
    QCOMPARE(OriginPolicy::isWellFormedOrigin(origin), wellFormed);
}

// An exact entry ignores letter case and a trailing slash, but scheme and port must both agree. A
// "*." pattern matches subdomains at any depth, never the bare domain, and checks scheme or port
// only when it names them.
void TestOriginPolicy::entryMatches_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("matches");

    QTest::newRow("exact") << "https://app.example.com"
                           << "https://app.example.com" << true;
    QTest::newRow("exact, letter case") << "https://App.Example.com"
                                        << "https://app.example.com" << true;
    QTest::newRow("exact, trailing slash") << "https://app.example.com/"
                                           << "https://app.example.com" << true;
    QTest::newRow("exact, other scheme") << "https://app.example.com"
                                         << "http://app.example.com" << false;
    QTest::newRow("exact, other port") << "https://app.example.com"
                                       << "https://app.example.com:8443" << false;
    QTest::newRow("exact with port") << "http://localhost:8080"
                                     << "http://localhost:8080" << true;
    QTest::newRow("exact with port, none given") << "http://localhost:8080"
                                                 << "http://localhost" << false;
    QTest::newRow("exact, subdomain") << "https://example.com"
                                      << "https://app.example.com" << false;
    QTest::newRow("pattern, subdomain") << "*.example.com"
                                        << "https://app.example.com" << true;
    // A pattern naming no scheme and no port accepts any scheme and any port, here http with port
    // 81.
    QTest::newRow("pattern, deeper") << "*.example.com"
                                     << "http://a.b.example.com:81" << true;
    QTest::newRow("pattern, the domain itself") << "*.example.com"
                                                << "https://example.com" << false;
    QTest::newRow("pattern, name ending alike") << "*.example.com"
                                                << "https://evilexample.com" << false;
    QTest::newRow("pattern, domain as prefix") << "*.example.com"
                                               << "https://example.com.evil.net" << false;
    QTest::newRow("pattern with scheme") << "https://*.example.com"
                                         << "https://a.example.com" << true;
    QTest::newRow("pattern with scheme, other") << "https://*.example.com"
                                                << "http://a.example.com" << false;
    // A pattern that names a port needs that port; an origin without one does not match it.
    QTest::newRow("pattern with port") << "*.example.com:8443"
                                       << "https://a.example.com:8443" << true;
    QTest::newRow("pattern with port, other") << "*.example.com:8443"
                                              << "https://a.example.com" << false;
    QTest::newRow("opaque origin") << "*.example.com"
                                   << "null" << false;
    // What a lax parse took for a subdomain of the pattern.
    QTest::newRow("pattern, real subdomain") << "*.trusted.example"
                                             << "https://a.trusted.example" << true;
    // An origin that is not well formed never matches, even when its text ends in the pattern's
    // suffix.
    QTest::newRow("pattern, path") << "*.trusted.example"
                                   << "https://evil.com/.trusted.example" << false;
    QTest::newRow("pattern, fragment") << "*.trusted.example"
                                       << "https://evil.com#.trusted.example" << false;
    QTest::newRow("pattern, port") << "*.trusted.example"
                                   << "https://evil.com:1.trusted.example" << false;
    QTest::newRow("pattern, user") << "*.trusted.example"
                                   << "https://user@a.trusted.example" << false;
    QTest::newRow("exact, user") << "https://a.trusted.example"
                                 << "https://user@a.trusted.example" << false;
    // An empty entry matches nothing.
    QTest::newRow("empty entry") << ""
                                 << "https://app.example.com" << false;
}

void TestOriginPolicy::entryMatches()
{
    QFETCH(QString, entry);
    QFETCH(QString, origin);
    QFETCH(bool, matches);
    QCOMPARE(OriginPolicy::entryMatches(entry, origin), matches);
}

void TestOriginPolicy::loopbackHost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << true;
    QTest::newRow("IPv4 with port") << QByteArray("127.0.0.1:33686") << true;
    QTest::newRow("name") << QByteArray("localhost") << true;
    QTest::newRow("name, letter case, port") << QByteArray("LocalHost:80") << true;
    QTest::newRow("IPv6") << QByteArray("[::1]") << true;
    QTest::newRow("IPv6 with port") << QByteArray("[::1]:33686") << true;
    QTest::newRow("other name") << QByteArray("attacker.example") << false;
    QTest::newRow("other name with port") << QByteArray("attacker.example:33686") << false;
    QTest::newRow("loopback as a prefix") << QByteArray("127.0.0.1.attacker.example") << false;
    QTest::newRow("name as a prefix") << QByteArray("localhost.attacker.example") << false;
    QTest::newRow("other loopback address") << QByteArray("127.0.0.2") << false;
    QTest::newRow("port not a number") << QByteArray("localhost:http") << false;
    QTest::newRow("empty port") << QByteArray("localhost:") << false;
    QTest::newRow("IPv6 without brackets") << QByteArray("::1") << false;
    QTest::newRow("IPv6, junk after") << QByteArray("[::1]x") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestOriginPolicy::loopbackHost()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, loopback);
    QCOMPARE(OriginPolicy::isLoopbackHost(host), loopback);
}

void TestOriginPolicy::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<bool>("asked");

    // The mode travels as an int column and is cast back to OriginPolicy::Mode in modes().
    const int any = int(OriginPolicy::Mode::Any);
    const int list = int(OriginPolicy::Mode::List);
    const int ask = int(OriginPolicy::Mode::Ask);
    // An empty verdict: none yet, the user is being asked.
    QTest::newRow("any, unlisted") << any << "https://evil.example" << kAllowed << false;
    // Even Any mode refuses an opaque origin, so the well-formedness check comes before the mode.
    QTest::newRow("any, opaque origin") << any << "null" << QByteArray("bad-origin") << false;
    QTest::newRow("list, listed") << list << "https://app.example.com" << kAllowed << false;
    QTest::newRow("list, pattern") << list << "https://cam.video.example" << kAllowed << false;
    // Refused as bad-origin, not not-listed: the malformed origin is rejected before the list is
    // consulted.
    QTest::newRow("list, pattern, path trick")
        << list << "https://evil.com/.video.example" << QByteArray("bad-origin") << false;
    QTest::newRow("list, unlisted") << list << "https://evil.example" << QByteArray("not-listed") << false;
    QTest::newRow("ask, listed") << ask << "https://app.example.com" << kAllowed << false;
    // An unlisted origin in Ask mode yields no verdict yet and one question to the user.
    QTest::newRow("ask, unlisted") << ask << "https://evil.example" << QByteArray() << true;
    QTest::newRow("ask, opaque origin") << ask << "null" << QByteArray("bad-origin") << false;
}

void TestOriginPolicy::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, origin);
    QFETCH(QByteArray, verdict);
    QFETCH(bool, asked);

    auto tested = policy(OriginPolicy::Mode(mode));
    Verdicts verdicts;
    tested->decide(origin, this, verdicts.collector());
    // An empty expected verdict means the collector must not have been called at all.
    QCOMPARE(verdicts.received, verdict.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{verdict});
    QCOMPARE(m_question.m_asked, asked ? QStringList{origin} : QStringList());
}

void TestOriginPolicy::askOnceForAllWaitersAndRemember_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("allow") << true;
    QTest::newRow("deny") << false;
}

void TestOriginPolicy::askOnceForAllWaitersAndRemember()
{
    QFETCH(bool, allowed);
    const QString origin = QStringLiteral("https://new.example");
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    // Two requests for the same origin before any answer: the second joins the first's question,
    // so m_asked holds the origin once and nobody has a verdict yet.
    tested->decide(origin, this, verdicts.collector());
    tested->decide(origin, this, verdicts.collector());
    QCOMPARE(m_question.m_asked, QStringList{origin});
    QVERIFY(verdicts.received.isEmpty());

    // One answer resolves both waiters with the same verdict, delivered before answer returns.
    m_question.answer(origin, allowed);
    const QByteArray verdict = allowed ? kAllowed : kDenied;
    QCOMPARE(verdicts.received, (QList<QByteArray>{verdict, verdict}));

    // Remembered in the file: a service started later does not ask again.
    OriginDecisions reread(m_decisionsFile);
    // A fresh OriginDecisions reading the same file proves the answer was saved, not only kept in
    // memory.
    QCOMPARE(reread.verdictOf(origin),
             allowed ? OriginDecisions::Verdict::Allowed : OriginDecisions::Verdict::Denied);
    // Replacing m_decisions and building a new policy over it acts like a restarted service; it
    // answers from the file at once, so the question count stays at one.
    m_decisions = std::make_unique<OriginDecisions>(m_decisionsFile);
    auto restarted = policy(OriginPolicy::Mode::Ask);
    restarted->decide(origin, this, verdicts.collector());
    QCOMPARE(verdicts.received.size(), 3);
    QCOMPARE(verdicts.received.last(), verdict);
    QCOMPARE(m_question.m_asked.size(), 1);
    // A stray answer for an origin nobody waits on changes nothing.
    m_question.answer(QStringLiteral("https://stray.example"), true);
    // The stray answer is dropped rather than saved as a decision.
    QCOMPARE(m_decisions->verdictOf(QStringLiteral("https://stray.example")),
             OriginDecisions::Verdict::Unknown);
}

void TestOriginPolicy::nobodyToAskRefusesWithOneLine()
{
    m_question.m_canAsk = false;
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    // ignoreMessage both silences and requires this exact debug line; the test fails if the policy
    // does not log it.
    QTest::ignoreMessage(QtDebugMsg, "origin refused, nobody to ask: https://new.example");
    tested->decide(QStringLiteral("https://new.example"), this, verdicts.collector());
    // The refusal comes at once, and 526 checks that it is not remembered, so a later session with
    // a display can still ask.
    QCOMPARE(verdicts.received, QList<QByteArray>{"nobody-to-ask"});
    QVERIFY(m_question.m_asked.isEmpty());
    QCOMPARE(m_decisions->verdictOf(QStringLiteral("https://new.example")),
             OriginDecisions::Verdict::Unknown);
}

void TestOriginPolicy::unansweredQuestionRefusesAfterItsWait()
{
    const QString origin = QStringLiteral("https://slow.example");
    auto tested = policy(OriginPolicy::Mode::Ask, kShortWaitMs);
    Verdicts verdicts;
    tested->decide(origin, this, verdicts.collector());
    // QTRY_COMPARE spins the event loop until the 50 ms wait runs out and the policy answers
    // no-answer.
    QTRY_COMPARE(verdicts.received, QList<QByteArray>{kNoAnswer});
    // On timeout the question is taken back, and 538 checks that nothing is left open.
    QCOMPARE(m_question.m_withdrawn, QStringList{origin});
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), 0);
    // Not remembered: the next request asks again, and a late answer is ignored.
    m_question.answer(origin, true);
    QCOMPARE(verdicts.received, QList<QByteArray>{kNoAnswer});
    tested->decide(origin, this, verdicts.collector());
    // The late answer was ignored, so the same origin is asked about a second time.
    QCOMPARE(m_question.m_asked, (QStringList{origin, origin}));
}

void TestOriginPolicy::openQuestionsAreBounded()
{
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    // Fills the open questions exactly to the limit, each with a different origin.
    for (int i = 0; i < OriginPolicy::kMaxOpenQuestions; ++i)
        tested->decide(QStringLiteral("https://o%1.example").arg(i), this, verdicts.collector());
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), OriginPolicy::kMaxOpenQuestions);
    QVERIFY(verdicts.received.isEmpty());
    // Past the limit, a new origin is refused at once with no-answer and no question is opened.
    tested->decide(QStringLiteral("https://one-more.example"), this, verdicts.collector());
    QCOMPARE(verdicts.received, QList<QByteArray>{kNoAnswer});
    // A further request of an origin already being asked about joins its question.
    tested->decide(QStringLiteral("https://o0.example"), this, verdicts.collector());
    QCOMPARE(verdicts.received, QList<QByteArray>{kNoAnswer});
    // Answering o0 reaches both of its waiters, so two allowed codes follow the earlier refusal,
    // and its question closes, leaving one fewer open.
    m_question.answer(QStringLiteral("https://o0.example"), true);
    QCOMPARE(verdicts.received, (QList<QByteArray>{kNoAnswer, kAllowed, kAllowed}));
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), OriginPolicy::kMaxOpenQuestions - 1);
}

void TestOriginPolicy::goneRequestGetsNoVerdict()
{
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    // The context object's lifetime decides delivery: once it is destroyed, its waiter is skipped,
    // and only the waiter tied to this test object gets the verdict.
    auto request = std::make_unique<QObject>();
    tested->decide(QStringLiteral("https://new.example"), request.get(), verdicts.collector());
    tested->decide(QStringLiteral("https://new.example"), this, verdicts.collector());
    request.reset();
    m_question.answer(QStringLiteral("https://new.example"), true);
    QCOMPARE(verdicts.received, QList<QByteArray>{kAllowed});
}

void TestOriginPolicy::accessStates_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("canAsk");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("state");

    const int list = int(OriginPolicy::Mode::List);
    const int ask = int(OriginPolicy::Mode::Ask);
    QTest::newRow("listed") << ask << true << "https://app.example.com" << kAllowed;
    QTest::newRow("user allowed") << ask << true << "https://fine.example" << kAllowed;
    QTest::newRow("user denied") << ask << true << "https://evil.example" << kDenied;
    QTest::newRow("never asked") << ask << true << "https://new.example" << QByteArray("undecided");
    QTest::newRow("being asked") << ask << true << "https://asked.example" << QByteArray("asking");
    // With nobody to ask, an undecided origin reads nobody-to-ask, while 591 shows that a
    // remembered denial still reads denied.
    QTest::newRow("no display") << ask << false << "https://new.example" << QByteArray("nobody-to-ask");
    QTest::newRow("no display, denied before") << ask << false << "https://evil.example" << kDenied;
    QTest::newRow("list, unlisted") << list << true << "https://fine.example" << QByteArray("not-listed");
    // Two origins joined by a space are one malformed origin, refused as bad-origin.
    QTest::newRow("two origins in one")
        << ask << true << "https://a.example https://app.example.com" << QByteArray("bad-origin");
}

// What GET /access reports: read without asking anybody.
void TestOriginPolicy::accessStates()
{
    QFETCH(int, mode);
    QFETCH(bool, canAsk);
    QFETCH(QString, origin);
    QFETCH(QByteArray, state);

    // Remembered before the policy is built, so these answers come from the decisions object, not
    // from questions.
    m_decisions->remember(QStringLiteral("https://fine.example"), true);
    m_decisions->remember(QStringLiteral("https://evil.example"), false);
    auto tested = policy(OriginPolicy::Mode(mode));
    Verdicts verdicts;
    // Opens a question for asked.example before canAsk changes, so the asking row sees it even in
    // rows that model no display.
    tested->decide(QStringLiteral("https://asked.example"), this, verdicts.collector());
    m_question.m_canAsk = canAsk;
    // Cleared so that the final check proves accessOf alone asked nobody.
    m_question.m_asked.clear();
    QCOMPARE(OriginPolicy::codeOf(tested->accessOf(origin)), state);
    QVERIFY(m_question.m_asked.isEmpty());
}

void TestOriginPolicy::decisionsFollowTheFile_data()
{
    QTest::addColumn<QString>("howChanged");
    QTest::newRow("rewritten in place") << "rewrite";
    QTest::newRow("replaced by a rename") << "rename";
    QTest::newRow("removed and made again") << "recreate";
    QTest::newRow("removed") << "remove";
}

// An edit of the file while the service runs applies to the next request.
void TestOriginPolicy::decisionsFollowTheFile()
{
    QFETCH(QString, howChanged);
    const QString kept = QStringLiteral("https://kept.example");
    const QString turned = QStringLiteral("https://turned.example");
    m_decisions->remember(kept, true);
    m_decisions->remember(turned, true);
    auto tested = policy(OriginPolicy::Mode::Ask);
    // The baseline before the edit: turned is allowed from memory.
    QCOMPARE(tested->accessOf(turned), OriginPolicy::Access::Allowed);

    // The edited file moves turned from allowed to denied and keeps kept allowed.
    const QByteArray edited = R"({"allowed":["https://kept.example"],"denied":["https://turned.example"]})";
    QSignalSpy reloaded(m_decisions.get(), &OriginDecisions::reloaded);
    if (howChanged == QLatin1String("rewrite")) {
        QVERIFY(writeFile(m_decisionsFile, edited));
    } else if (howChanged == QLatin1String("rename")) {
        // QSaveFile writes a new file and renames it over the old one, on every system.
        QSaveFile replacement(m_decisionsFile);
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        QCOMPARE(replacement.write(edited), edited.size());
        QVERIFY(replacement.commit());
    } else {
        QVERIFY(QFile::remove(m_decisionsFile));
        // The test waits for the removal's reload before writing again, so removal and recreation
        // are seen as two separate changes.
        if (howChanged == QLatin1String("recreate")) {
            QTRY_VERIFY(!reloaded.isEmpty());
            QVERIFY(writeFile(m_decisionsFile, edited));
        }
    }
    // After plain removal both origins fall back to undecided; otherwise turned must read denied
    // and kept allowed.
    const bool removed = howChanged == QLatin1String("remove");
    const OriginPolicy::Access turnedTo =
        removed ? OriginPolicy::Access::Undecided : OriginPolicy::Access::Denied;
    QTRY_COMPARE(tested->accessOf(turned), turnedTo);
    QCOMPARE(tested->accessOf(kept),
             removed ? OriginPolicy::Access::Undecided : OriginPolicy::Access::Allowed);
    Verdicts verdicts;
    tested->decide(turned, this, verdicts.collector());
    // After removal, decide in Ask mode opens a question and delivers nothing; after the other
    // edits it delivers denied at once.
    QCOMPARE(verdicts.received, removed ? QList<QByteArray>() : QList<QByteArray>{kDenied});

    // Still followed after the change: a second edit is seen too.
    const QByteArray again = R"({"allowed":["https://turned.example"]})";
    // A second rewrite in place must still be picked up; kept is no longer in the file, so it
    // reads undecided.
    QVERIFY(writeFile(m_decisionsFile, again));
    QTRY_COMPARE(tested->accessOf(turned), OriginPolicy::Access::Allowed);
    QCOMPARE(tested->accessOf(kept), OriginPolicy::Access::Undecided);
}

// An answer the file could not take holds until the service ends, whatever the file says later.
void TestOriginPolicy::unsavedAnswerSurvivesAReload()
{
    const QString origin = QStringLiteral("https://unsaved.example");
    // A folder where the file should be: it cannot be written.
    QVERIFY(QDir().mkpath(m_decisionsFile));
    OriginDecisions decisions(m_decisionsFile, kShortReloadMs);
    // remember returns false when the file cannot be written, yet the denial is still held in
    // memory.
    QVERIFY(!decisions.remember(origin, false));
    QSignalSpy reloaded(&decisions, &OriginDecisions::reloaded);
    // A write beside the blocked path makes the decisions object reload; the check after the
    // reload shows the unsaved denial survives it.
    QVERIFY(writeFile(QFileInfo(m_decisionsFile).absolutePath() + QStringLiteral("/other.json"), "{}"));
    QTRY_VERIFY(!reloaded.isEmpty());
    QCOMPARE(decisions.verdictOf(origin), OriginDecisions::Verdict::Denied);
}

// A QCoreApplication without a GUI suffices; the timers and file watching these tests wait on need
// its event loop.
QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
