/*
 * Checks the window that lists the sites whose origin has asked for access, and shows each one as
 * allowed, denied or asking. Every test starts from a fresh origins.json in a temporary folder
 * holding one allowed and one denied origin. It also starts from an OriginPolicy with a recording
 * OriginQuestion and one request from a third origin that is still waiting for an answer.
 * SitesWindow is built over that policy and those decisions, and the inspectors reach its private
 * list and buttons. The tests click the buttons and check the effect in four places: the policy,
 * the stored file, the waiting request's callback and a fresh reread of the file. They also check
 * that hand edits of the file reach the list and that the tray menu's entry opens the window.
 */
#include "app/ServiceTray.h"
#include "app/SitesWindow.h"
#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuestion.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <optional>

// Needed so that OriginPolicy::Access can be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(OriginPolicy::Access)

namespace
{

const QString kAllowed = QStringLiteral("https://allowed.example");
const QString kDenied = QStringLiteral("https://denied.example");
const QString kAsking = QStringLiteral("https://asking.example");

// Stands in for the user's dialog: records the questions open now.
class OpenQuestions : public OriginQuestion
{
public:
    // Always reports that asking is possible, so a request with no stored verdict leads to a
    // question.
    bool canAsk() const override { return true; }
    void ask(const QString& origin) override { m_open << origin; }
    // Removes every copy of the origin, so a question withdrawn after being asked twice leaves no
    // trace.
    void withdraw(const QString& origin) override { m_open.removeAll(origin); }

    // Public so the tests can check which questions are still open.
    QStringList m_open;
};

} // namespace

// Reaches the tray's menu.
class ServiceTrayInspector
{
public:
    static QMenu* menu(const ServiceTray& tray) { return tray.m_menu.get(); }
};

// Reaches the list and the buttons of the window.
class SitesWindowInspector
{
public:
    static QTreeWidget* list(SitesWindow& window) { return window.m_list; }
    static QPushButton* button(SitesWindow& window, const QString& text)
    {
        // Only the Allow, Deny and Forget buttons are searched; any other text yields null.
        for (QPushButton* button : {window.m_allow, window.m_deny, window.m_forget}) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
    // The rows as shown: "origin state".
    static QStringList rows(SitesWindow& window)
    {
        QStringList rows;
        for (int i = 0; i < window.m_list->topLevelItemCount(); ++i)
            rows << window.m_list->topLevelItem(i)->text(0) + ' ' + window.m_list->topLevelItem(i)->text(1);
        return rows;
    }
    // Makes the origin's row current and reports whether the row ended up selected; an origin not
    // in the list gives false.
    static bool select(SitesWindow& window, const QString& origin)
    {
        for (int i = 0; i < window.m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = window.m_list->topLevelItem(i);
            if (item->text(0) == origin) {
                window.m_list->setCurrentItem(item);
                return item->isSelected();
            }
        }
        return false;
    }
};

class TestSitesWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsEverySiteThatAsked();
    void buttonsFitTheSelectedSite_data();
    void buttonsFitTheSelectedSite();
    void actionsTakeEffectAtOnceAndAreStored_data();
    void actionsTakeEffectAtOnceAndAreStored();
    void fileEditsShowInTheList();
    void trayMenuNamesTheWindow();

private:
    // The lists of origins.json as stored now.
    QStringList storedList(const QString& name) const;

    // One folder serves every test of the run; init removes the file so that no test inherits the
    // previous test's decisions.
    QTemporaryDir m_dir;
    OpenQuestions m_question;
    // The window holds references to the policy and the decisions, and the policy holds a pointer
    // to the decisions, so cleanup destroys them in reverse order of creation.
    std::unique_ptr<OriginDecisions> m_decisions;
    std::unique_ptr<OriginPolicy> m_policy;
    std::unique_ptr<SitesWindow> m_window;
    // The verdict the request of the asking origin got; none while it waits.
    std::optional<OriginPolicy::Access> m_waiterVerdict;
    // The object passed to decide together with the waiting request's callback.
    QObject m_waiter;
};

