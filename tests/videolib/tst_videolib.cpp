// The open video library driven through its interface, with streams and files made by the tests.
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace
{

constexpr int kEventTimeoutMs = 10000;

QJsonObject callObject(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                       const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

} // namespace

class TestVideoLib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesAddressesItCannotPlay_data();
    void refusesAddressesItCannotPlay();

private:
    QJsonObject play(const QString& url, int cell = 0, const QJsonObject& extra = QJsonObject());

    QTemporaryDir m_dir;
    RtspServerProcess m_server;
    std::unique_ptr<QWidget> m_widget;
};

void TestVideoLib::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    QVERIFY2(m_server.start({QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(m_server.errorString()));
    StreamEvents::instance().install();
}

void TestVideoLib::init()
{
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(QStringLiteral("{videolib-test}"));
    m_widget->resize(320, 240);
    VC_Release(VC_Initialize(m_widget.get()));
}

void TestVideoLib::cleanup()
{
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QJsonObject TestVideoLib::play(const QString& url, int cell, const QJsonObject& extra)
{
    QJsonObject params = extra;
    params.insert(QStringLiteral("url"), url);
    params.insert(QStringLiteral("wndIndex"), cell);
    return callObject(VC_Play, m_widget.get(), params);
}

void TestVideoLib::refusesAddressesItCannotPlay_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/video.mp4");
    QTest::newRow("gstreamer scheme") << QStringLiteral("v4l2:///dev/video0");
    QTest::newRow("udp") << QStringLiteral("udp://127.0.0.1:5000");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative path") << QStringLiteral("videos/clip.mkv");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/clip.mkv");
    QTest::newRow("file url with host") << QStringLiteral("file://otherhost/etc/hostname");
}

void TestVideoLib::refusesAddressesItCannotPlay()
{
    QFETCH(QString, url);
    const QJsonObject reply = play(url);
    QCOMPARE(errorCode(reply), -1);
    QVERIFY(reply.value(QStringLiteral("errorModule")).toString().startsWith(QLatin1String("VC_Play: ")));
    QVERIFY(!VC_IsWindowPlaying(m_widget.get(), 0));
}

QTEST_MAIN(TestVideoLib)
#include "tst_videolib.moc"
