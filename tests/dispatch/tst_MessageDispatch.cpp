/*
 * Tests how MessageDispatch routes JSON text to its messageResponse signal, whose arguments are
 * the target uuid, the reply text and a MessageKind. initTestCase points the script and config
 * environment variables into a temporary directory, then builds the window manager over a
 * SimulatedDesktop and the dispatcher over that manager. Each test watches messageResponse with a
 * QSignalSpy and checks the reply text or the number of replies. QtTest runs slots in declaration
 * order, so usbCommandWithoutDocument runs while no script file exists and usbCommandWithDocument
 * creates it afterwards.
 */
#include "LocalServiceVersion.h"
#include "dispatch/MessageDispatch.h"
#include "native/SimulatedDesktop.h"
#include "windows/WindowControlManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Text that fails to parse or is not an object yields an empty object, so a malformed reply fails
// the comparison instead of throwing.
QJsonObject objectOf(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Compact output puts no whitespace between members, like a request a page would send.
QString json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestMessageDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectReplies();
    void routing_data();
    void routing();
    void windowReplyEchoesMembersAsStrings();
    void eventsAreRelayedUnderTheirUuid();
    void closeSessionSendsNoReply();
    void usbCommandWithoutDocument_data();
    void usbCommandWithoutDocument();
    void usbCommandWithDocument_data();
    void usbCommandWithDocument();

private:
    // Holds script.json and config.json, and is removed together with the test object.
    QTemporaryDir m_dir;
    QString m_scriptPath;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void TestMessageDispatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_scriptPath = m_dir.filePath("script.json");
    // Set before the manager and dispatcher exist, so either one reads the temporary paths
    // whenever it looks them up.
    qputenv("VIDEO_CONTROL_SCRIPT", m_scriptPath.toUtf8());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath("config.json").toUtf8());
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
}

void TestMessageDispatch::cleanupTestCase()
{
    // The dispatcher was built over *m_windows, so it is destroyed first and never outlives the
    // manager.
    m_dispatch.reset();
    m_windows.reset();
}

void TestMessageDispatch::connectReplies()
{
    // QJsonObject sorts its keys, which is why the expected text lists errorCode, errorModule,
    // uuid, version; only errorCode differs, 0 against -1.
    QCOMPARE(m_dispatch->connectReply("abc"),
             QString("{\"errorCode\":0,\"errorModule\":0,\"uuid\":\"abc\",\"version\":\"1.0\"}"));
    QCOMPARE(m_dispatch->connectFailReply("abc"),
             QString("{\"errorCode\":-1,\"errorModule\":0,\"uuid\":\"abc\",\"version\":\"1.0\"}"));
}

void TestMessageDispatch::routing_data()
{
    // A reply needs the exact lowercase module "window" or "other" and an exact-case known method.
    // A further dotted part after the method is ignored, but a longer method name such as
    // getUSBCardSerialX is not. The system module, a non-string cmd, non-object JSON and malformed
    // text all go unanswered.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("answered");

    QTest::newRow("window command") << "{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"u\"}" << true;
    QTest::newRow("trailing part ignored")
        << "{\"cmd\":\"window.getLocalServiceVersion.more\",\"uuid\":\"u\"}" << true;
    QTest::newRow("module only") << "{\"cmd\":\"window\",\"uuid\":\"u\"}" << false;
    QTest::newRow("module and full stop") << "{\"cmd\":\"video.\",\"uuid\":\"u\"}" << false;
    QTest::newRow("module in capitals")
        << "{\"cmd\":\"Window.getLocalServiceVersion\",\"uuid\":\"u\"}" << false;
    QTest::newRow("method in other case")
        << "{\"cmd\":\"window.getlocalserviceversion\",\"uuid\":\"u\"}" << false;
    QTest::newRow("system module") << "{\"cmd\":\"system.webconnect\",\"uuid\":\"u\"}" << false;
    QTest::newRow("cmd not a string") << "{\"cmd\":5,\"uuid\":\"u\"}" << false;
    QTest::newRow("array") << "[\"window.getLocalServiceVersion\"]" << false;
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("truncated object") << "{\"cmd\":\"window.getLocalServiceVersion\"" << false;
    QTest::newRow("usb prefix only") << "{\"cmd\":\"other.getUSBCardSerialX\",\"uuid\":\"u\"}" << false;
    QTest::newRow("usb module in capitals") << "{\"cmd\":\"Other.getUSBCardSerial\",\"uuid\":\"u\"}" << false;
}

void TestMessageDispatch::routing()
{
    QFETCH(QString, text);
    QFETCH(bool, answered);
    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(text);
    // An answered row yields exactly one reply, addressed to the request's uuid "u".
    QCOMPARE(spy.size(), answered ? 1 : 0);
    if (answered)
        QCOMPARE(spy.at(0).at(0).toString(), QString("u"));
}

