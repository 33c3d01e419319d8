/*
 * Checks that events raised by the video library for a desktop window pass through
 * WindowControlManager::eventMessage and come out of MessageDispatch::messageResponse as indented
 * JSON addressed to the window's uuid. The data-driven case writes a VideoControlTrace script that
 * lists one event under VC_SelectPlayWindow, dispatches a command and watches both signals with
 * spies. The other cases call VideoEventHandlers directly to see how the handlers treat a
 * mismatched kind, a foreign or null widget, and a null document. events() reduces a spy's
 * recordings to event messages, so plain command replies never count.
 */
#include "dispatch/MessageDispatch.h"
#include "tests/support/VideoControlTrace.h"
#include "tests/windows/DesktopFixture.h"
#include "video/VideoEventHandlers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Library events of every kind climbing from the video widget to the dispatchers' messageResponse.
class tst_VideoEvents : public QObject
{
    Q_OBJECT

private slots:
    void eventReachesDispatcher_data();
    void eventReachesDispatcher();
    void fullScreenChangeReachesDispatcher();
    void drawEndHandlerForOtherKindSaysSelected();
    void eventForOtherWidgetIsDropped();

private:
    // The event messages (texts with "cmd") that left the dispatch layer, with their uuids.
    static QList<QPair<QString, QJsonObject>> events(const QSignalSpy& spy);
};

namespace
{

// Builds the expected event: cmd, errorCode 0, an empty errorModule and, if asked, the fixture's
// uuid. The members are inserted last and overwrite those keys, so message("x", {{"errorCode",
// 7}}, true) carries errorCode 7, which the "errorCode replaced" row relies on.
QJsonObject message(const QString& cmd, const QJsonObject& members, bool withUuid)
{
    QJsonObject result{{"cmd", cmd}, {"errorCode", 0}, {"errorModule", ""}};
    if (withUuid) {
        result.insert("uuid", DesktopFixture::uuid());
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
        result.insert(it.key(), it.value());
    }
    return result;
}

} // namespace

// Each spy entry holds (uuid, text). Only parsed objects with a "cmd" count as events. An event
// whose text differs from its own indented re-serialisation is warned about and dropped, so a
// compact event makes the count come up short and the test fail.
QList<QPair<QString, QJsonObject>> tst_VideoEvents::events(const QSignalSpy& spy)
{
    QList<QPair<QString, QJsonObject>> result;
    for (const QList<QVariant>& arguments : spy) {
        // Text that is not a JSON object parses to an empty object, which has no "cmd" and is
        // skipped.
        const QByteArray text = arguments.at(1).toString().toUtf8();
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        if (object.contains("cmd")) {
            // Events travel as indented text.
            if (QJsonDocument(object).toJson(QJsonDocument::Indented) != text) {
                qWarning() << "not indented:" << text;
                continue;
            }
            result << qMakePair(arguments.at(0).toString(), object);
        }
    }
    return result;
}

// Every case is added once for the "caller" thread and once for the "other" thread, 24 rows in
// all, named like "4 fisheye, other thread". The thread value only goes into the scripted event's
// "thread" member.
void tst_VideoEvents::eventReachesDispatcher_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonValue>("doc");
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("strUUID");
    QTest::addColumn<QJsonObject>("expected");

    // The fixture's uuid is the address every row expects, including rows whose doc names a uuid
    // of its own, such as "page-b".
    const QString id = DesktopFixture::uuid();
    for (const QString thread : {"caller", "other"}) {
        const auto row = [&thread](const char* name) {
            // The lambda hands back a pointer, because a plain auto return type would deduce a
            // copy of the QTestData; each row is then streamed through *row(...).
            return &QTest::newRow(qPrintable(QString("%1, %2 thread").arg(name, thread)));
        };
        *row("0 selected") << 0 << QJsonValue(QJsonObject{{"wndIndex", 2}}) << thread << id
                           << message("window.onGetSelectWndInfo", {{"wndIndex", 2}}, true);
        *row("2 draw end, nested") << 2 << QJsonValue(QJsonObject{{"id", 4}}) << thread << id
                                   << message("video.onDrawCallback",
                                              {{"shapeInfo", QJsonObject{{"id", 4}}}, {"type", "ended"}},
                                              true);
        *row("3 stream, errorCode replaced")
            << 3 << QJsonValue(QJsonObject{{"errorCode", 7}, {"state", "lost"}}) << thread << id
            << message("window.onPluginEventHandler", {{"errorCode", 7}, {"state", "lost"}}, true);
        *row("3 stream, not an object") << 3 << QJsonValue(QJsonArray{1, 2}) << thread << id
                                        << message("window.onPluginEventHandler", {}, true);
        *row("4 fisheye") << 4 << QJsonValue(QJsonObject{{"preset", 1}}) << thread << id
                          << message("window.onFisheyePTZInfo", {{"preset", 1}}, true);
        *row("5 mouse, nested") << 5 << QJsonValue(QJsonObject{{"x", 1}, {"y", 2}}) << thread << id
                                << message("window.onMouseEvent",
                                           {{"mouseInfo", QJsonObject{{"x", 1}, {"y", 2}}}}, true);
        *row("7 draw changed") << 7 << QJsonValue(QJsonObject{{"shape", "line"}}) << thread << id
                               << message("video.onDrawEvent", {{"shape", "line"}}, true);
        *row("8 draw removed") << 8 << QJsonValue(QJsonObject{{"shape", "line"}}) << thread << id
                               << message("video.onDrawEvent", {{"shape", "line"}}, true);
        // The library names no window in these kinds; they go to the page of the window that raised
        // them, never to a uuid of the event's own.
        *row("9 voice, the window's uuid") << 9 << QJsonValue(QJsonObject{{"volume", 3}}) << thread << id
                                           << message("video.onGetVoiceInfo", {{"volume", 3}}, true);
        *row("10 audio, the window's uuid") << 10 << QJsonValue(QJsonObject{{"audio", 1}}) << thread << id
                                            << message("window.onPluginEventHandler", {{"audio", 1}}, true);
        *row("10 audio, the event's own uuid is replaced")
            << 10 << QJsonValue(QJsonObject{{"uuid", "page-b"}}) << thread << id
            << message("window.onPluginEventHandler", {}, true);
        *row("11 alarm upload, the window's uuid")
            << 11 << QJsonValue(QJsonObject{{"alarm", 5}}) << thread << id
            << message("window.onUploadAlarmInfo", {{"alarm", 5}}, true);
    }
}

