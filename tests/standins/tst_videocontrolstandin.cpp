/*
 * Tests the VC_* video control library by what it traces, returns, paints and reports through
 * event callbacks. A VideoControlTrace helper, made anew in init for each case, supplies the
 * trace, script and configuration files and presets answers; scripted results and events are
 * written into its script file. init installs recordEvent for every event type and resets the
 * shared EventLog. That log stores each handler call with its widget, document, thread and time
 * since the last reset, under a mutex because handlers may run on another thread. Widgets come
 * from newWidget, which initialises them and sets a layout; cleanup lets pending events drain
 * before deleting them and dropping the helper.
 */
#include "tests/support/VideoControlTrace.h"
#include "video/VideoControl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

using Call = std::function<void(QWidget*)>;

// type is kept as int so it compares directly with the numbers written into scripts.
struct ReceivedEvent {
    int type = -1;
    QWidget* widget = nullptr;
    QJsonObject doc;
    QThread* thread = nullptr;
    // Milliseconds since the last EventLog::reset, used to check scripted delays.
    qint64 elapsedMs = 0;
};

// What the installed handlers saw; they may run on the library's own thread.
struct EventLog {
    QMutex mutex;
    QList<ReceivedEvent> events;
    QElapsedTimer clock;

    // Restarting the clock here makes elapsedMs count from the start of the case, or from a reset
    // made inside it.
    void reset()
    {
        QMutexLocker lock(&mutex);
        events.clear();
        clock.start();
    }
    // Returns a copy taken under the lock, so checks never race with handlers still appending.
    QList<ReceivedEvent> snapshot()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
    int size() { return snapshot().size(); }
};

EventLog& eventLog()
{
    // Function-local static: built on first use, with initialisation that C++11 makes thread-safe.
    static EventLog log;
    return log;
}

// Handler installed for every event type; a null document is recorded as an empty object.
void recordEvent(VC_EventType type, QWidget* widget, const QJsonDocument* doc)
{
    EventLog& log = eventLog();
    QMutexLocker lock(&log.mutex);
    log.events.append({int(type), widget, doc ? doc->object() : QJsonObject(), QThread::currentThread(),
                       log.clock.elapsed()});
}

// Only its address matters: it is distinct from recordEvent for installReturnsPreviousHandler.
void otherHandler(VC_EventType, QWidget*, const QJsonDocument*) {}

// Invalid JSON yields a null document, not an error.
QJsonDocument parse(const char* json)
{
    return QJsonDocument::fromJson(json);
}

// Takes a library result: its object, or null when there was none.
QJsonValue take(QJsonDocument* result)
{
    // A null result maps to JSON null; an array result stays an array, anything else is read as an
    // object before the result is released.
    if (!result)
        return QJsonValue::Null;
    const QJsonValue value = result->isArray() ? QJsonValue(result->array()) : QJsonValue(result->object());
    VC_Release(result);
    return value;
}

// One scripted event entry: the event type, its document, "caller" or "other" for the delivering
// thread, and a delay in milliseconds.
QJsonObject scriptedEvent(int type, const QJsonObject& doc, const char* thread = "caller", int delayMs = 0)
{
    return QJsonObject{{"type", type}, {"doc", doc}, {"thread", thread}, {"delayMs", delayMs}};
}

} // namespace

// Needed so Call can be a QTest data column in traceLine_data.
Q_DECLARE_METATYPE(Call)

class VideoControlStandInTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void traceLine_data();
    void traceLine();
    void traceFollowsVariable();
    void traceFromManyThreads();

    void installReturnsPreviousHandler();
    void scriptedResult_data();
    void scriptedResult();
    void scriptedResultSkipsDefault();
    void scriptIsReadAgainWhenChanged();
    void scriptedEventsOnCallerThread();
    void scriptedEventsOnOtherThread();
    void scriptedEventsKeepListOrderAcrossThreads();
    void eventWithoutWidgetGoesToLastInitialisedWidget();
    void eventForDestroyedWidgetIsDropped();

    void layout_data();
    void layout();
    void hideAndShow();
    void playMarksCell();
    void playRefusesUnknownCell();
    void stopAndStopAll();
    void clickSelectsAndReports();
    void clickOnWidgetWithHiddenCell();
    void paintsCellsInConfiguredColours();

    void localConfigRoundTrip();
    void localConfigFillsMissingKeys();
    void setLocalConfigWithoutObjectFails();
    void defaultLocalConfigIsCreatedUnderHome();
    void snapshotWritesPng();
    void snapshotWithoutCaptureFolderFails();
    void browse_data();
    void browse();
    void usbAndOtherFunctionsReturnNothing();

private:
    // The default layout is a single cell.
    QWidget* newWidget(const QString& name, const char* layout = "[[{}]]");

    std::unique_ptr<VideoControlTrace> m_trace;
    // QPointer turns to null when a case deletes a widget itself, so qDeleteAll in cleanup then
    // deletes null, which does nothing.
    QList<QPointer<QWidget>> m_widgets;
};

