// The cells one site's pages may play at once, over all their windows.
#include "dispatch/Command.h"
#include "dispatch/MessageDispatch.h"
#include "dispatch/ValidPathRegistry.h"
#include "native/SimulatedDesktop.h"
#include "tests/support/VideoControlTrace.h"
#include "windows/WindowControlManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace
{

constexpr int kBound = 2;
const QByteArray kSiteA = "https://a.example";
const QByteArray kSiteB = "https://b.example";

class AnyPath : public ValidPathRegistry
{
public:
    void addValidPath(const QString&, const QString&) override {}
    bool isValidPath(const QString&, const QString&) override { return true; }
};

} // namespace

class tst_VideoOriginQuota : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aSiteStopsAtItsBoundOverAllItsPages_data();
    void aSiteStopsAtItsBoundOverAllItsPages();
    void replacingAPlayingCellIsNotANewStream();
    void stoppedCellsAndClosedWindowsGiveRoom();
    void noBoundWithZero();

private:
    void openWindow(const QString& page, const QByteArray& origin);
    // The reply's errorCode; -2 when nothing was answered.
    int play(const QString& page, const QByteArray& origin, int cell, const QString& method = "startPlay");
    QJsonObject send(const QString& page, const QByteArray& origin, QJsonObject request);

    VideoControlTrace m_trace;
    AnyPath m_paths;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void tst_VideoOriginQuota::init()
{
    QVERIFY(m_trace.isValid());
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
    m_dispatch->setPathRegistry(&m_paths);
    m_dispatch->setMaxCellsPlayingPerOrigin(kBound);
    for (const char* page : {"{a1}", "{a2}", "{a3}"})
        openWindow(page, kSiteA);
    openWindow("{b1}", kSiteB);
}

void tst_VideoOriginQuota::cleanup()
{
    m_dispatch.reset();
    m_windows.reset();
}

QJsonObject tst_VideoOriginQuota::send(const QString& page, const QByteArray& origin, QJsonObject request)
{
    request.insert("uuid", page);
    request.insert("sequence", "9");
    Command command = Command::fromText(QJsonDocument(request).toJson(QJsonDocument::Compact));
    command.setOrigin(origin);
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchCommand(command);
    if (replies.isEmpty())
        return {};
    return QJsonDocument::fromJson(replies.first().at(1).toString().toUtf8()).object();
}

void tst_VideoOriginQuota::openWindow(const QString& page, const QByteArray& origin)
{
    send(page, origin,
         {{"cmd", "window.createWnd"},
          {"rect", QJsonObject{{"left", 0}, {"top", 0}, {"width", 320}, {"height", 240}}}});
    QVERIFY(m_windows->window(page));
}

int tst_VideoOriginQuota::play(const QString& page, const QByteArray& origin, int cell, const QString& method)
{
    const QJsonObject reply =
        send(page, origin,
             {{"cmd", "video." + method}, {"wndIndex", cell}, {"url", "rtsp://camera.example/live"}});
    return reply.isEmpty() ? -2 : reply.value("errorCode").toInt(-3);
}

void tst_VideoOriginQuota::aSiteStopsAtItsBoundOverAllItsPages_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("startPlay") << "startPlay";
    QTest::newRow("startPlayV2") << "startPlayV2";
}

// Two pages of one site play; the third is refused with a reason, while another site still plays.
void tst_VideoOriginQuota::aSiteStopsAtItsBoundOverAllItsPages()
{
    QFETCH(QString, method);
    QCOMPARE(play("{a1}", kSiteA, 0, method), 0);
    QCOMPARE(play("{a2}", kSiteA, 0, method), 0);
    m_trace.clear();
    const QJsonObject refused = send(
        "{a3}", kSiteA, {{"cmd", "video." + method}, {"wndIndex", 0}, {"url", "rtsp://camera.example/2"}});
    QCOMPARE(refused.value("errorCode").toInt(), -1);
    QVERIFY2(refused.value("errorModule").toString().contains("2 cells"),
             qPrintable(refused.value("errorModule").toString()));
    QCOMPARE(refused.value("sequence").toString(), QStringLiteral("9"));
    QVERIFY(m_trace.calls(method == "startPlay" ? "VC_Play" : "VC_Play2").isEmpty());
    QCOMPARE(play("{b1}", kSiteB, 0, method), 0);
}

void tst_VideoOriginQuota::replacingAPlayingCellIsNotANewStream()
{
    QCOMPARE(play("{a1}", kSiteA, 0), 0);
    QCOMPARE(play("{a2}", kSiteA, 0), 0);
    QCOMPARE(play("{a1}", kSiteA, 0), 0);
    QCOMPARE(play("{a3}", kSiteA, 0), -1);
}

void tst_VideoOriginQuota::stoppedCellsAndClosedWindowsGiveRoom()
{
    QCOMPARE(play("{a1}", kSiteA, 0), 0);
    QCOMPARE(play("{a2}", kSiteA, 0), 0);
    QCOMPARE(play("{a3}", kSiteA, 0), -1);
    send("{a1}", kSiteA, {{"cmd", "video.stopAll"}});
    QCOMPARE(play("{a3}", kSiteA, 0), 0);
    QCOMPARE(play("{a1}", kSiteA, 0), -1);
    send("{a2}", kSiteA, {{"cmd", "window.destroyWnd"}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(play("{a1}", kSiteA, 0), 0);
}

void tst_VideoOriginQuota::noBoundWithZero()
{
    m_dispatch->setMaxCellsPlayingPerOrigin(0);
    for (const char* page : {"{a1}", "{a2}", "{a3}"})
        QCOMPARE(play(page, kSiteA, 0), 0);
}

QTEST_MAIN(tst_VideoOriginQuota)
#include "tst_VideoOriginQuota.moc"
