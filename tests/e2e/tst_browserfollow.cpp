#include "BrowserFixture.h"

#include <QDeadlineTimer>
#include <QtTest>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 120000;
constexpr int kReplyMs = 30000;
constexpr int kScreenMs = 15000;
constexpr int kPollMs = 50;

const QColor kPluginColor(0xC0, 0x00, 0xC0);
const QRect kPageRect(60, 40, 320, 200);
// Where the tab's new window opens: apart from the first window's place, so that the screen tells them apart.
const QRect kNewWindow(360, 180, 880, 580);

bool near(QRgb pixel, const QColor& color)
{
    const int tolerance = 12;
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Share of sample points of the area (inset by a few pixels) that show the colour.
double share(const QImage& image, const QRect& area, const QColor& color)
{
    const QRect inner = area.adjusted(6, 6, -6, -6).intersected(image.rect());
    int total = 0;
    int hits = 0;
    for (int y = inner.top(); y <= inner.bottom(); y += 7) {
        for (int x = inner.left(); x <= inner.right(); x += 7) {
            ++total;
            hits += near(image.pixel(x, y), color) ? 1 : 0;
        }
    }
    return total ? double(hits) / total : 0.0;
}

} // namespace

// A real Chromium moves the page's tab to a new window, through its extension API
// (chrome.windows.create with the tab), which is what its "Move tab to new window" does: the page lives
// on in the new window, and its plug-in window must go there by itself. A page that leaves takes every
// X window the service made for it along.
class TestBrowserFollow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void pluginFollowsTabToNewWindow_data();
    void pluginFollowsTabToNewWindow();
    void pageLeavingLeavesNoWindowOfOurs_data();
    void pageLeavingLeavesNoWindowOfOurs();

private:
    bool startBrowser(bool secondTab);
    unsigned long pluginWindow();
    // The browser window other than `except` whose title holds the page's uuid, or 0.
    unsigned long pageWindowOtherThan(unsigned long except);
    QRect pageRectOnScreen(unsigned long browser);

    BrowserFixture m_fixture{{QStringLiteral(E2E_PAGE_PATH), QStringLiteral(E2E_ARTIFACT_DIR),
                              QStringLiteral("follow-"), kBrowserStartMs, kReplyMs}};
};

void TestBrowserFollow::initTestCase()
{
    if (!BrowserFixture::toolsInstalled()) {
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    }
    QVERIFY2(m_fixture.startDisplay(), qPrintable(m_fixture.errorString()));
    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    environment.insert(QStringLiteral("VIDEO_CONTROL_CONFIG"),
                       m_fixture.dir().filePath(QStringLiteral("localconfig.json")));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    QVERIFY2(m_fixture.startService(3, environment), qPrintable(m_fixture.errorString()));
}

void TestBrowserFollow::cleanupTestCase()
{
    m_fixture.endAll();
}

void TestBrowserFollow::cleanup()
{
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "logs and screenshots of this run:" << m_fixture.artifacts();
    }
    m_fixture.endBrowser();
}

bool TestBrowserFollow::startBrowser(bool secondTab)
{
    QStringList arguments{QStringLiteral("--load-extension=") + QStringLiteral(E2E_MOVE_TAB_EXTENSION)};
    if (secondTab) {
        arguments << QStringLiteral("http://127.0.0.1:%1/other").arg(m_fixture.pages().port());
    }
    if (!m_fixture.startBrowser(arguments) || !m_fixture.findBrowserWindow()) {
        qWarning().noquote() << m_fixture.errorString();
        return false;
    }
    return true;
}

unsigned long TestBrowserFollow::pluginWindow()
{
    return m_fixture.x().findByTitle(QStringLiteral("WindowControl"));
}

unsigned long TestBrowserFollow::pageWindowOtherThan(unsigned long except)
{
    const QString uuid = m_fixture.connected().value("uuid").toString();
    for (unsigned long client : m_fixture.x().windowListProperty(m_fixture.x().root(), "_NET_CLIENT_LIST")) {
        if (client != except && m_fixture.x().title(client).contains(uuid))
            return client;
    }
    return 0;
}

// The page's rectangle on the screen: the browser window's origin plus its toolbar, as the page measured it.
QRect TestBrowserFollow::pageRectOnScreen(unsigned long browser)
{
    const QJsonObject geometry = m_fixture.connected().value("geometry").toObject();
    const int toolbar = geometry.value("outerHeight").toInt() - geometry.value("innerHeight").toInt();
    return kPageRect.translated(m_fixture.x().geometry(browser).topLeft() + QPoint(0, toolbar));
}