void VideoControlStandInTest::init()
{
    m_trace = std::make_unique<VideoControlTrace>();
    for (int type = 0; type < VC_EVENT_TYPE_COUNT; ++type)
        VC_InstallEventCallback(VC_EventType(type), recordEvent);
    m_trace->clear();
    eventLog().reset();
}

void VideoControlStandInTest::cleanup()
{
    // Let pending events of this case go before its widgets and files do.
    QTest::qWait(20);
    // Widgets go before the trace helper, so nothing they trigger outlives the helper's files.
    qDeleteAll(m_widgets);
    m_widgets.clear();
    m_trace.reset();
}

QWidget* VideoControlStandInTest::newWidget(const QString& name, const char* layout)
{
    auto* widget = new QWidget;
    widget->setObjectName(name);
    // 200 x 100 is the size the click, paint and snapshot cases rely on; two side-by-side cells
    // are 100 pixels wide each.
    widget->resize(200, 100);
    m_widgets.append(widget);
    VC_Release(VC_Initialize(widget));
    const QJsonDocument rows = parse(layout);
    VC_Release(VC_SetLayout(widget, &rows));
    return widget;
}

void VideoControlStandInTest::traceLine_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("line");

    // The expected line shows params keys sorted ("a" before "b") and the widget named by its
    // objectName with the quote escaped.
    QTest::newRow("widget and params") << Call([](QWidget* w) {
        const QJsonDocument params = parse(R"({"b":[1,"x"],"a":{"c":null}})");
        VC_Release(VC_Play(w, &params));
    }) << QByteArray(R"({"fn":"VC_Play","widget":"w\"1","params":{"a":{"c":null},"b":[1,"x"]},"args":[]})");
    QTest::newRow("array params") << Call([](QWidget* w) {
        const QJsonDocument params = parse("[[{}]]");
        VC_Release(VC_SetLayout(w, &params));
    }) << QByteArray(R"({"fn":"VC_SetLayout","widget":"w\"1","params":[[{}]],"args":[]})");
    // A widget without a name is written as "", while a null widget is written as null.
    QTest::newRow("unnamed widget") << Call([](QWidget*) {
        QWidget unnamed;
        VC_Release(VC_DisableEZoom(&unnamed));
    }) << QByteArray(R"({"fn":"VC_DisableEZoom","widget":"","params":null,"args":[]})");
    QTest::newRow("null widget, null params")
        << Call([](QWidget*) { VC_Release(VC_Stop(nullptr, nullptr)); })
        << QByteArray(R"({"fn":"VC_Stop","widget":null,"params":null,"args":[]})");
    QTest::newRow("no arguments") << Call([](QWidget*) {
        VC_Release(VC_CloseSound());
    }) << QByteArray(R"({"fn":"VC_CloseSound","widget":null,"params":null,"args":[]})");
    QTest::newRow("params only") << Call([](QWidget*) {
        const QJsonDocument params = parse(R"({"uuid":"ü"})");
        VC_Release(VC_GetEngineSupport(&params));
    }) << QByteArray(R"({"fn":"VC_GetEngineSupport","widget":null,"params":{"uuid":"ü"},"args":[]})");
    // Colour strings go into "args" since the call has neither widget nor params.
    QTest::newRow("colours")
        << Call([](QWidget*) {
               VC_SetWndColor(QStringLiteral("000000"), QStringLiteral("111111"), QStringLiteral("222222"),
                              QStringLiteral("333333"));
           })
        << QByteArray(
               R"({"fn":"VC_SetWndColor","widget":null,"params":null,"args":["000000","111111","222222","333333"]})");
    QTest::newRow("sub-window index")
        << Call([](QWidget* w) { VC_ShowWindow(w, 2); })
        << QByteArray(R"({"fn":"VC_ShowWindow","widget":"w\"1","params":null,"args":[2]})");
    QTest::newRow("query index") << Call([](QWidget* w) {
        VC_IsWindowPlaying(w, 0);
    }) << QByteArray(R"({"fn":"VC_IsWindowPlaying","widget":"w\"1","params":null,"args":[0]})");
    // The event type is traced by its numeric value; the row expects 5 for VC_EVENT_MOUSE.
    QTest::newRow("event type") << Call([](QWidget*) {
        VC_InstallEventCallback(VC_EVENT_MOUSE, recordEvent);
    }) << QByteArray(R"({"fn":"VC_InstallEventCallback","widget":null,"params":null,"args":[5]})");
    QTest::newRow("window count") << Call([](QWidget* w) {
        VC_WindowCount(w);
    }) << QByteArray(R"({"fn":"VC_WindowCount","widget":"w\"1","params":null,"args":[]})");
}