// One allowed origin, one denied, and one whose request waits while the user is asked.
void TestSitesWindow::init()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("origins.json"));
    // With the old file gone, the decisions start from only the two verdicts remembered below.
    QFile::remove(path);
    m_question.m_open.clear();
    m_decisions = std::make_unique<OriginDecisions>(path, 10);
    m_decisions->remember(kAllowed, true);
    m_decisions->remember(kDenied, false);
    m_policy = std::make_unique<OriginPolicy>(OriginPolicy::Settings(), &m_question, m_decisions.get());
    // Cleared before decide, so a value seen later can only come from this test's actions.
    m_waiterVerdict.reset();
    // No verdict is stored for this origin, so the callback is held back and m_question records
    // the origin instead.
    m_policy->decide(kAsking, &m_waiter, [this](OriginPolicy::Access access) { m_waiterVerdict = access; });
    m_window = std::make_unique<SitesWindow>(*m_policy, *m_decisions);
    // Shown so that row selection and button states behave as they do for a user.
    m_window->showAndRaise();
}

void TestSitesWindow::cleanup()
{
    // The window goes first, while the policy and decisions it refers to still exist.
    m_window.reset();
    m_policy.reset();
    m_decisions.reset();
}

QStringList TestSitesWindow::storedList(const QString& name) const
{
    QFile file(m_dir.filePath(QStringLiteral("origins.json")));
    // A missing or unreadable file counts as empty lists.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList origins;
    for (const QJsonValue origin : QJsonDocument::fromJson(file.readAll()).object().value(name).toArray())
        origins << origin.toString();
    // Sorted so the comparison does not depend on the order in the file; the expected lists are
    // written in alphabetical order too.
    origins.sort();
    return origins;
}

void TestSitesWindow::listsEverySiteThatAsked()
{
    // The expected rows are in alphabetical order of origin: allowed, asking, denied.
    const QList<SitesWindow::Site> expected{
        {kAllowed, SitesWindow::State::Allowed},
        {kAsking, SitesWindow::State::Asking},
        {kDenied, SitesWindow::State::Denied},
    };
    QCOMPARE(m_window->sites(), expected);
    QCOMPARE(SitesWindowInspector::rows(*m_window),
             (QStringList{kAllowed + " allowed", kAsking + " asking", kDenied + " denied"}));
}

void TestSitesWindow::buttonsFitTheSelectedSite_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("deny");
    QTest::addColumn<bool>("forget");
    // With no row selected, all three buttons are disabled.
    QTest::newRow("nothing selected") << QString() << false << false << false;
    QTest::newRow("allowed") << kAllowed << false << true << true;
    QTest::newRow("denied") << kDenied << true << false << true;
    // Nothing is stored for a site being asked; it is answered, not forgotten.
    QTest::newRow("asking") << kAsking << true << true << false;
}

void TestSitesWindow::buttonsFitTheSelectedSite()
{
    QFETCH(QString, origin);
    QFETCH(bool, allow);
    QFETCH(bool, deny);
    QFETCH(bool, forget);
    // An empty origin leaves the selection as init left it, which is none.
    if (!origin.isEmpty())
        QVERIFY(SitesWindowInspector::select(*m_window, origin));
    QCOMPARE(SitesWindowInspector::button(*m_window, QStringLiteral("Allow"))->isEnabled(), allow);
    QCOMPARE(SitesWindowInspector::button(*m_window, QStringLiteral("Deny"))->isEnabled(), deny);
    QCOMPARE(SitesWindowInspector::button(*m_window, QStringLiteral("Forget"))->isEnabled(), forget);
}

void TestSitesWindow::actionsTakeEffectAtOnceAndAreStored_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("button");
    QTest::addColumn<OriginPolicy::Access>("access");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("denied");

    // The clicked site moves from one stored list to the other; e.g. allowing kDenied leaves
    // allowed {kAllowed, kDenied} and denied empty.
    QTest::newRow("allow a denied site") << kDenied << "Allow" << OriginPolicy::Access::Allowed
                                         << QStringList{kAllowed, kDenied} << QStringList();
    QTest::newRow("deny an allowed site") << kAllowed << "Deny" << OriginPolicy::Access::Denied
                                          << QStringList() << QStringList{kAllowed, kDenied};
    // Forgetting removes the origin from both stored lists, and the policy reports it as
    // Undecided.
    QTest::newRow("forget an allowed site")
        << kAllowed << "Forget" << OriginPolicy::Access::Undecided << QStringList() << QStringList{kDenied};
    QTest::newRow("forget a denied site")
        << kDenied << "Forget" << OriginPolicy::Access::Undecided << QStringList{kAllowed} << QStringList();
    // Answering the origin that is being asked stores it like any other verdict and also releases
    // its waiting request.
    QTest::newRow("allow the site being asked") << kAsking << "Allow" << OriginPolicy::Access::Allowed
                                                << QStringList{kAllowed, kAsking} << QStringList{kDenied};
    QTest::newRow("deny the site being asked") << kAsking << "Deny" << OriginPolicy::Access::Denied
                                               << QStringList{kAllowed} << QStringList{kAsking, kDenied};
}

