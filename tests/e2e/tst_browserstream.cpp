#include "BrowserFixture.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 60000;
constexpr int kReplyMs = 20000;
constexpr int kStreamMs = 20000;
constexpr int kPollMs = 100;

// A stream of one solid colour, the page's own colour and the plug-in's background: each tells the
// others apart on the screen.
const char* const kStreamPattern = "red";
const QColor kStreamColor(0xFF, 0x00, 0x00);
const QColor kPluginColor(0xC0, 0x00, 0xC0);
const QColor kPageColor(0x00, 0xA0, 0x00);
// 16:9 like the stream, so that the picture fills the cell.
const QRect kPageRect(60, 40, 384, 216);

// Share of sample points inside the area (inset by the cell border) near the colour. Decoded video is
// a little off its source colour, so the tolerance is wider than for painted colours.
double share(const QImage& image, const QRect& area, const QColor& color)
{
    constexpr int kTolerance = 48;
    const QRect inner = area.adjusted(8, 8, -8, -8).intersected(image.rect());
    int total = 0;
    int hits = 0;
    for (int y = inner.top(); y <= inner.bottom(); y += 7) {
        for (int x = inner.left(); x <= inner.right(); x += 7) {
            const QRgb pixel = image.pixel(x, y);
            ++total;
            hits += qAbs(qRed(pixel) - color.red()) <= kTolerance &&
                            qAbs(qGreen(pixel) - color.green()) <= kTolerance &&
                            qAbs(qBlue(pixel) - color.blue()) <= kTolerance
                        ? 1
                        : 0;
        }
    }
    return total ? double(hits) / total : 0.0;
}

} // namespace

// A page in a real Chromium on Xvfb under openbox plays a stream from the test RTSP server with the
// service's default library, and the stream's picture shows inside its plug-in window.
class TestBrowserStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pagePlaysAStreamInItsPluginWindow();

private:
    bool startStreamServer();
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name);

    BrowserFixture m_fixture{{QStringLiteral(E2E_PAGE_PATH), QStringLiteral(E2E_ARTIFACT_DIR),
                              QStringLiteral("stream-"), kBrowserStartMs, kReplyMs}};
    std::unique_ptr<GroupProcess> m_streams;
    QString m_streamUrl;
};

void TestBrowserStream::initTestCase()
{
    if (!BrowserFixture::toolsInstalled())
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    QVERIFY2(m_fixture.startDisplay(), qPrintable(m_fixture.errorString()));
    QVERIFY2(startStreamServer(), "the test stream server did not start");
    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    // The product's own library, as a user runs it.
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
    QVERIFY2(m_fixture.startService(1, environment), qPrintable(m_fixture.errorString()));
}

void TestBrowserStream::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "logs and screenshots of this run:" << m_fixture.artifacts();
    m_fixture.endAll();
    if (m_streams)
        m_streams->endGroup();
}

bool TestBrowserStream::startStreamServer()
{
    m_streams = std::make_unique<GroupProcess>();
    m_streams->setStandardErrorFile(m_fixture.artifacts() + QStringLiteral("/rtsp_test_server.log"));
    m_streams->start(QStringLiteral(RTSP_TEST_SERVER),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pattern"),
                      QLatin1String(kStreamPattern)});
    QDeadlineTimer deadline(kReplyMs);
    while (!deadline.hasExpired() && !m_streams->canReadLine() && m_streams->state() != QProcess::NotRunning)
        m_streams->waitForReadyRead(kPollMs);
    m_streamUrl = QString::fromUtf8(m_streams->readLine()).trimmed();
    return m_streamUrl.startsWith(QLatin1String("rtsp://127.0.0.1:"));
}

bool TestBrowserStream::waitForScreen(const std::function<bool(const QImage&)>& condition,
                                      const QString& name)
{
    return m_fixture.waitForScreen(condition, name, kStreamMs);
}

void TestBrowserStream::pagePlaysAStreamInItsPluginWindow()
{
    QVERIFY2(m_fixture.startBrowser(), qPrintable(m_fixture.errorString()));
    // The service places the plug-in window by the browser window's title: wait until it carries the
    // page's uuid, or the window may be made before the browser window can be found.
    QVERIFY2(m_fixture.findBrowserWindow(), qPrintable(m_fixture.errorString()));
    QJsonObject reply = m_fixture.createWindow(kPageRect);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const unsigned long plugin = m_fixture.x().findByTitle(QStringLiteral("WindowControl"));
    QVERIFY(plugin);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.x().geometry(plugin).width() >= kPageRect.width() - 2, kReplyMs);
    const QRect onScreen = m_fixture.x().geometry(plugin);
    // Nothing plays yet: the window shows its own background, not the stream.
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, onScreen, kPluginColor) > 0.8; }, "before"));

    reply = m_fixture.send("video.startPlay", {{"url", m_streamUrl}, {"wndIndex", 0}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const QJsonObject firstFrame = m_fixture.waitForMessage(
        [](const QJsonObject& r) {
            const QJsonObject data = r.value("data").toObject();
            return data.value("cmd").toString() == "window.onPluginEventHandler" &&
                   QJsonDocument(data).toJson().contains("firstFrame");
        },
        kStreamMs);
    QVERIFY2(!firstFrame.isEmpty(), "the page got no first-frame event");
    // The picture stays inside the plug-in window: the page beside it keeps its colour.
    const QRect beside(onScreen.right() + 20, onScreen.top(), 100, onScreen.height());
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, onScreen, kStreamColor) > 0.8 && share(s, beside, kPageColor) > 0.9;
        },
        "playing"));
}

QTEST_MAIN(TestBrowserStream)
#include "tst_browserstream.moc"