void VideoControlStandInTest::traceLine()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, line);

    // The quote in the name checks JSON escaping of the widget name.
    QWidget widget;
    widget.setObjectName(QStringLiteral("w\"1"));
    m_trace->clear();
    call(&widget);

    QFile file(m_trace->tracePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Exactly one line, ending in a newline, because the trace was cleared right before the call.
    QCOMPARE(file.readAll(), line + '\n');
}

void VideoControlStandInTest::traceFollowsVariable()
{
    // With the variable unset the first call is not traced; after setting it only the second call
    // appears, so the variable is read on each call.
    qunsetenv("VIDEO_CONTROL_TRACE");
    VC_Release(VC_CloseSound());
    qputenv("VIDEO_CONTROL_TRACE", QFile::encodeName(m_trace->tracePath()));
    VC_Release(VC_GetEngineSupport(nullptr));
    QCOMPARE(m_trace->functions(), QStringList{"VC_GetEngineSupport"});
}

void VideoControlStandInTest::traceFromManyThreads()
{
    // 4 threads x 200 calls = 800 lines; a 200-character padding makes each line long enough that
    // interleaved writes would break its JSON.
    const int threads = 4;
    const int callsPerThread = 200;
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([t] {
            const QJsonDocument params(
                QJsonObject{{"thread", t}, {"padding", QString(200, QLatin1Char('x'))}});
            for (int i = 0; i < callsPerThread; ++i)
                VC_Release(VC_GetEngineSupport(&params));
        }));
        workers.last()->start();
    }
    for (QThread* worker : workers) {
        QVERIFY(worker->wait(30000));
        delete worker;
    }
    QFile file(m_trace->tracePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Splitting on '\n' yields 801 parts: 800 lines plus the empty part after the final newline.
    QCOMPARE(lines.size(), threads * callsPerThread + 1);
    for (int i = 0; i < threads * callsPerThread; ++i)
        QVERIFY2(QJsonDocument::fromJson(lines.at(i)).isObject(), lines.at(i).constData());
}

void VideoControlStandInTest::installReturnsPreviousHandler()
{
    // init installed recordEvent, so replacing it returns recordEvent, and putting it back returns
    // otherHandler.
    QVERIFY(VC_InstallEventCallback(VC_EVENT_DRAW_END, otherHandler) == &recordEvent);
    QVERIFY(VC_InstallEventCallback(VC_EVENT_DRAW_END, recordEvent) == &otherHandler);
    // Types outside 0 to VC_EVENT_TYPE_COUNT - 1 install nothing and return null.
    QVERIFY(VC_InstallEventCallback(VC_EventType(VC_EVENT_TYPE_COUNT), recordEvent) == nullptr);
    QVERIFY(VC_InstallEventCallback(VC_EventType(-1), recordEvent) == nullptr);
}

void VideoControlStandInTest::scriptedResult_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QJsonValue>("expected");

    // A scripted object, null or array is returned as given; a scalar gives no result, and an
    // entry with only events keeps the default answer.
    QTest::newRow("object") << QJsonObject{{"result", QJsonObject{{"errorCode", 3}, {"x", "y"}}}}
                            << QJsonValue(QJsonObject{{"errorCode", 3}, {"x", "y"}});
    QTest::newRow("null") << QJsonObject{{"result", QJsonValue::Null}} << QJsonValue(QJsonValue::Null);
    QTest::newRow("array") << QJsonObject{{"result", QJsonArray{1, 2}}} << QJsonValue(QJsonArray{1, 2});
    QTest::newRow("scalar gives nothing") << QJsonObject{{"result", 7}} << QJsonValue(QJsonValue::Null);
    QTest::newRow("events only keep the default")
        << QJsonObject{{"events", QJsonArray()}} << QJsonValue(QJsonObject{{"filepath", "/picked"}});
}

void VideoControlStandInTest::scriptedResult()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QJsonValue, expected);

    // The preset path is what the default VC_OpenFileBrowser returns, shown by the last row:
    // {"filepath": "/picked"}.
    m_trace->setBrowsePaths({"/picked"});
    m_trace->writeScript(QJsonObject{{"VC_OpenFileBrowser", entry}});
    const QJsonDocument params(QJsonObject{{"uuid", "u"}});
    QCOMPARE(take(VC_OpenFileBrowser(&params)), expected);
}

void VideoControlStandInTest::scriptedResultSkipsDefault()
{
    QWidget* widget = newWidget("w");
    m_trace->writeScript(QJsonObject{{"VC_Play", QJsonObject{{"result", QJsonObject{{"errorCode", 9}}}}}});
    const QJsonDocument params(QJsonObject{{"playGroup", 1}});
    // A scripted result replaces the default behaviour entirely: cell 0 is not marked playing.
    QCOMPARE(take(VC_Play(widget, &params)), QJsonValue(QJsonObject{{"errorCode", 9}}));
    QVERIFY(!VC_IsWindowPlaying(widget, 0));
}

