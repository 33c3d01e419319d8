#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuestion.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Stands in for the user: records the questions and answers when told to.
class ScriptedQuestion : public OriginQuestion
{
public:
    bool canAsk() const override { return m_canAsk; }
    void ask(const QString& origin) override { m_asked << origin; }
    void withdraw(const QString& origin) override { m_withdrawn << origin; }
    void answer(const QString& origin, bool allowed) { emit answered(origin, allowed); }

    bool m_canAsk = true;
    QStringList m_asked;
    QStringList m_withdrawn;
};

// The verdicts a test has received, in order; -1 while none has come.
struct Verdicts {
    QList<int> received;
    std::function<void(bool)> collector()
    {
        return [this](bool allowed) { received << (allowed ? 1 : 0); };
    }
};

constexpr int kShortWaitMs = 50;

} // namespace

// Reads how many questions a policy has open.
class OriginPolicyInspector
{
public:
    static int openQuestions(const OriginPolicy& policy) { return policy.m_waiting.size(); }
};

class TestOriginPolicy : public QObject
{
    Q_OBJECT

private slots:
    void init();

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

private:
    std::unique_ptr<OriginPolicy> policy(OriginPolicy::Mode mode, int waitMs = 60000);

    QTemporaryDir m_dir;
    QString m_decisionsFile;
    ScriptedQuestion m_question;
    std::unique_ptr<OriginDecisions> m_decisions;
};

void TestOriginPolicy::init()
{
    QVERIFY(m_dir.isValid());
    m_decisionsFile = m_dir.filePath(QStringLiteral("%1/origins.json").arg(QTest::currentTestFunction()));
    QFile::remove(m_decisionsFile);
    m_decisions = std::make_unique<OriginDecisions>(m_decisionsFile);
    m_question.m_canAsk = true;
    m_question.m_asked.clear();
    m_question.m_withdrawn.clear();
}

std::unique_ptr<OriginPolicy> TestOriginPolicy::policy(OriginPolicy::Mode mode, int waitMs)
{
    OriginPolicy::Settings settings;
    settings.mode = mode;
    settings.allowed = QStringList{"https://app.example.com", "*.video.example", "http://localhost:8080"};
    settings.questionWaitMs = waitMs;
    return std::make_unique<OriginPolicy>(settings, &m_question, m_decisions.get());
}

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
    QTest::newRow("pattern with port") << "*.example.com:8443"
                                       << "https://a.example.com:8443" << true;
    QTest::newRow("pattern with port, other") << "*.example.com:8443"
                                              << "https://a.example.com" << false;
    QTest::newRow("opaque origin") << "*.example.com"
                                   << "null" << false;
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
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("asked");

    const int any = int(OriginPolicy::Mode::Any);
    const int list = int(OriginPolicy::Mode::List);
    const int ask = int(OriginPolicy::Mode::Ask);
    QTest::newRow("any, unlisted") << any << "https://evil.example" << 1 << false;
    QTest::newRow("list, listed") << list << "https://app.example.com" << 1 << false;
    QTest::newRow("list, pattern") << list << "https://cam.video.example" << 1 << false;
    QTest::newRow("list, unlisted") << list << "https://evil.example" << 0 << false;
    QTest::newRow("ask, listed") << ask << "https://app.example.com" << 1 << false;
    QTest::newRow("ask, unlisted") << ask << "https://evil.example" << -1 << true;
    QTest::newRow("ask, opaque origin") << ask << "null" << 0 << false;
}

void TestOriginPolicy::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, origin);
    QFETCH(int, verdict);
    QFETCH(bool, asked);

    auto tested = policy(OriginPolicy::Mode(mode));
    Verdicts verdicts;
    tested->decide(origin, this, verdicts.collector());
    QCOMPARE(verdicts.received, verdict < 0 ? QList<int>() : QList<int>{verdict});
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
    tested->decide(origin, this, verdicts.collector());
    tested->decide(origin, this, verdicts.collector());
    QCOMPARE(m_question.m_asked, QStringList{origin});
    QVERIFY(verdicts.received.isEmpty());

    m_question.answer(origin, allowed);
    QCOMPARE(verdicts.received, (QList<int>{int(allowed), int(allowed)}));

    // Remembered in the file: a service started later does not ask again.
    OriginDecisions reread(m_decisionsFile);
    QCOMPARE(reread.verdictOf(origin),
             allowed ? OriginDecisions::Verdict::Allowed : OriginDecisions::Verdict::Denied);
    m_decisions = std::make_unique<OriginDecisions>(m_decisionsFile);
    auto restarted = policy(OriginPolicy::Mode::Ask);
    restarted->decide(origin, this, verdicts.collector());
    QCOMPARE(verdicts.received.size(), 3);
    QCOMPARE(verdicts.received.last(), int(allowed));
    QCOMPARE(m_question.m_asked.size(), 1);
    // A stray answer for an origin nobody waits on changes nothing.
    m_question.answer(QStringLiteral("https://stray.example"), true);
    QCOMPARE(m_decisions->verdictOf(QStringLiteral("https://stray.example")),
             OriginDecisions::Verdict::Unknown);
}

void TestOriginPolicy::nobodyToAskRefusesWithOneLine()
{
    m_question.m_canAsk = false;
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    QTest::ignoreMessage(QtDebugMsg, "origin refused, nobody to ask: https://new.example");
    tested->decide(QStringLiteral("https://new.example"), this, verdicts.collector());
    QCOMPARE(verdicts.received, QList<int>{0});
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
    QTRY_COMPARE(verdicts.received, QList<int>{0});
    QCOMPARE(m_question.m_withdrawn, QStringList{origin});
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), 0);
    // Not remembered: the next request asks again, and a late answer is ignored.
    m_question.answer(origin, true);
    QCOMPARE(verdicts.received, QList<int>{0});
    tested->decide(origin, this, verdicts.collector());
    QCOMPARE(m_question.m_asked, (QStringList{origin, origin}));
}

void TestOriginPolicy::openQuestionsAreBounded()
{
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    for (int i = 0; i < OriginPolicy::kMaxOpenQuestions; ++i)
        tested->decide(QStringLiteral("https://o%1.example").arg(i), this, verdicts.collector());
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), OriginPolicy::kMaxOpenQuestions);
    QVERIFY(verdicts.received.isEmpty());
    tested->decide(QStringLiteral("https://one-more.example"), this, verdicts.collector());
    QCOMPARE(verdicts.received, QList<int>{0});
    // A further request of an origin already being asked about joins its question.
    tested->decide(QStringLiteral("https://o0.example"), this, verdicts.collector());
    QCOMPARE(verdicts.received, QList<int>{0});
    m_question.answer(QStringLiteral("https://o0.example"), true);
    QCOMPARE(verdicts.received, (QList<int>{0, 1, 1}));
    QCOMPARE(OriginPolicyInspector::openQuestions(*tested), OriginPolicy::kMaxOpenQuestions - 1);
}

void TestOriginPolicy::goneRequestGetsNoVerdict()
{
    auto tested = policy(OriginPolicy::Mode::Ask);
    Verdicts verdicts;
    auto request = std::make_unique<QObject>();
    tested->decide(QStringLiteral("https://new.example"), request.get(), verdicts.collector());
    tested->decide(QStringLiteral("https://new.example"), this, verdicts.collector());
    request.reset();
    m_question.answer(QStringLiteral("https://new.example"), true);
    QCOMPARE(verdicts.received, QList<int>{1});
}

QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