// The MessageDispatch is built on the manager before fixture.create(). The spies start after the
// script is written and before the command, so they record only what this one dispatch sets off.
void tst_VideoEvents::eventReachesDispatcher()
{
    QFETCH(int, kind);
    QFETCH(QJsonValue, doc);
    QFETCH(QString, thread);
    QFETCH(QString, strUUID);
    QFETCH(QJsonObject, expected);
    DesktopFixture fixture;
    MessageDispatch dispatch(*fixture.manager());
    fixture.create();
    VideoControlTrace trace;
    // kind is the library event type number; doc can be any JSON value, so a non-object doc such
    // as the array row can be scripted.
    const QJsonObject event{{"type", kind}, {"doc", doc}, {"thread", thread}};
    trace.writeScript(QJsonObject{{"VC_SelectPlayWindow", QJsonObject{{"events", QJsonArray{event}}}}});
    QSignalSpy registryEvents(fixture.manager(), &WindowControlManager::eventMessage);
    QSignalSpy responses(&dispatch, &MessageDispatch::messageResponse);

    dispatch.dispatchMessage(DesktopFixture::command("window.setWindowSelected"));

    // QTRY_COMPARE keeps processing events until the count matches or it times out, so an event
    // delivered after dispatchMessage returns is still seen.
    QTRY_COMPARE(events(responses).size(), 1);
    QCOMPARE(events(responses).first().first, strUUID);
    QCOMPARE(events(responses).first().second, expected);
    // One signal carries every kind, with the page it is for.
    QCOMPARE(registryEvents.count(), 1);
    QCOMPARE(registryEvents.first().at(0).toString(), strUUID);
}

// By the expectations here, the first video.fullScreen yields no event and the second yields
// onFullScreenChange with full false. The plain QCOMPARE without waiting requires that event to be
// emitted during the second dispatchMessage call.
void tst_VideoEvents::fullScreenChangeReachesDispatcher()
{
    DesktopFixture fixture;
    MessageDispatch dispatch(*fixture.manager());
    fixture.create();
    QSignalSpy responses(&dispatch, &MessageDispatch::messageResponse);

    dispatch.dispatchMessage(DesktopFixture::command("video.fullScreen"));
    QCOMPARE(events(responses).size(), 0);
    dispatch.dispatchMessage(DesktopFixture::command("video.fullScreen"));

    QCOMPARE(events(responses).size(), 1);
    QCOMPARE(events(responses).first().first, DesktopFixture::uuid());
    QCOMPARE(events(responses).first().second, message("window.onFullScreenChange", {{"full", false}}, true));
}

// In the data rows, kind 2 gives type "ended". Handing onDrawEnd VC_EVENT_DRAW_CHANGED must still
// emit exactly one message, but with type "selected".
void tst_VideoEvents::drawEndHandlerForOtherKindSaysSelected()
{
    DesktopFixture fixture;
    fixture.create();
    QSignalSpy drawEnd(fixture.video(), &VideoWidget::eventMessage);
    const QJsonDocument doc(QJsonObject{{"id", 1}});

    VideoEventHandlers::onDrawEnd(VC_EVENT_DRAW_CHANGED, fixture.video(), &doc);

    QCOMPARE(drawEnd.count(), 1);
    // Argument 1 of VideoWidget::eventMessage is the JSON text; argument 0 is the address.
    const QJsonObject sent = QJsonDocument::fromJson(drawEnd.first().at(1).toString().toUtf8()).object();
    QCOMPARE(sent.value("type"), QJsonValue("selected"));
}

// Of the four calls, only the last one, which has the fixture's own video and a null document, may
// emit. That shows the handlers compare the widget itself rather than its name, ignore a null
// widget, and still report when the document is null.
void tst_VideoEvents::eventForOtherWidgetIsDropped()
{
    DesktopFixture fixture;
    fixture.create();
    QSignalSpy selected(fixture.manager(), &WindowControlManager::eventMessage);
    QWidget stranger;
    // The stranger carries the fixture's uuid as its object name, so a match on the name alone
    // would let its event through.
    stranger.setObjectName(DesktopFixture::uuid());
    const QJsonDocument doc(QJsonObject{{"wndIndex", 0}});

    VideoEventHandlers::onWindowSelected(VC_EVENT_WINDOW_SELECTED, &stranger, &doc);
    VideoEventHandlers::onWindowSelected(VC_EVENT_WINDOW_SELECTED, nullptr, &doc);
    VideoEventHandlers::onWindowDoubleClicked(VC_EVENT_WINDOW_DOUBLE_CLICKED, &stranger, &doc);
    VideoEventHandlers::onWindowSelected(VC_EVENT_WINDOW_SELECTED, fixture.video(), nullptr);

    QCOMPARE(selected.count(), 1);
}

QTEST_MAIN(tst_VideoEvents)
#include "tst_VideoEvents.moc"