void VideoControlStandInTest::scriptIsReadAgainWhenChanged()
{
    m_trace->writeScript(
        QJsonObject{{"VC_GetEngineSupport", QJsonObject{{"result", QJsonObject{{"v", 1}}}}}});
    QCOMPARE(take(VC_GetEngineSupport(nullptr)), QJsonValue(QJsonObject{{"v", 1}}));
    // Same size, written at once: still seen.
    m_trace->writeScript(
        QJsonObject{{"VC_GetEngineSupport", QJsonObject{{"result", QJsonObject{{"v", 2}}}}}});
    QCOMPARE(take(VC_GetEngineSupport(nullptr)), QJsonValue(QJsonObject{{"v", 2}}));
    QFile::remove(m_trace->scriptPath());
    // With the script removed, the default answer for this function is null.
    QCOMPARE(take(VC_GetEngineSupport(nullptr)), QJsonValue(QJsonValue::Null));
}

void VideoControlStandInTest::scriptedEventsOnCallerThread()
{
    QWidget* widget = newWidget("w");
    // The first event is due at once, the second 60 ms later; both are delivered on the calling
    // thread.
    m_trace->writeScript(QJsonObject{
        {"VC_Stop", QJsonObject{{"events", QJsonArray{scriptedEvent(3, {{"a", 1}}),
                                                      scriptedEvent(5, {{"b", 2}}, "caller", 60)}}}}});
    VC_Release(VC_Stop(widget, nullptr));
    QCOMPARE(eventLog().size(), 0); // never inside the call

    // QTRY processes the event loop while waiting, which is when caller-thread events arrive.
    QTRY_COMPARE(eventLog().size(), 2);
    const QList<ReceivedEvent> events = eventLog().snapshot();
    QCOMPARE(events.at(0).type, 3);
    QCOMPARE(events.at(0).doc, (QJsonObject{{"a", 1}}));
    QCOMPARE(events.at(1).type, 5);
    QCOMPARE(events.at(1).doc, (QJsonObject{{"b", 2}}));
    // At least 60 ms have passed since the reset in init.
    QVERIFY(events.at(1).elapsedMs >= 60);
    for (const ReceivedEvent& received : events) {
        // Events scripted without a widget go to the widget passed to the call.
        QCOMPARE(received.widget, widget);
        QCOMPARE(received.thread, QThread::currentThread());
    }
}

void VideoControlStandInTest::scriptedEventsOnOtherThread()
{
    QWidget* widget = newWidget("w");
    // "other" asks for delivery on a thread other than the caller's, after 30 ms.
    m_trace->writeScript(QJsonObject{
        {"VC_Play2", QJsonObject{{"events", QJsonArray{scriptedEvent(9, {{"voice", true}}, "other", 30)}}}}});
    VC_Release(VC_Play2(widget, nullptr));

    QTRY_COMPARE(eventLog().size(), 1);
    const ReceivedEvent received = eventLog().snapshot().first();
    QCOMPARE(received.type, 9);
    QCOMPARE(received.widget, widget);
    QCOMPARE(received.doc, (QJsonObject{{"voice", true}}));
    QVERIFY(received.thread != QThread::currentThread());
    QVERIFY(received.elapsedMs >= 30);
}

void VideoControlStandInTest::scriptedEventsKeepListOrderAcrossThreads()
{
    QWidget* widget = newWidget("w");
    QJsonArray events;
    for (int i = 0; i < 6; ++i)
        events.append(scriptedEvent(i % 2 ? 10 : 11, {{"n", i}}, i % 2 ? "other" : "caller"));
    m_trace->writeScript(QJsonObject{{"VC_Pause", QJsonObject{{"events", events}}}});
    VC_Release(VC_Pause(widget, nullptr));

    QTRY_COMPARE(eventLog().size(), 6);
    const QList<ReceivedEvent> received = eventLog().snapshot();
    for (int i = 0; i < 6; ++i) {
        // Events arrive in list order, n = 0 to 5, even though they alternate between threads.
        QCOMPARE(received.at(i).doc.value("n").toInt(), i);
        QCOMPARE(received.at(i).thread == QThread::currentThread(), i % 2 == 0);
    }
}

void VideoControlStandInTest::eventWithoutWidgetGoesToLastInitialisedWidget()
{
    newWidget("first");
    QWidget* second = newWidget("second");
    m_trace->writeScript(
        QJsonObject{{"VC_StartVoiceTalk",
                     QJsonObject{{"events", QJsonArray{scriptedEvent(11, {{"alarm", 1}}, "other")}}}}});
    // A call without a widget sends its events to the widget initialised last, here "second".
    VC_Release(VC_StartVoiceTalk(nullptr));
    QTRY_COMPARE(eventLog().size(), 1);
    QCOMPARE(eventLog().snapshot().first().widget, second);
}