void TestBrowserFollow::pluginFollowsTabToNewWindow_data()
{
    QTest::addColumn<bool>("secondTab");
    QTest::newRow("another tab stays in the first window") << true;
    QTest::newRow("the page's tab was the only one: the first window closes") << false;
}

void TestBrowserFollow::pluginFollowsTabToNewWindow()
{
    QFETCH(bool, secondTab);
    QVERIFY2(startBrowser(secondTab), "the page did not connect");
    const unsigned long first = m_fixture.browserWindow();
    const QJsonObject reply = m_fixture.createWindow(kPageRect);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const unsigned long plugin = pluginWindow();
    QVERIFY(plugin);
    QCOMPARE(m_fixture.x().parentOf(plugin), first);
    const QRect before = pageRectOnScreen(first);
    QVERIFY(m_fixture.waitForScreen([&](const QImage& s) { return share(s, before, kPluginColor) > 0.9; },
                                    QStringLiteral("follow-created"), kScreenMs));

    m_fixture.pages().enqueue(QJsonObject{{"op", "moveTab"},
                                          {"bounds", QJsonObject{{"left", kNewWindow.x()},
                                                                 {"top", kNewWindow.y()},
                                                                 {"width", kNewWindow.width()},
                                                                 {"height", kNewWindow.height()}}}});

    // Until the plug-in is in the new window, it is never on the desktop by itself.
    unsigned long second = 0;
    QDeadlineTimer deadline(kScreenMs);
    for (;;) {
        const unsigned long now = pluginWindow();
        const unsigned long parent = now ? m_fixture.x().parentOf(now) : 0;
        const bool shown = now && m_fixture.x().isViewable(now);
        if (!second)
            second = pageWindowOtherThan(first);
        QVERIFY2(!shown || parent == first || (second && parent == second),
                 qPrintable(
                     QStringLiteral("the plug-in window showed in %1, outside the browser windows %2 and %3")
                         .arg(parent)
                         .arg(first)
                         .arg(second)));
        if (second && shown && parent == second)
            break;
        QVERIFY2(!deadline.hasExpired(),
                 second ? "the plug-in did not follow the page's tab"
                        : "the tab did not move to a new window (did Chromium load the test extension?)");
        QTest::qWait(kPollMs);
    }
    if (secondTab) {
        QVERIFY(m_fixture.x().exists(first));
        QVERIFY(!m_fixture.x().title(first).contains(m_fixture.connected().value("uuid").toString()));
        QVERIFY(!m_fixture.x().children(first).contains(pluginWindow()));
    }
    // The new window may still be on its way to its place; the plug-in goes with it.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.x().geometry(second).topLeft(), kNewWindow.topLeft(), kScreenMs);
    const QRect after = pageRectOnScreen(second);
    QVERIFY(m_fixture.waitForScreen([&](const QImage& s) { return share(s, after, kPluginColor) > 0.9; },
                                    QStringLiteral("follow-moved"), kScreenMs));

    // The page goes on talking to its plug-in in the new window.
    QCOMPARE(m_fixture.send(QStringLiteral("window.hideWnd"), {}).value("errorCode").toInt(-1), 0);
    QVERIFY(m_fixture.waitForScreen([&](const QImage& s) { return share(s, after, kPluginColor) < 0.1; },
                                    QStringLiteral("follow-hidden"), kScreenMs));
}

void TestBrowserFollow::pageLeavingLeavesNoWindowOfOurs_data()
{
    QTest::addColumn<bool>("hiddenFirst");
    QTest::newRow("shown") << false;
    QTest::newRow("hidden by the page") << true;
}

// The page navigates away: its session ends, and the browser window keeps none of our X windows, shown
// or hidden.
void TestBrowserFollow::pageLeavingLeavesNoWindowOfOurs()
{
    QFETCH(bool, hiddenFirst);
    QVERIFY2(startBrowser(false), "the page did not connect");
    const unsigned long browser = m_fixture.browserWindow();
    const QVector<unsigned long> browsersOwn = m_fixture.x().children(browser);
    QCOMPARE(m_fixture.createWindow(kPageRect).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.x().children(browser).size() > browsersOwn.size(), kScreenMs);
    if (hiddenFirst) {
        QCOMPARE(m_fixture.send(QStringLiteral("window.hideWnd"), {}).value("errorCode").toInt(-1), 0);
    }

    m_fixture.pages().enqueue(QJsonObject{{"op", "leave"}});

    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.x().children(browser), browsersOwn, kScreenMs);
    QCOMPARE(pluginWindow(), 0UL);
    QCOMPARE(m_fixture.service().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestBrowserFollow)
#include "tst_browserfollow.moc"
