#include "dispatch/MessageDispatch.h"
#include "dispatch/ServicePorts.h"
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

constexpr quint16 kServicePort = 33686;
const QString kPage = QStringLiteral("{page-a}");

// The service listening on one port, and on the default HTTP port for the case of a default port.
class FixedPorts : public ServicePorts
{
public:
    bool isServicePort(quint16 port) const override { return port == kServicePort || port == m_alsoPort; }
    quint16 m_alsoPort = 0;
};

// Every path is the page's: only the own-port check can refuse here.
class AnyPath : public ValidPathRegistry
{
public:
    void addValidPath(const QString&, const QString&) override {}
    bool isValidPath(const QString&, const QString&) override { return true; }
};

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class tst_VideoOwnPorts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void streamSourceOnTheServicePort_data();
    void streamSourceOnTheServicePort();
    void withoutPortsNothingIsRefused();

private:
    QList<QVariantList> dispatch(const QJsonObject& request);

    VideoControlTrace m_trace;
    FixedPorts m_ports;
    AnyPath m_paths;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void tst_VideoOwnPorts::init()
{
    QVERIFY(m_trace.isValid());
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
    m_dispatch->setPathRegistry(&m_paths);
    m_dispatch->setServicePorts(&m_ports);
    m_ports.m_alsoPort = 0;
    dispatch({{"cmd", "window.createWnd"},
              {"uuid", kPage},
              {"sequence", "1"},
              {"rect", QJsonObject{{"left", 0}, {"top", 0}, {"width", 320}, {"height", 240}}}});
    QVERIFY(m_windows->window(kPage));
    m_trace.clear();
}

void tst_VideoOwnPorts::cleanup()
{
    m_dispatch.reset();
    m_windows.reset();
}

QList<QVariantList> tst_VideoOwnPorts::dispatch(const QJsonObject& request)
{
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(request));
    return replies;
}

void tst_VideoOwnPorts::streamSourceOnTheServicePort_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<quint16>("alsoPort");
    QTest::addColumn<bool>("refused");

    const QString port = QString::number(kServicePort);
    for (const char* method : {"startPlay", "startPlayV2"}) {
        const auto row = [method](const char* name) -> QTestData& {
            return QTest::addRow("%s %s", method, name);
        };
        row("127.0.0.1") << method << "rtsp://127.0.0.1:" + port + "/live" << quint16(0) << true;
        row("elsewhere in 127/8") << method << "rtsp://127.8.9.10:" + port << quint16(0) << true;
        row("localhost") << method << "http://LocalHost:" + port + "/access" << quint16(0) << true;
        row("::1") << method << "rtsp://[::1]:" + port + "/x" << quint16(0) << true;
        row("0.0.0.0") << method << "rtsp://0.0.0.0:" + port << quint16(0) << true;
        row("IPv4 in IPv6") << method << "http://[::ffff:127.0.0.1]:" + port << quint16(0) << true;
        row("credentials") << method << "rtsp://u:p@127.0.0.1:" + port + "/x" << quint16(0) << true;
        row("default port") << method << QStringLiteral("http://127.0.0.1/") << quint16(80) << true;
        row("another local port") << method << QStringLiteral("rtsp://127.0.0.1:8554/live") << quint16(0)
                                  << false;
        row("a camera on that port") << method << "rtsp://192.168.1.20:" + port + "/live" << quint16(0)
                                     << false;
        row("local file") << method << QStringLiteral("/data/video/a.mp4") << quint16(0) << false;
    }
}

// Refused with a reply before the library sees it; every other source reaches the library.
void tst_VideoOwnPorts::streamSourceOnTheServicePort()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(quint16, alsoPort);
    QFETCH(bool, refused);
    m_ports.m_alsoPort = alsoPort;

    const QList<QVariantList> replies =
        dispatch({{"cmd", "video." + method}, {"uuid", kPage}, {"sequence", "7"}, {"url", url}});
    QCOMPARE(replies.size(), 1);
    const QJsonObject reply = QJsonDocument::fromJson(replies.first().at(1).toString().toUtf8()).object();
    QCOMPARE(reply.value("sequence").toString(), QStringLiteral("7"));
    QCOMPARE(reply.value("uuid").toString(), kPage);
    const QString function = method == QLatin1String("startPlay") ? "VC_Play" : "VC_Play2";
    QCOMPARE(m_trace.calls(function).size(), refused ? 0 : 1);
    if (refused) {
        QCOMPARE(reply.value("errorCode").toInt(), -1);
        QCOMPARE(reply.value("errorModule").toString(),
                 "video." + method + ": the url names LocalService's own port");
    }
}

void tst_VideoOwnPorts::withoutPortsNothingIsRefused()
{
    m_dispatch->setServicePorts(nullptr);
    const QString url = "rtsp://127.0.0.1:" + QString::number(kServicePort);
    QCOMPARE(dispatch({{"cmd", "video.startPlay"}, {"uuid", kPage}, {"url", url}}).size(), 1);
    QCOMPARE(m_trace.calls("VC_Play").size(), 1);
}

QTEST_MAIN(tst_VideoOwnPorts)
#include "tst_VideoOwnPorts.moc"