void VideoControlStandInTest::eventForDestroyedWidgetIsDropped()
{
    QWidget* widget = newWidget("gone");
    QWidget* other = newWidget("stays");
    m_trace->writeScript(
        QJsonObject{{"VC_Resume", QJsonObject{{"events", QJsonArray{scriptedEvent(3, {}, "caller", 10),
                                                                    scriptedEvent(3, {}, "other", 10)}}}}});
    // Each call schedules two events 10 ms later, one per thread.
    VC_Release(VC_Resume(widget, nullptr));
    VC_Release(VC_Resume(other, nullptr));
    // The widget is deleted before its events are due; only the two for "other" may arrive.
    delete widget;
    QTRY_COMPARE(eventLog().size(), 2);
    // Extra 30 ms gives any wrongly delivered event time to appear.
    QTest::qWait(30);
    for (const ReceivedEvent& received : eventLog().snapshot())
        QCOMPARE(received.widget, other);
}

void VideoControlStandInTest::layout_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<int>("count");

    // The count is of cells; empty rows are skipped and cell values need not be objects.
    QTest::newRow("one cell") << QByteArray("[[{}]]") << 1;
    QTest::newRow("two rows") << QByteArray("[[{},{}],[{}]]") << 3;
    QTest::newRow("empty rows skipped") << QByteArray("[[],[{},{}],[]]") << 2;
    QTest::newRow("grid of four by four") << QByteArray("[[1,2,3,4],[1,2,3,4],[1,2,3,4],[1,2,3,4]]") << 16;
    // A layout with no cells, or an object instead of rows, leaves the previous two-cell layout.
    QTest::newRow("no cells keeps layout") << QByteArray("[[]]") << 2;
    QTest::newRow("object keeps layout") << QByteArray("{\"rows\":3}") << 2;
}

void VideoControlStandInTest::layout()
{
    QFETCH(QByteArray, rows);
    QFETCH(int, count);

    QWidget* widget = newWidget("w", "[[{},{}]]");
    const QJsonDocument doc = QJsonDocument::fromJson(rows);
    // VC_SetLayout returns no result, and every cell of the new layout starts shown and not
    // playing.
    QCOMPARE(take(VC_SetLayout(widget, &doc)), QJsonValue(QJsonValue::Null));
    QCOMPARE(VC_WindowCount(widget), count);
    for (int index = 0; index < count; ++index) {
        QVERIFY(!VC_IsWindowHidden(widget, index));
        QVERIFY(!VC_IsWindowPlaying(widget, index));
    }
    // A null widget has no cells.
    QCOMPARE(VC_WindowCount(nullptr), 0);
}

void VideoControlStandInTest::hideAndShow()
{
    QWidget* widget = newWidget("w", "[[{},{},{}]]");
    VC_HideWindow(widget, 0);
    VC_HideWindow(widget, 2);
    // Indexes 3 and -1 are outside the three cells and are ignored.
    VC_HideWindow(widget, 3); // no such cell
    VC_HideWindow(widget, -1);
    QVERIFY(VC_IsWindowHidden(widget, 0));
    QVERIFY(!VC_IsWindowHidden(widget, 1));
    QVERIFY(VC_IsWindowHidden(widget, 2));
    QVERIFY(!VC_IsWindowHidden(widget, 3));
    VC_ShowWindow(widget, 0);
    QVERIFY(!VC_IsWindowHidden(widget, 0));
    QCOMPARE(VC_WindowCount(widget), 3);

    // A new layout starts with every cell shown.
    const QJsonDocument rows = parse("[[{},{},{}]]");
    // Setting a layout shows every cell again.
    VC_Release(VC_SetLayout(widget, &rows));
    QVERIFY(!VC_IsWindowHidden(widget, 2));
}

void VideoControlStandInTest::playMarksCell()
{
    QWidget* widget = newWidget("w", "[[{},{}],[{},{}]]");
    const QJsonDocument selected(QJsonObject{{"playGroup", 2}, {"url", "rtsp://x"}});
    // Without wndIndex the selected cell, 0 in a fresh layout, is played and playGroup is echoed.
    QCOMPARE(take(VC_Play(widget, &selected)), QJsonValue(QJsonObject{{"wndIndex", 0}, {"playGroup", 2}}));

    const QJsonDocument select(QJsonObject{{"wndIndex", 3}});
    QCOMPARE(take(VC_SelectPlayWindow(widget, &select)), QJsonValue(QJsonValue::Null));
    const QJsonDocument noGroup(QJsonObject{{"url", "rtsp://y"}});
    // After cell 3 is selected, VC_Play2 plays it; without playGroup the result holds only
    // wndIndex.
    QCOMPARE(take(VC_Play2(widget, &noGroup)), QJsonValue(QJsonObject{{"wndIndex", 3}}));

    const QJsonDocument named(QJsonObject{{"wndIndex", 2}, {"playGroup", -1}});
    // An explicit wndIndex takes precedence over the selection; playGroup -1 is echoed as given.
    QCOMPARE(take(VC_Play(widget, &named)), QJsonValue(QJsonObject{{"wndIndex", 2}, {"playGroup", -1}}));

    QVERIFY(VC_IsWindowPlaying(widget, 0));
    QVERIFY(!VC_IsWindowPlaying(widget, 1));
    QVERIFY(VC_IsWindowPlaying(widget, 2));
    QVERIFY(VC_IsWindowPlaying(widget, 3));
}