void TestMessageDispatch::windowReplyEchoesMembersAsStrings()
{
    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    // sequence is sent as the number 7.
    m_dispatch->dispatchMessage("{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"w\",\"sequence\":7}");
    QCOMPARE(spy.size(), 1);
    const QJsonObject reply = objectOf(spy.at(0).at(1).toString());
    // The numeric 7 comes back as "", because this reply copies members only as strings.
    QCOMPARE(reply.value("sequence"), QJsonValue(""));
    QCOMPARE(reply.value("uuid"), QJsonValue("w"));
    QCOMPARE(reply.value("localServiceVersion"), QJsonValue(LOCALSERVICE_VERSION));
    QVERIFY(!reply.contains("cmd"));
}

// The registry names the page; the text goes on unread and unchanged.
void TestMessageDispatch::eventsAreRelayedUnderTheirUuid()
{
    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    const QString event = json({{"cmd", "anEvent"}, {"uuid", "ev"}});
    // The manager's signal is emitted by hand; the dispatcher relays it without any request.
    emit m_windows->eventMessage("ev", event);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("ev"));
    QCOMPARE(spy.at(0).at(1).toString(), event);
    // The Event kind separates relayed events from replies to requests.
    QCOMPARE(spy.at(0).at(2).value<MessageKind>(), MessageKind::Event);
}

void TestMessageDispatch::closeSessionSendsNoReply()
{
    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    // An unknown uuid makes closeSession emit nothing rather than an error reply.
    m_dispatch->closeSession("no-such-window");
    QCOMPARE(spy.size(), 0);
}

void TestMessageDispatch::usbCommandWithoutDocument_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("expected");

    // Each failed USB reply shares errorCode -1, an empty sequence (3 was sent) and the uuid. It
    // adds an errorModule naming its library function and, for login and serial, a default userID
    // of -1 or an empty cardSer.
    const QJsonObject common{{"errorCode", -1}, {"sequence", ""}, {"uuid", "usb"}};
    QJsonObject login = common;
    login.insert("errorModule", "VC_LoginUSBDefaultDevice error!");
    login.insert("userID", -1);
    QJsonObject logout = common;
    logout.insert("errorModule", "VC_LogoutUSBDevice error!");
    QJsonObject serial = common;
    serial.insert("errorModule", "VC_GetUSBCardSerial error!");
    serial.insert("cardSer", "");
    QTest::newRow("login") << "loginUSBDefaultDevice" << login;
    QTest::newRow("logout") << "logoutUSBDevice" << logout;
    QTest::newRow("serial") << "getUSBCardSerial" << serial;
}

void TestMessageDispatch::usbCommandWithoutDocument()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, expected);
    // Only holds while this slot runs before usbCommandWithDocument, which writes the script.
    QVERIFY(!QFile::exists(m_scriptPath));
    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    // A numeric sequence comes back as the empty string.
    m_dispatch->dispatchMessage(json({{"cmd", "other." + method}, {"uuid", "usb"}, {"sequence", 3}}));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("usb"));
    const QString reply = spy.at(0).at(1).toString();
    QCOMPARE(objectOf(reply), expected);
    // Checks that the reply is indented, with a newline and four spaces before a key; the compact
    // form lacks that text.
    QVERIFY(reply.contains("\n    \""));
}

void TestMessageDispatch::usbCommandWithDocument_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QJsonObject>("result");

    QTest::newRow("login") << "loginUSBDefaultDevice"
                           << "VC_LoginUSBDefaultDevice" << QJsonObject{{"userID", 12}};
    QTest::newRow("logout") << "logoutUSBDevice"
                            << "VC_LogoutUSBDevice"
                            << QJsonObject{{"errorCode", 3}, {"errorModule", "usb busy"}};
    QTest::newRow("serial") << "getUSBCardSerial"
                            << "VC_GetUSBCardSerial" << QJsonObject{{"cardSer", "A-77"}};
}

void TestMessageDispatch::usbCommandWithDocument()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(QJsonObject, result);
    // The script maps a function name to {"result": ...}, and the library answers with that
    // result.
    QFile script(m_scriptPath);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The row name pads the script, so that every row's script differs in size.
    script.write(QJsonDocument(QJsonObject{{function, QJsonObject{{"result", result}}},
                                           {"pad", QString(QTest::currentDataTag())}})
                     .toJson());
    script.close();

    QSignalSpy spy(m_dispatch.get(), &MessageDispatch::messageResponse);
    // A string sequence is sent here, yet the reply still carries none.
    m_dispatch->dispatchMessage(json({{"cmd", "other." + method}, {"uuid", "usb"}, {"sequence", "s"}}));
    QCOMPARE(spy.size(), 1);
    // The library's object unchanged, still sent under the request's uuid.
    QCOMPARE(spy.at(0).at(0).toString(), QString("usb"));
    // Nothing is added to the result; for login the whole reply is {"userID":12}.
    QCOMPARE(objectOf(spy.at(0).at(1).toString()), result);
}

QTEST_MAIN(TestMessageDispatch)
#include "tst_MessageDispatch.moc"