void TestSitesWindow::actionsTakeEffectAtOnceAndAreStored()
{
    QFETCH(QString, origin);
    QFETCH(QString, button);
    QFETCH(OriginPolicy::Access, access);
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, denied);

    // The selection must succeed, or the button lookup would act on the wrong row.
    QVERIFY(SitesWindowInspector::select(*m_window, origin));
    SitesWindowInspector::button(*m_window, button)->click();

    // Checked straight after the click, with no event loop turned, so the policy must change
    // synchronously.
    QCOMPARE(m_policy->accessOf(origin), access);
    QCOMPARE(storedList(QStringLiteral("allowed")), allowed);
    QCOMPARE(storedList(QStringLiteral("denied")), denied);
    // A request that waited for the site's question has its answer, and the question is gone.
    if (origin == kAsking) {
        // The held callback got the same access the button gave.
        QCOMPARE(m_waiterVerdict, std::optional<OriginPolicy::Access>(access));
        QVERIFY(m_question.m_open.isEmpty());
    } else {
        // Acting on another origin must leave the waiting request unanswered.
        QVERIFY(!m_waiterVerdict.has_value());
    }
    // The list shows the new state at once; a forgotten site leaves it.
    const QStringList rows = SitesWindowInspector::rows(*m_window);
    if (access == OriginPolicy::Access::Undecided)
        QVERIFY(!rows.join('\n').contains(origin));
    else
        QVERIFY(
            rows.contains(origin + ' ' + (access == OriginPolicy::Access::Allowed ? "allowed" : "denied")));
    // The decision survives a restart of the service.
    OriginDecisions reread(m_dir.filePath(QStringLiteral("origins.json")));
    // Maps the policy's access to the stored verdict: Allowed and Denied carry over, and Undecided
    // is expected as Unknown.
    const OriginDecisions::Verdict verdict =
        access == OriginPolicy::Access::Allowed  ? OriginDecisions::Verdict::Allowed
        : access == OriginPolicy::Access::Denied ? OriginDecisions::Verdict::Denied
                                                 : OriginDecisions::Verdict::Unknown;
    QCOMPARE(reread.verdictOf(origin), verdict);
}

// origins.json edited by hand while the window is open: the list follows it.
void TestSitesWindow::fileEditsShowInTheList()
{
    QFile file(m_dir.filePath(QStringLiteral("origins.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Both original origins vanish and one new allowed origin appears; the asking origin keeps its
    // row because its request is still waiting.
    file.write(R"({"allowed":["https://edited.example"],"denied":[]})");
    file.close();
    // QTRY because the window picks up the change only while the event loop runs.
    QTRY_COMPARE(SitesWindowInspector::rows(*m_window),
                 (QStringList{kAsking + " asking", QStringLiteral("https://edited.example allowed")}));
}

// The tray menu's entry, as pages quote it, opens the window.
void TestSitesWindow::trayMenuNamesTheWindow()
{
    // The entry's text ends with a single ellipsis character, not three dots.
    QCOMPARE(ServiceTray::sitesEntryText(), QStringLiteral("Sites\u2026"));
    ServiceTray tray(46012, QString());
    connect(&tray, &ServiceTray::sitesRequested, m_window.get(), &SitesWindow::showAndRaise);
    // Hidden first, so that visibility afterwards proves the entry showed the window.
    m_window->hide();
    QAction* entry = nullptr;
    for (QAction* action : ServiceTrayInspector::menu(tray)->actions()) {
        if (action->text() == QStringLiteral("Sites\u2026"))
            entry = action;
    }
    QVERIFY(entry);
    // Tray and window live on the same thread, so the connected slot runs during trigger and no
    // waiting is needed.
    entry->trigger();
    QVERIFY(m_window->isVisible());
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestSitesWindow)
#include "tst_siteswindow.moc"