void VideoControlStandInTest::playRefusesUnknownCell()
{
    QWidget* widget = newWidget("w", "[[{},{}]]");
    const QJsonDocument params(QJsonObject{{"wndIndex", 5}});
    const QJsonObject result = take(VC_Play(widget, &params)).toObject();
    // Index 5 is beyond the two cells: errorCode -1 and no cell marked; a null widget gets -1 too.
    QCOMPARE(result.value("errorCode").toInt(), -1);
    QVERIFY(!VC_IsWindowPlaying(widget, 0));
    QVERIFY(!VC_IsWindowPlaying(widget, 1));
    QCOMPARE(take(VC_Play(nullptr, nullptr)).toObject().value("errorCode").toInt(), -1);
}

void VideoControlStandInTest::stopAndStopAll()
{
    QWidget* widget = newWidget("w", "[[{},{},{}]]");
    for (int index = 0; index < 3; ++index) {
        const QJsonDocument params(QJsonObject{{"wndIndex", index}});
        VC_Release(VC_Play(widget, &params));
    }
    const QJsonDocument select(QJsonObject{{"wndIndex", 1}});
    VC_Release(VC_SelectPlayWindow(widget, &select));
    // Without params VC_Stop stops the selected cell, 1, and leaves cells 0 and 2 playing.
    QCOMPARE(take(VC_Stop(widget, nullptr)), QJsonValue(QJsonValue::Null));
    QVERIFY(VC_IsWindowPlaying(widget, 0));
    QVERIFY(!VC_IsWindowPlaying(widget, 1));
    QVERIFY(VC_IsWindowPlaying(widget, 2));

    QCOMPARE(take(VC_StopRealPlayAll(widget)), QJsonValue(QJsonValue::Null));
    QVERIFY(!VC_IsWindowPlaying(widget, 0));
    QVERIFY(!VC_IsWindowPlaying(widget, 2));
}

void VideoControlStandInTest::clickSelectsAndReports()
{
    QWidget* widget = newWidget("w", "[[{},{}]]");
    // x = 150 lies in cell 1 (cells are 100 wide); the selection event is already logged when
    // mouseClick returns.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(150, 50));
    QCOMPARE(eventLog().size(), 1);
    ReceivedEvent received = eventLog().snapshot().first();
    QCOMPARE(received.type, int(VC_EVENT_WINDOW_SELECTED));
    QCOMPARE(received.widget, widget);
    QCOMPARE(received.doc, (QJsonObject{{"wndIndex", 1}}));
    // The click also selected cell 1, so VC_Play without params plays it.
    QCOMPARE(take(VC_Play(widget, nullptr)).toObject().value("wndIndex").toInt(), 1);

    eventLog().reset();
    // x = 20 lies in cell 0; the press of the double click may log other events first, so only the
    // last one is checked.
    QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(20, 50));
    QList<ReceivedEvent> events = eventLog().snapshot();
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().type, int(VC_EVENT_WINDOW_DOUBLE_CLICKED));
    QCOMPARE(events.last().doc, (QJsonObject{{"wndIndex", 0}}));
}

void VideoControlStandInTest::clickOnWidgetWithHiddenCell()
{
    // The visible cell takes the whole widget, as in single sub-window full screen.
    QWidget* widget = newWidget("w", "[[{},{}],[{},{}]]");
    // Only cell 2 stays visible, so the top-left point (10, 10), which is in cell 0 of the 2 x 2
    // grid, lands in cell 2.
    for (int index : {0, 1, 3})
        VC_HideWindow(widget, index);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(eventLog().size(), 1);
    QCOMPARE(eventLog().snapshot().first().doc, (QJsonObject{{"wndIndex", 2}}));
}

void VideoControlStandInTest::paintsCellsInConfiguredColours()
{
    QWidget* widget = newWidget("w", "[[{},{}]]");
    // Colours are accepted with or without '#'. The checks below read the second as a cell's
    // inside, the third as its border and the fourth as the selected border.
    VC_SetWndColor("102030", "405060", "708090", "#a0b0c0");
    const QJsonDocument select(QJsonObject{{"wndIndex", 1}});
    VC_Release(VC_SelectPlayWindow(widget, &select));

    QImage image = widget->grab().toImage();
    QCOMPARE(image.pixelColor(50, 50), QColor(0x40, 0x50, 0x60));  // inside cell 0
    QCOMPARE(image.pixelColor(0, 0), QColor(0x70, 0x80, 0x90));    // border of cell 0
    // Cell 1 starts at x = 100, so x = 101 is on its border, which is selected.
    QCOMPARE(image.pixelColor(101, 50), QColor(0xa0, 0xb0, 0xc0)); // selected border of cell 1

    const QJsonDocument play(QJsonObject{{"wndIndex", 0}});
    VC_Release(VC_Play(widget, &play));
    image = widget->grab().toImage();
    bool testPicture = false;
    // Scans row 50 of cell 0 every 5 pixels for any pixel other than the inside colour; a playing
    // cell shows a picture.
    for (int x = 5; x < 95 && !testPicture; x += 5)
        testPicture = image.pixelColor(x, 50) != QColor(0x40, 0x50, 0x60);
    QVERIFY(testPicture);

    // Invalid colours leave the previous ones.
    VC_SetWndColor("nonsense", "", "708090", "a0b0c0");
    // Cell 1 is not playing, so x = 150 shows the inside colour, still 405060 because the empty
    // second argument was not taken.
    QCOMPARE(widget->grab().toImage().pixelColor(150, 50), QColor(0x40, 0x50, 0x60));
}

void VideoControlStandInTest::localConfigRoundTrip()
{
    const QJsonObject config{{"capturePath", "/data/capture"}, {"downloadPath", "D:/video"}, {"extra", 1}};
    const QJsonDocument request(QJsonObject{{"cmd", "video.setLocalConfig"}, {"localConfig", config}});
    QCOMPARE(take(VC_SetLocalConfig(&request)), QJsonValue(QJsonValue::Null));
    // The stored configuration equals what was sent, extra keys included.
    QCOMPARE(m_trace->localConfig(), config);

    const QJsonObject read = take(VC_GetLocalConfig(nullptr)).toObject().value("localConfig").toObject();
    QCOMPARE(read.value("capturePath").toString(), QString("/data/capture"));
    QCOMPARE(read.value("downloadPath").toString(), QString("D:/video"));
    QCOMPARE(read.value("extra").toInt(), 1);
}

void VideoControlStandInTest::localConfigFillsMissingKeys()
{
    // The 11 keys in QJsonObject's sorted order, where upper case sorts before lower case.
    const QStringList keys{"FaceSnapPicPath", "audioDownloadPath",  "audioRecordPath",  "capturePath",
                           "downloadPath",    "eventSubscribePath", "playbackFilePath", "playbackPicPath",
                           "recordPath",      "snapScenePicPath",   "snapViewPicPath"};
    m_trace->setLocalConfig(QJsonObject{{"recordPath", "/r"}});
    QJsonObject read = take(VC_GetLocalConfig(nullptr)).toObject().value("localConfig").toObject();
    // Missing keys are filled with empty strings; the same 11 keys are returned when the file is
    // gone.
    QCOMPARE(read.keys(), keys);
    QCOMPARE(read.value("recordPath").toString(), QString("/r"));
    QCOMPARE(read.value("capturePath").toString(), QString());

    QFile::remove(m_trace->configPath());
    read = take(VC_GetLocalConfig(nullptr)).toObject().value("localConfig").toObject();
    QCOMPARE(read.keys(), keys);
}

void VideoControlStandInTest::setLocalConfigWithoutObjectFails()
{
    m_trace->setLocalConfig(QJsonObject{{"capturePath", "/keep"}});
    const QJsonDocument request(QJsonObject{{"localConfig", "not an object"}});
    QCOMPARE(take(VC_SetLocalConfig(&request)).toObject().value("errorCode").toInt(), -1);
    QCOMPARE(take(VC_SetLocalConfig(nullptr)).toObject().value("errorCode").toInt(), -1);
    // A non-object localConfig and a null request both fail with -1 and leave the stored
    // configuration unchanged.
    QCOMPARE(m_trace->localConfig(), (QJsonObject{{"capturePath", "/keep"}}));
}

void VideoControlStandInTest::defaultLocalConfigIsCreatedUnderHome()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes the configuration folder from the shell, not from the environment");
#endif
    QTemporaryDir home;
    // HOME and XDG_CONFIG_HOME point into a temporary folder, and VIDEO_CONTROL_CONFIG is unset so
    // the default location is used.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    qunsetenv("VIDEO_CONTROL_CONFIG");

    const QJsonObject first = take(VC_GetLocalConfig(nullptr)).toObject().value("localConfig").toObject();
    const QJsonDocument request(QJsonObject{{"localConfig", QJsonObject{{"capturePath", "/elsewhere"}}}});
    VC_Release(VC_SetLocalConfig(&request));
    const QJsonObject second = take(VC_GetLocalConfig(nullptr)).toObject().value("localConfig").toObject();

    // Restored before the QCOMPAREs, since a failing check returns at once and would otherwise
    // leave the environment changed.
    qputenv("HOME", savedHome);
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    // The first read creates each of the 11 folders under the temporary home.
    QCOMPARE(first.size(), 11);
    for (const QString& key : first.keys()) {
        const QString folder = first.value(key).toString();
        QVERIFY2(folder.startsWith(home.path() + "/") && QFileInfo(folder).isDir(), qPrintable(folder));
    }
    QCOMPARE(second.value("capturePath").toString(), QString("/elsewhere"));
}

void VideoControlStandInTest::snapshotWritesPng()
{
    QWidget* widget = newWidget("w");
    // The folder does not exist yet, so the snapshot has to create it.
    const QString folder = m_trace->folder() + "/captures/new";
    m_trace->setLocalConfig(QJsonObject{{"capturePath", folder}});
    const QString first = take(VC_Snapshot(widget, nullptr)).toObject().value("filepath").toString();
    const QString second = take(VC_Snapshot(widget, nullptr)).toObject().value("filepath").toString();
    QVERIFY(first.startsWith(folder + "/"));
    // Two snapshots get different file names; each is a PNG of the 200 x 100 widget.
    QVERIFY(first != second);
    QImage image;
    QVERIFY(image.load(first, "PNG"));
    QCOMPARE(image.size(), QSize(200, 100));
}

void VideoControlStandInTest::snapshotWithoutCaptureFolderFails()
{
    QWidget* widget = newWidget("w");
    QCOMPARE(take(VC_Snapshot(widget, nullptr)).toObject().value("errorCode").toInt(), -1);
    // A capturePath beneath a file cannot become a folder, so the snapshot fails.
    m_trace->setLocalConfig(QJsonObject{{"capturePath", m_trace->configPath() + "/below-a-file"}});
    QCOMPARE(take(VC_Snapshot(widget, nullptr)).toObject().value("errorCode").toInt(), -1);
}

void VideoControlStandInTest::browse_data()
{
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonArray>("fileList");

    // No preset gives an empty file path and an empty list; otherwise VC_OpenFileBrowser returns
    // the first path and VC_ChangeSaveFilePath2 returns all of them.
    QTest::newRow("cancelled") << QStringList() << QString() << QJsonArray();
    QTest::newRow("one") << QStringList{"C:/a b/x.txt"} << QString("C:/a b/x.txt")
                         << QJsonArray{QJsonObject{{"path", "C:/a b/x.txt"}}};
    QTest::newRow("three") << QStringList{"/a", "/b", "/c"} << QString("/a")
                           << QJsonArray{QJsonObject{{"path", "/a"}}, QJsonObject{{"path", "/b"}},
                                         QJsonObject{{"path", "/c"}}};
}

void VideoControlStandInTest::browse()
{
    QFETCH(QStringList, preset);
    QFETCH(QString, file);
    QFETCH(QJsonArray, fileList);
#ifdef Q_OS_WIN
    if (preset.isEmpty())
        QSKIP("an empty environment variable does not exist on Windows: the file dialog would open");
#endif

    m_trace->setBrowsePaths(preset);
    const QJsonDocument request(QJsonObject{{"uuid", "u"}});
    QCOMPARE(take(VC_OpenFileBrowser(&request)), QJsonValue(QJsonObject{{"filepath", file}}));
    QCOMPARE(take(VC_ChangeSaveFilePath2(&request)), QJsonValue(QJsonObject{{"FileList", fileList}}));
}

void VideoControlStandInTest::usbAndOtherFunctionsReturnNothing()
{
    QWidget* widget = newWidget("w");
    // Cleared after newWidget, so only the six calls below are listed.
    m_trace->clear();
    const QJsonDocument request(QJsonObject{{"uuid", "u"}, {"sequence", "1"}});
    QCOMPARE(take(VC_LoginUSBDefaultDevice(&request)), QJsonValue(QJsonValue::Null));
    QCOMPARE(take(VC_LogoutUSBDevice(&request)), QJsonValue(QJsonValue::Null));
    QCOMPARE(take(VC_GetUSBCardSerial(&request)), QJsonValue(QJsonValue::Null));
    QCOMPARE(take(VC_GetEngineSupport(&request)), QJsonValue(QJsonValue::Null));
    QCOMPARE(take(VC_FishEyePTZ(widget, &request)), QJsonValue(QJsonValue::Null));
    QCOMPARE(take(VC_DestroyedWnd(widget)), QJsonValue(QJsonValue::Null));
    // Each call is traced in order even though none returns a result.
    QCOMPARE(m_trace->functions(),
             (QStringList{"VC_LoginUSBDefaultDevice", "VC_LogoutUSBDevice", "VC_GetUSBCardSerial",
                          "VC_GetEngineSupport", "VC_FishEyePTZ", "VC_DestroyedWnd"}));
}

// QTEST_MAIN creates a QApplication, which widgets and mouse events need.
QTEST_MAIN(VideoControlStandInTest)
#include "tst_videocontrolstandin.moc"
