// Drawing over the cells: shapes set and read back, drawn and edited with the mouse (as the user's
// own events or a page's synthesized ones reach the grid), the events a page gets, and the overlay
// description the media process and the page receive.
#include "tests/videolib/LibraryCall.h"
#include "video/VideoControl.h"
#include "videolib/CellGrid.h"
#include "videolib/CellView.h"
#include "videolib/LibraryContext.h"
#include "videolib/OverlayThrottle.h"
#include "videolib/ShapeModel.h"
#include "videolib/VideoSurface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <memory>

namespace
{

using LibraryCall::call;
using LibraryCall::errorCode;
using LibraryCall::WidgetFunction;

using WidgetGetter = QJsonDocument* (*)(QWidget*);

// Picture size given to cell 0 in init. pixelOf uses it to fit the picture into the cell. Its 16:9
// shape matches the 640x360 widget, so in "keep" mode a wide window shows the picture with no
// bars.
const QSize kPicture(1600, 900);
// A mouse lands on whole pixels: fractions agree to about a pixel of the picture on screen.
constexpr double kPixelSlack = 1.5;
// Upper bound for waits that depend on the external media process, for its log file, or for
// held-back descriptions. QTRY loops keep running the event loop until then.
constexpr int kProcessWaitMs = 10000;

// One callback as recorded: the event type and the JSON object the library passed, kept by value
// because the library's document is not kept.
struct Event {
    VC_EventType type;
    QJsonObject members;
};

// One overlay packet from the media callback. The raw bytes are kept next to the parsed body so a
// test can compare an empty description byte for byte, which a parsed empty object cannot show.
struct OverlayFrame {
    int cell;
    VC_MediaFormat format;
    bool keyFrame;
    qint64 timestampUs;
    QJsonObject body;
    QByteArray raw;
};

// Function-local static, so it outlives each test function. It is never cleared, and lines from
// every test that ran a media process stay in it for the whole run.
QStringList& processLog()
{
    static QStringList lines;
    return lines;
}

// Holds whatever handler was installed before captureLog, so captureLog can pass every message on
// to it.
QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// What the media process logged through the library.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only messages that begin with the media-process prefix are stored. All messages, stored or
    // not, still go to the earlier handler when there is one.
    if (message.startsWith(QLatin1String("media process")))
        processLog().append(message);
    if (previousHandler())
        previousHandler()(type, context, message);
}

// Recorded callbacks in arrival order. init clears it, so each test sees only its own events, and
// last() is always the newest.
QVector<Event>& events()
{
    static QVector<Event> recorded;
    return recorded;
}

// Overlay packets in arrival order, cleared in init like the events.
QVector<OverlayFrame>& overlayFrames()
{
    static QVector<OverlayFrame> recorded;
    return recorded;
}

// Installed for each of the five event types in initTestCase. The widget argument is ignored, and
// the document is copied out at once as an object.
void recordEvent(VC_EventType type, QWidget*, const QJsonDocument* event)
{
    events().append({type, event->object()});
}

// Packets of any kind other than overlay are dropped. A body that is not JSON gives an empty
// object from fromJson, but its raw bytes are still kept.
void recordMedia(QWidget*, const VC_MediaPacket* packet)
{
    if (packet->kind != VC_MEDIA_OVERLAY)
        return;
    const QByteArray raw(packet->data, int(packet->size));
    overlayFrames().append({packet->cell, packet->format, packet->keyFrame, packet->timestampUs,
                            QJsonDocument::fromJson(raw).object(), raw});
}

// An empty name matches every event of the type. Otherwise the "event" member must equal the name,
// such as "finished", "changed" or "deleted". Recorded order is kept.
QVector<QJsonObject> eventsOf(VC_EventType type, const QString& name = QString())
{
    QVector<QJsonObject> found;
    for (const Event& event : events()) {
        if (event.type == type &&
            (name.isEmpty() || event.members.value(QStringLiteral("event")).toString() == name))
            found.append(event.members);
    }
    return found;
}

// Calls a getter that takes only the widget, copies the object out and releases the reply either
// way. A null reply yields an empty object, so later value() calls give undefined rather than
// failing.
QJsonObject get(WidgetGetter function, QWidget* widget)
{
    QJsonDocument* reply = function(widget);
    QJsonObject object = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return object;
}

// An [x, y] pair in picture fractions, the form every "points" array uses.
QJsonArray point(double x, double y)
{
    return QJsonArray{x, y};
}

// The least a rectangle needs: two corners and nothing else, so the library fills in the other
// members.
QJsonObject rect(double x1, double y1, double x2, double y2)
{
    return {{"points", QJsonArray{point(x1, y1), point(x2, y2)}}};
}

// The shapes of a type as the cell keeps them.
QJsonArray shapesOf(QWidget* widget, const QString& type)
{
    // Rect and polygon getters go through call with an empty argument object, while line and point
    // getters take only the widget. Any type not named here is read as the grid.
    if (type == QLatin1String("rect"))
        return call(VC_GetRectInfo, widget, {}).value("shapes").toArray();
    if (type == QLatin1String("line"))
        return get(VC_GetLineInfo, widget).value("shapes").toArray();
    if (type == QLatin1String("polygon"))
        return call(VC_GetPolygonInfo, widget, {}).value("shapes").toArray();
    if (type == QLatin1String("point"))
        return get(VC_GetPointInfo, widget).value("shapes").toArray();
    // The grid is one object, not a list. Wrapping it in a one-element array lets callers count
    // and compare it like the other types, and no grid gives an empty array.
    const QJsonValue grid = get(VC_GetGridInfo, widget).value("grid");
    return grid.isObject() ? QJsonArray{grid} : QJsonArray();
}

// The grid takes one object under "grid", and the others take an array under "shapes". A type that
// matches none of the names falls through to the point setter.
QJsonObject setShapes(QWidget* widget, const QString& type, const QJsonValue& shapes)
{
    if (type == QLatin1String("grid"))
        return call(VC_SetGridInfo, widget, {{"grid", shapes}});
    const WidgetFunction setter = type == QLatin1String("rect")      ? VC_SetRectInfo
                                  : type == QLatin1String("line")    ? VC_SetLineInfo
                                  : type == QLatin1String("polygon") ? VC_SetPolygonInfo
                                                                     : VC_SetPointInfo;
    return call(setter, widget, {{"shapes", shapes}});
}

// Counts must match, then both coordinates of each point must lie within slack of the expected
// fraction. A QCOMPARE or QVERIFY failure here returns from this helper only, but the test is
// already marked failed.
void comparePoints(const QJsonArray& seen, const QVector<QPointF>& expected, double slack)
{
    QCOMPARE(seen.size(), expected.size());
    for (int index = 0; index < expected.size(); ++index) {
        const QJsonArray pair = seen.at(index).toArray();
        QVERIFY2(qAbs(pair.at(0).toDouble() - expected.at(index).x()) <= slack &&
                     qAbs(pair.at(1).toDouble() - expected.at(index).y()) <= slack,
                 qPrintable(QStringLiteral("point %1 is (%2, %3), expected (%4, %5)")
                                .arg(index)
                                .arg(pair.at(0).toDouble())
                                .arg(pair.at(1).toDouble())
                                .arg(expected.at(index).x())
                                .arg(expected.at(index).y())));
    }
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every slot below, and runs the
// data functions before their tests.
class TestVideoLibDraw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shapesReadBackExactly_data();
    void shapesReadBackExactly();
    void badShapesChangeNothing_data();
    void badShapesChangeNothing();
    void shapesStopAtTheBound();
    void textsReadBackAndRefuseBadInput();

    void dragDrawsRectangleOnThePicture_data();
    void dragDrawsRectangleOnThePicture();
    void dragOnTheVideoWindowReachesTheGrid();
    void gridClickTogglesTheCellUnderIt();
    void clicksAndDoubleClickDrawPolygon();
    void selectedShapeMovesAndItsHandleDrags();
    void shapeTheUserMayNotEditRefusesTheMouse();
    void deleteKeyAndCommandRemoveSelectedShape();
    void drawCallbackChoosesTheEvents();

    void pageGetsEachChangedDescription();
    void dragPacesDescriptionsAndSendsTheLast();
    void processGetsDescriptionAfterPlayAndOnChange();
    void pageGetsAnalyticsOnlyWhileOn();
    void pictureComesOnlyFromPageFolders();

private:
    // The grid the library context keeps for the widget. It exists only after init has called
    // VC_Initialize on the current widget.
    OpenVideo::CellGrid* grid() const { return OpenVideo::LibraryContext::instance().grid(m_widget.get()); }
    // Where a picture fraction of cell 0 is in the grid, worked out from the cell's rectangle.
    QPointF pixelOf(const QPointF& fraction, bool fill, const QRectF& zoom = QRectF(0, 0, 1, 1)) const;
    // Sends one synthesized mouse event straight to the grid, the way a page's input reaches the
    // widget.
    void mouse(QEvent::Type type, const QPointF& at);
    void click(const QPointF& at);
    void drag(const QPointF& from, const QPointF& to);
    void drawOn(const QString& shape);

    // Lives for the whole run. It holds config.json, the pictures folder used as the capture path,
    // and the fake process's log.
    QTemporaryDir m_dir;
    // A fresh top-level widget for every test, created in init and destroyed in cleanup.
    std::unique_ptr<QWidget> m_widget;
};

void TestVideoLibDraw::initTestCase()
{
    // The config path is set in the environment before any library call, so the local config lands
    // in the temporary directory.
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("pictures"))));
    // capturePath points at the pictures folder. pictureComesOnlyFromPageFolders relies on that
    // folder being the one pictures may come from.
    const QJsonDocument config(QJsonObject{
        {"localConfig", QJsonObject{{"capturePath", m_dir.filePath(QStringLiteral("pictures"))}}}});
    VC_Release(VC_SetLocalConfig(&config));
    // Only these five types are recorded. Events of any other type never reach events().
    for (VC_EventType type : {VC_EVENT_DRAW_END, VC_EVENT_DRAW_CHANGED, VC_EVENT_DRAW_REMOVED,
                              VC_EVENT_WINDOW_SELECTED, VC_EVENT_WINDOW_DOUBLE_CLICKED})
        VC_InstallEventCallback(type, recordEvent);
    VC_InstallMediaCallback(recordMedia);
    // Chained rather than replaced: captureLog forwards to whatever handler was there before.
    previousHandler() = qInstallMessageHandler(captureLog);
}

void TestVideoLibDraw::init()
{
    // Both records are cleared before the widget exists, so nothing from the previous test's
    // teardown is counted.
    events().clear();
    overlayFrames().clear();
    m_widget = std::make_unique<QWidget>();
    // 640x360 has the picture's 16:9 aspect. dragDrawsRectangleOnThePicture resizes it for its
    // square rows.
    m_widget->resize(640, 360);
    // The widget is shown, so it gets geometry and takes events, without appearing on screen.
    m_widget->setAttribute(Qt::WA_DontShowOnScreen);
    m_widget->show();
    VC_Release(VC_Initialize(m_widget.get()));
    // The size a stream's State gives the cell.
    grid()->view(0)->setPicture(kPicture);
}

// Stops any play on the widget before destroying it. The null check covers a test whose init did
// not complete.
void TestVideoLibDraw::cleanup()
{
    if (m_widget)
        VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

// Worked example with a 400x400 cell at (0, 0), keep mode and the whole picture. Scale is
// min(400/1600, 400/900) = 0.25, so the fitted size is 400x225 and its top edge is 200 - 112.5 =
// 87.5. Fraction (0.2, 0.3) then maps to (80, 87.5 + 67.5) = (80, 155).
QPointF TestVideoLibDraw::pixelOf(const QPointF& fraction, bool fill, const QRectF& zoom) const
{
    // A widget's geometry is given in its parent's coordinates. The result is used as a grid-local
    // position by mouse().
    const QRectF cell = grid()->view(0)->geometry();
    QRectF picture = cell;
    // In fill mode the picture is stretched over the whole cell. Only keep mode fits the shown
    // part into the cell and centres it.
    if (!fill) {
        const QSizeF shown(kPicture.width() * zoom.width(), kPicture.height() * zoom.height());
        const double scale = qMin(cell.width() / shown.width(), cell.height() / shown.height());
        const QSizeF fitted = shown * scale;
        picture = QRectF(cell.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    // With a zoom, only the zoomed part fills the picture rectangle. For zoom (0.5, 0.5, 0.5,
    // 0.5), fraction 0.6 becomes (0.6 - 0.5) / 0.5 = 0.2 of the way across.
    const QPointF inPart((fraction.x() - zoom.x()) / zoom.width(), (fraction.y() - zoom.y()) / zoom.height());
    return picture.topLeft() + QPointF(inPart.x() * picture.width(), inPart.y() * picture.height());
}

void TestVideoLibDraw::mouse(QEvent::Type type, const QPointF& at)
{
    // As a page's input reaches the widget: the grid is what lies under the point.
    QWidget* target = grid();
    // Rounding to a whole pixel is where a drawn point can move by up to half a pixel, and
    // kPixelSlack covers this.
    const QPoint local = at.toPoint();
    // A release reports no button held. A press, move or double click reports the left button
    // held, as a real left-button drag would.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // Window and global positions are derived from the grid, so handlers that use either agree
    // with the local point.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapTo(target->window(), local)),
                      QPointF(target->mapToGlobal(local)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void TestVideoLibDraw::click(const QPointF& at)
{
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseButtonRelease, at);
}

// The midpoint move makes the grid see a move before the final one, so a shape grows in two steps
// rather than jumping.
void TestVideoLibDraw::drag(const QPointF& from, const QPointF& to)
{
    mouse(QEvent::MouseButtonPress, from);
    mouse(QEvent::MouseMove, (from + to) / 2);
    mouse(QEvent::MouseMove, to);
    mouse(QEvent::MouseButtonRelease, to);
}

// Turns drawing on for one shape type and fails the test on a nonzero error code. A QCOMPARE
// failure returns only from this helper.
void TestVideoLibDraw::drawOn(const QString& shape)
{
    const QJsonObject reply = call(VC_SetDrawStatus, m_widget.get(), {{"enable", true}, {"shape", shape}});
    QCOMPARE(errorCode(reply), 0);
}

void TestVideoLibDraw::shapesReadBackExactly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("shape");
    // Sets every member a rectangle can carry, including a chosen id and editable false, so the
    // round trip checks each one.
    QTest::newRow("rect") << "rect"
                          << QJsonObject{{"id", 7},
                                         {"points", QJsonArray{point(0.125, 0.1), point(0.4, 0.55)}},
                                         {"color", "#00ff7f"},
                                         {"lineWidth", 3},
                                         {"fill", "#102030"},
                                         {"fillOpacity", 0.25},
                                         {"label", "door"},
                                         {"editable", false}};
    QTest::newRow("line with a direction")
        << "line"
        << QJsonObject{{"points", QJsonArray{point(0.1, 0.8), point(0.9, 0.8)}},
                       {"direction", "rightToLeft"}};
    // Thirty-two corners on a circle of radius 0.4 about the centre. Every coordinate stays within
    // 0.1 to 0.9, and the count is the most a polygon may have.
    QJsonArray corners;
    for (int corner = 0; corner < 32; ++corner)
        corners.append(point(0.5 + 0.4 * std::cos(corner * 0.19625), 0.5 + 0.4 * std::sin(corner * 0.19625)));
    QTest::newRow("polygon of the most corners")
        << "polygon" << QJsonObject{{"points", corners}, {"label", "zone"}};
    // A point exactly on the picture's corner checks that 0 and 1 are themselves inside the
    // allowed range.
    QTest::newRow("point on the picture's corner")
        << "point" << QJsonObject{{"points", QJsonArray{point(1, 0)}}};
    // The cells string holds one character per cell, rows times columns (here 2 x 3 = 6).
    QTest::newRow("grid") << "grid"
                          << QJsonObject{{"points", QJsonArray{point(0, 0), point(1, 1)}},
                                         {"rows", 2},
                                         {"columns", 3},
                                         {"cells", "010011"},
                                         {"fill", "#0000ff"},
                                         {"fillOpacity", 0.5}};
}

void TestVideoLibDraw::shapesReadBackExactly()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, shape);
    // The grid goes as a single object; every other type goes as a one-element list.
    const QJsonValue sent = type == QLatin1String("grid") ? QJsonValue(shape) : QJsonValue(QJsonArray{shape});
    QCOMPARE(errorCode(setShapes(m_widget.get(), type, sent)), 0);
    const QJsonArray kept = shapesOf(m_widget.get(), type);
    QCOMPARE(kept.size(), 1);
    const QJsonObject read = kept.first().toObject();
    // Every member sent must come back equal, doubles included, so the library must store the
    // fractions without rounding them.
    for (auto member = shape.constBegin(); member != shape.constEnd(); ++member)
        QVERIFY2(read.value(member.key()) == member.value(), qPrintable(member.key()));
    // The library adds "type" and gives an id. The rect row's sent id 7 is also checked by the
    // loop above.
    QCOMPARE(read.value("type").toString(), type);
    QVERIFY(read.value("id").toInt() > 0);
}

void TestVideoLibDraw::badShapesChangeNothing_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("shapes");
    QTest::addColumn<QString>("reason");
    // Wraps one shape in the list the setters expect. The reason column is a substring the error
    // message must contain.
    const auto one = [](const QJsonObject& shape) { return QJsonValue(QJsonArray{shape}); };
    QTest::newRow("rect of three points")
        << "rect" << one({{"points", QJsonArray{point(0, 0), point(1, 1), point(0.5, 0.5)}}})
        << "needs 2 points";
    QTest::newRow("point off the picture")
        << "point" << one({{"points", QJsonArray{point(1.01, 0.5)}}}) << "from 0 to 1";
    QJsonArray many;
    // Thirty-three corners, x from 0 to 0.8 along one line, one more than the most allowed.
    for (int corner = 0; corner < 33; ++corner)
        many.append(point(corner / 40.0, 0.5));
    QTest::newRow("polygon of 33 corners") << "polygon" << one({{"points", many}}) << "3 to 32 points";
    QTest::newRow("polygon of two corners")
        << "polygon" << one({{"points", QJsonArray{point(0, 0), point(1, 1)}}}) << "3 to 32 points";
    QJsonObject wide = rect(0.1, 0.1, 0.2, 0.2);
    wide.insert("lineWidth", 17);
    QTest::newRow("line width past 16") << "rect" << one(wide) << "lineWidth";
    QJsonObject named = rect(0.1, 0.1, 0.2, 0.2);
    named.insert("color", "red");
    QTest::newRow("colour by name") << "rect" << one(named) << "#rrggbb";
    QJsonObject upward{{"points", QJsonArray{point(0, 0), point(1, 1)}}, {"direction", "up"}};
    QTest::newRow("unknown direction") << "line" << one(upward) << "direction";
    QJsonObject label = rect(0.1, 0.1, 0.2, 0.2);
    label.insert("label", QString(129, QLatin1Char('x')));
    QTest::newRow("label too long") << "rect" << one(label) << "128";
    QJsonObject other = rect(0.1, 0.1, 0.2, 0.2);
    other.insert("type", "line");
    QTest::newRow("type of another command") << "rect" << one(other) << "type must be \"rect\"";
    QJsonObject first = rect(0.1, 0.1, 0.2, 0.2);
    first.insert("id", 4);
    // The same object twice, so id 4 appears twice in one call.
    QTest::newRow("id used twice") << "rect" << QJsonValue(QJsonArray{first, first}) << "id 4";
    QTest::newRow("grid of 65 rows") << "grid"
                                     << QJsonValue(QJsonObject{
                                            {"points", QJsonArray{point(0, 0), point(1, 1)}}, {"rows", 65}})
                                     << "rows";
    QTest::newRow("grid cells of the wrong length")
        << "grid"
        << QJsonValue(QJsonObject{{"points", QJsonArray{point(0, 0), point(1, 1)}},
                                  {"rows", 2},
                                  {"columns", 2},
                                  {"cells", "010"}})
        << "cells";
    // A bare object where a list is needed.
    QTest::newRow("not a list") << "rect" << QJsonValue(rect(0, 0, 1, 1)) << "array";
}

void TestVideoLibDraw::badShapesChangeNothing()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, shapes);
    QFETCH(QString, reason);
    // For the grid rows this rectangle object is sent as the grid itself. Sent first, it makes
    // "before" non-empty, which shows that a refused call keeps the earlier shapes rather than
    // clearing them.
    const QJsonObject good =
        type == QLatin1String("point") ? QJsonObject{{"points", QJsonArray{point(0.5, 0.5)}}}
        : type == QLatin1String("polygon")
            ? QJsonObject{{"points", QJsonArray{point(0.1, 0.1), point(0.5, 0.1), point(0.3, 0.4)}}}
            : rect(0.2, 0.2, 0.6, 0.6);
    QCOMPARE(
        errorCode(setShapes(m_widget.get(), type,
                            type == QLatin1String("grid") ? QJsonValue(good) : QJsonValue(QJsonArray{good}))),
        0);
    const QJsonArray before = shapesOf(m_widget.get(), type);
    const QJsonObject reply = setShapes(m_widget.get(), type, shapes);
    // -1 is the library's failure code, and errorModule carries the message checked below.
    QCOMPARE(errorCode(reply), -1);
    QVERIFY2(reply.value("errorModule").toString().contains(reason),
             qPrintable(reply.value("errorModule").toString()));
    QCOMPARE(shapesOf(m_widget.get(), type), before);
}

void TestVideoLibDraw::shapesStopAtTheBound()
{
    QJsonArray full;
    // kMaxShapes rectangles, each a tiny square near the corner, fill the bound exactly.
    for (int index = 0; index < OpenVideo::ShapeModel::kMaxShapes; ++index)
        full.append(rect(0.01, 0.01, 0.02, 0.02));
    QCOMPARE(errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", full}})), 0);
    const QJsonObject refused =
        call(VC_SetPointInfo, m_widget.get(),
             {{"shapes", QJsonArray{QJsonObject{{"points", QJsonArray{point(0.5, 0.5)}}}}}});
    // A single point is refused once rectangles fill the bound, so the bound counts shapes of
    // every type together.
    QCOMPARE(errorCode(refused), -1);
    QVERIFY(get(VC_GetPointInfo, m_widget.get()).value("shapes").toArray().isEmpty());
    // Nor does the mouse add one.
    drawOn("rect");
    // The drag lies on the picture, away from the tiny squares, so it would otherwise draw a new
    // rectangle.
    drag(pixelOf({0.5, 0.5}, false), pixelOf({0.8, 0.8}, false));
    QCOMPARE(shapesOf(m_widget.get(), "rect").size(), OpenVideo::ShapeModel::kMaxShapes);
    QVERIFY(eventsOf(VC_EVENT_DRAW_END).isEmpty());
}

void TestVideoLibDraw::textsReadBackAndRefuseBadInput()
{
    // Every text member with values in range, so the round trip compares the whole object.
    const QJsonObject text{{"id", 3},      {"text", "Gate 3"},   {"x", 0.02},    {"y", 0.03},
                           {"size", 0.05}, {"color", "#ffff00"}, {"clock", true}};
    QCOMPARE(errorCode(call(VC_SetTextOverlay, m_widget.get(), {{"texts", QJsonArray{text}}})), 0);
    const QJsonArray kept = get(VC_GetTextOverlay, m_widget.get()).value("texts").toArray();
    QCOMPARE(kept, QJsonArray{text});
    QJsonArray tooMany;
    // Seventeen entries (indexes 0 to 16), one more than the list may hold.
    for (int index = 0; index <= 16; ++index)
        tooMany.append(QJsonObject{{"text", "t"}});
    // In order: x past 1, text not a string, size zero, text of 257 characters, and too many
    // entries.
    for (const QJsonValue& bad :
         {QJsonValue(QJsonArray{QJsonObject{{"text", "t"}, {"x", 1.5}}}),
          QJsonValue(QJsonArray{QJsonObject{{"text", 5}}}),
          QJsonValue(QJsonArray{QJsonObject{{"text", "t"}, {"size", 0}}}),
          QJsonValue(QJsonArray{QJsonObject{{"text", QString(257, QLatin1Char('t'))}}}),
          QJsonValue(tooMany)}) {
        QCOMPARE(errorCode(call(VC_SetTextOverlay, m_widget.get(), {{"texts", bad}})), -1);
        // After each refusal the stored list must still be exactly the text set first.
        QCOMPARE(get(VC_GetTextOverlay, m_widget.get()).value("texts").toArray(), QJsonArray{text});
    }
}

void TestVideoLibDraw::dragDrawsRectangleOnThePicture_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QRectF>("zoom");
    const QRectF whole(0, 0, 1, 1);
    // Each row pairs a window shape with a ratio mode. The last row zooms into the lower-right
    // quarter of the picture.
    QTest::newRow("wide window, aspect kept") << QSize(640, 360) << false << whole;
    QTest::newRow("square window, aspect kept") << QSize(400, 400) << false << whole;
    QTest::newRow("wide window, filled") << QSize(640, 360) << true << whole;
    QTest::newRow("square window, filled") << QSize(400, 400) << true << whole;
    QTest::newRow("square window, zoomed") << QSize(400, 400) << false << QRectF(0.5, 0.5, 0.5, 0.5);
}

void TestVideoLibDraw::dragDrawsRectangleOnThePicture()
{
    QFETCH(QSize, window);
    QFETCH(bool, fill);
    QFETCH(QRectF, zoom);
    m_widget->resize(window);
    // The mode is set before the grid's size is awaited, so the cell geometry read by pixelOf
    // reflects both.
    QCOMPARE(errorCode(call(VC_SetWndRatioMode, m_widget.get(), {{"mode", fill ? "fill" : "keep"}})), 0);
    if (zoom != QRectF(0, 0, 1, 1))
        QCOMPARE(errorCode(call(
                     VC_EnableEZoom, m_widget.get(),
                     {{"x", zoom.x()}, {"y", zoom.y()}, {"width", zoom.width()}, {"height", zoom.height()}})),
                 0);
    // The resize reaches the grid through the event loop. QTRY_COMPARE runs that loop until the
    // grid has the window's size.
    QTRY_COMPARE(grid()->size(), window);
    drawOn("rect");
    // The corners lie at 20%/30% and 70%/90% of the shown part, so with a zoom they stay inside
    // the zoomed quarter.
    const QPointF from(zoom.x() + 0.2 * zoom.width(), zoom.y() + 0.3 * zoom.height());
    const QPointF to(zoom.x() + 0.7 * zoom.width(), zoom.y() + 0.9 * zoom.height());
    drag(pixelOf(from, fill, zoom), pixelOf(to, fill, zoom));

    const QVector<QJsonObject> finished = eventsOf(VC_EVENT_DRAW_END, "finished");
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().value("type").toString(), QStringLiteral("rect"));
    QCOMPARE(finished.first().value("wndIndex").toInt(), 0);
    // One screen pixel in picture fractions, scaled by the zoom and doubled. For a 360-pixel short
    // side and no zoom this gives 1.5 / 360 * 2, about 0.0083. For a 400x400 view at zoom 0.5 it
    // gives 1.5 * 0.5 / 400 * 2 = 0.00375.
    const double slack =
        kPixelSlack * zoom.width() / qMin(grid()->view(0)->width(), grid()->view(0)->height()) * 2;
    comparePoints(finished.first().value("points").toArray(), {from, to}, slack);
    QCOMPARE(shapesOf(m_widget.get(), "rect").size(), 1);
    // One drag gives exactly one editStarted and one editEnded, alongside its single "finished".
    QCOMPARE(eventsOf(VC_EVENT_DRAW_CHANGED, "editStarted").size(), 1);
    QCOMPARE(eventsOf(VC_EVENT_DRAW_CHANGED, "editEnded").size(), 1);
}

void TestVideoLibDraw::dragOnTheVideoWindowReachesTheGrid()
{
    // In window mode the user's mouse lands on the native window the picture is drawn into.
    OpenVideo::CellView* view = grid()->view(0);
    // The surface covers the cell's picture rectangle, standing in for the native window the
    // user's mouse lands on in window mode.
    auto* surface = new OpenVideo::VideoSurface(view);
    surface->setGeometry(view->pictureRect());
    surface->show();
    drawOn("line");
    // Picture fractions are worked out in grid pixels, then moved into the surface's own
    // coordinates.
    const QPointF from = surface->mapFrom(grid(), pixelOf({0.1, 0.5}, false).toPoint());
    const QPointF to = surface->mapFrom(grid(), pixelOf({0.9, 0.5}, false).toPoint());
    // These events go to the surface, not the grid. The code under test must pass them on for the
    // line to be drawn.
    const auto send = [surface](QEvent::Type type, const QPointF& at) {
        QMouseEvent event(type, at, QPointF(surface->mapToGlobal(at.toPoint())), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseButtonPress, from);
    send(QEvent::MouseMove, to);
    // The line grows with the mouse, before the button is let go.
    const QJsonArray growing = get(VC_GetLineInfo, m_widget.get()).value("shapes").toArray();
    QCOMPARE(growing.size(), 1);
    comparePoints(growing.first().toObject().value("points").toArray(), {{0.1, 0.5}, {0.9, 0.5}}, 0.01);
    send(QEvent::MouseButtonRelease, to);
    const QVector<QJsonObject> finished = eventsOf(VC_EVENT_DRAW_END, "finished");
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().value("type").toString(), QStringLiteral("line"));
    comparePoints(finished.first().value("points").toArray(), {{0.1, 0.5}, {0.9, 0.5}}, 0.01);
}

void TestVideoLibDraw::gridClickTogglesTheCellUnderIt()
{
    // A grid over the whole picture with 2 rows and 3 columns and no cells set.
    QCOMPARE(errorCode(call(VC_SetGridInfo, m_widget.get(),
                            {{"grid", QJsonObject{{"points", QJsonArray{point(0, 0), point(1, 1)}},
                                                  {"rows", 2},
                                                  {"columns", 3}}}})),
             0);
    drawOn("grid");
    // Row 1, column 2.
    click(pixelOf({0.9, 0.6}, false));
    QCOMPARE(get(VC_GetGridInfo, m_widget.get()).value("grid").toObject().value("cells").toString(),
             QStringLiteral("000001"));
    // Each toggle reports "changed" with the whole cells string.
    const QVector<QJsonObject> changed = eventsOf(VC_EVENT_DRAW_END, "changed");
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().value("cells").toString(), QStringLiteral("000001"));
    // Row 0, column 0, then the first again: off.
    click(pixelOf({0.1, 0.1}, false));
    click(pixelOf({0.9, 0.6}, false));
    QCOMPARE(get(VC_GetGridInfo, m_widget.get()).value("grid").toObject().value("cells").toString(),
             QStringLiteral("100000"));
}

void TestVideoLibDraw::clicksAndDoubleClickDrawPolygon()
{
    // Each click adds a corner, and nothing finishes until the polygon is closed.
    drawOn("polygon");
    const QVector<QPointF> corners{{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}};
    for (int index = 0; index < 3; ++index)
        click(pixelOf(corners.at(index), false));
    QVERIFY(eventsOf(VC_EVENT_DRAW_END).isEmpty());
    // The last corner by a double click: press, release, double click, release.
    click(pixelOf(corners.at(3), false));
    mouse(QEvent::MouseButtonDblClick, pixelOf(corners.at(3), false));
    mouse(QEvent::MouseButtonRelease, pixelOf(corners.at(3), false));

    const QVector<QJsonObject> finished = eventsOf(VC_EVENT_DRAW_END, "finished");
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().value("type").toString(), QStringLiteral("polygon"));
    comparePoints(finished.first().value("points").toArray(), corners, 0.01);
    // The double click closed the polygon: it did not ask for full screen.
    QVERIFY(eventsOf(VC_EVENT_WINDOW_DOUBLE_CLICKED).isEmpty());

    // The most corners close it on their own.
    for (int index = 0; index < 32; ++index)
        click(pixelOf({0.05 + index * 0.028, index % 2 ? 0.1 : 0.05}, false));
    // The loop's clicks step x by 0.028 from 0.05 to 0.918 and alternate y, so no two corners
    // coincide. The 32nd click closes the polygon without a double click.
    QCOMPARE(eventsOf(VC_EVENT_DRAW_END, "finished").size(), 2);
    QCOMPARE(eventsOf(VC_EVENT_DRAW_END, "finished").last().value("points").toArray().size(), 32);

    // With drawing off a double click is the cell's again.
    QCOMPARE(errorCode(call(VC_SetDrawStatus, m_widget.get(), {{"enable", false}})), 0);
    // With drawing off, the same gesture reaches the cell and is reported as a window double
    // click.
    mouse(QEvent::MouseButtonDblClick, pixelOf({0.5, 0.5}, false));
    QCOMPARE(eventsOf(VC_EVENT_WINDOW_DOUBLE_CLICKED).size(), 1);
}

void TestVideoLibDraw::selectedShapeMovesAndItsHandleDrags()
{
    QCOMPARE(
        errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", QJsonArray{rect(0.1, 0.1, 0.3, 0.3)}}})),
        0);
    drawOn("rect");
    // Pressing inside the rectangle at (0.2, 0.2) and releasing at (0.4, 0.5) moves it by (0.2,
    // 0.3), from 0.1..0.3 to 0.3..0.5 and 0.4..0.6.
    drag(pixelOf({0.2, 0.2}, false), pixelOf({0.4, 0.5}, false));
    QVector<QJsonObject> changed = eventsOf(VC_EVENT_DRAW_END, "changed");
    QCOMPARE(changed.size(), 1);
    comparePoints(changed.first().value("points").toArray(), {{0.3, 0.4}, {0.5, 0.6}}, 0.01);
    QCOMPARE(eventsOf(VC_EVENT_DRAW_CHANGED, "selected").size(), 1);
    // Dragging it did not draw a new one.
    QCOMPARE(shapesOf(m_widget.get(), "rect").size(), 1);

    // Its corner's handle.
    drag(pixelOf({0.5, 0.6}, false), pixelOf({0.9, 0.95}, false));
    // The drag began on the bottom-right corner at (0.5, 0.6), its handle, so only that corner
    // moves, to (0.9, 0.95), and the top-left stays.
    changed = eventsOf(VC_EVENT_DRAW_END, "changed");
    QCOMPARE(changed.size(), 2);
    comparePoints(changed.last().value("points").toArray(), {{0.3, 0.4}, {0.9, 0.95}}, 0.01);

    // Moved past the edge it stops at the picture's border, its size kept.
    drag(pixelOf({0.6, 0.6}, false), pixelOf({0.99, 0.2}, false));
    // Dragging from (0.6, 0.6) to (0.99, 0.2) shifts the rectangle by (+0.39, -0.4), to x
    // 0.69..1.29 and y 0.0..0.55. The right edge is held at 1.0, so the 0.6 width puts the left
    // edge at 0.4.
    comparePoints(eventsOf(VC_EVENT_DRAW_END, "changed").last().value("points").toArray(),
                  {{0.4, 0.0}, {1.0, 0.55}}, 0.01);
}

void TestVideoLibDraw::shapeTheUserMayNotEditRefusesTheMouse()
{
    QJsonObject fixed = rect(0.1, 0.1, 0.3, 0.3);
    // editable false must block mouse edits, even though the page set the shape itself.
    fixed.insert("editable", false);
    QCOMPARE(errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", QJsonArray{fixed}}})), 0);
    const QJsonArray before = shapesOf(m_widget.get(), "rect");
    // With drawing set to "none" the first drag neither draws nor moves anything.
    drawOn("none");
    drag(pixelOf({0.2, 0.2}, false), pixelOf({0.6, 0.6}, false));
    // Selected so a page can name it, then its handle and the Delete key.
    QCOMPARE(
        call(VC_SelectShape, m_widget.get(), {{"id", before.first().toObject().value("id")}}).value("id"),
        before.first().toObject().value("id"));
    // The shape is now selected by command, yet dragging its corner handle and pressing Delete
    // must still leave it as it was.
    drag(pixelOf({0.3, 0.3}, false), pixelOf({0.7, 0.7}, false));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(grid(), &press);

    // No draw event of any kind, and the stored points equal those read before the mouse was used.
    QVERIFY(eventsOf(VC_EVENT_DRAW_END).isEmpty());
    QVERIFY(eventsOf(VC_EVENT_DRAW_REMOVED).isEmpty());
    QJsonArray after = shapesOf(m_widget.get(), "rect");
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().toObject().value("points"), before.first().toObject().value("points"));
}

void TestVideoLibDraw::deleteKeyAndCommandRemoveSelectedShape()
{
    QCOMPARE(errorCode(call(VC_SetRectInfo, m_widget.get(),
                            {{"shapes", QJsonArray{rect(0.1, 0.1, 0.3, 0.3), rect(0.6, 0.6, 0.9, 0.9)}}})),
             0);
    drawOn("rect");
    // A click inside the first rectangle selects it, so the Delete key removes that one and leaves
    // the second.
    click(pixelOf({0.2, 0.2}, false));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(grid(), &press);
    QCOMPARE(eventsOf(VC_EVENT_DRAW_REMOVED, "deleted").size(), 1);
    QJsonArray left = shapesOf(m_widget.get(), "rect");
    QCOMPARE(left.size(), 1);
    const int id = left.first().toObject().value("id").toInt();
    // The command deletes by id and reports "deleted" with that id. The id is then unknown, so
    // selecting it again fails.
    QCOMPARE(errorCode(call(VC_SelectShape, m_widget.get(), {{"id", id}, {"delete", true}})), 0);
    QVERIFY(shapesOf(m_widget.get(), "rect").isEmpty());
    QCOMPARE(eventsOf(VC_EVENT_DRAW_REMOVED, "deleted").last().value("id").toInt(), id);
    QCOMPARE(errorCode(call(VC_SelectShape, m_widget.get(), {{"id", id}})), -1);
}

void TestVideoLibDraw::drawCallbackChoosesTheEvents()
{
    drawOn("rect");
    // Only "finished" is asked for, so the drag's editStarted and editEnded are not sent.
    QCOMPARE(errorCode(call(VC_SetDrawCallback, m_widget.get(), {{"events", QJsonArray{"finished"}}})), 0);
    drag(pixelOf({0.1, 0.1}, false), pixelOf({0.3, 0.3}, false));
    QCOMPARE(eventsOf(VC_EVENT_DRAW_END, "finished").size(), 1);
    QVERIFY(eventsOf(VC_EVENT_DRAW_CHANGED).isEmpty());

    QCOMPARE(errorCode(call(VC_SetDrawCallback, m_widget.get(), {{"events", QJsonArray{}}})), 0);
    drag(pixelOf({0.5, 0.5}, false), pixelOf({0.7, 0.7}, false));
    // The empty list stops every draw event. The one non-selection event left is the "finished"
    // from the first drag. Window selections are left out of the count because clicks on the cell
    // may select it.
    QCOMPARE(events().size() - eventsOf(VC_EVENT_WINDOW_SELECTED).size(), 1);
    // The filter only silences events, and the second rectangle is still drawn.
    QCOMPARE(shapesOf(m_widget.get(), "rect").size(), 2);

    const QJsonObject refused =
        call(VC_SetDrawCallback, m_widget.get(), {{"events", QJsonArray{"finished", "moved"}}});
    QCOMPARE(errorCode(refused), -1);
}

void TestVideoLibDraw::pageGetsEachChangedDescription()
{
    QCOMPARE(
        errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", QJsonArray{rect(0.1, 0.1, 0.3, 0.3)}}})),
        0);
    QVERIFY(overlayFrames().isEmpty());
    // Page output begins with what is drawn already.
    QCOMPARE(errorCode(call(VC_SetPageOutput, m_widget.get(), {{"enable", true}})), 0);
    QCOMPARE(overlayFrames().size(), 1);
    const OverlayFrame first = overlayFrames().first();
    QCOMPARE(first.cell, 0);
    QCOMPARE(first.format, VC_FORMAT_NONE);
    QVERIFY(first.keyFrame);
    QCOMPARE(first.timestampUs, qint64(-1));
    QCOMPARE(first.body.value("shapes").toArray().size(), 1);

    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(), {{"enable", true}})), 0);
    QCOMPARE(errorCode(call(VC_SetTextOverlay, m_widget.get(),
                            {{"texts", QJsonArray{QJsonObject{{"text", "Gate"}}}}})),
             0);
    // Each of these changes sends a new description, and the newest holds analytics, texts and
    // shapes together.
    const QJsonObject last = overlayFrames().last().body;
    QCOMPARE(last.value("analytics"), QJsonValue(true));
    QCOMPARE(last.value("texts").toArray().first().toObject().value("text").toString(),
             QStringLiteral("Gate"));
    QCOMPARE(last.value("shapes").toArray().size(), 1);

    // Everything gone is said too.
    VC_Release(VC_ClearGraphics(m_widget.get()));
    QCOMPARE(errorCode(call(VC_SetTextOverlay, m_widget.get(), {{"texts", QJsonArray{}}})), 0);
    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(), {{"enable", false}})), 0);
    // With no shapes, no texts and analytics off, every member is left out, so the raw bytes are
    // exactly an empty object.
    QCOMPARE(overlayFrames().last().raw, QByteArray("{}"));

    // A drag shows the shape as it grows.
    drawOn("rect");
    const int before = overlayFrames().size();
    drag(pixelOf({0.1, 0.1}, false), pixelOf({0.5, 0.5}, false));
    // The drag's moves and its release each change the shape, giving at least two further
    // descriptions.
    QVERIFY(overlayFrames().size() >= before + 2);
}

void TestVideoLibDraw::dragPacesDescriptionsAndSendsTheLast()
{
    QCOMPARE(errorCode(call(VC_SetPageOutput, m_widget.get(), {{"enable", true}})), 0);
    drawOn("rect");
    // Reads the second corner of the first shape, the corner a drag moves.
    const auto growingTo = [](const OverlayFrame& frame) {
        const QJsonArray points =
            frame.body.value("shapes").toArray().first().toObject().value("points").toArray();
        return QPointF(points.at(1).toArray().at(0).toDouble(), points.at(1).toArray().at(1).toDouble());
    };
    const double slack = 0.01;
    mouse(QEvent::MouseButtonPress, pixelOf({0.1, 0.1}, false));
    mouse(QEvent::MouseMove, pixelOf({0.2, 0.2}, false));
    // The first change of a drag goes at once.
    QVERIFY(!overlayFrames().isEmpty());
    QVERIFY(QLineF(growingTo(overlayFrames().last()), {0.2, 0.2}).length() < slack);
    // The count right after the first change is sent, against which held-back moves are measured.
    const int sent = overlayFrames().size();
    // Moves within the interval (no event loop runs between them) are held back, not each sent.
    constexpr int kMoves = 20;
    // Moves reach (0.2 + 0.02 * 20) = (0.6, 0.6). Sent without the event loop running, none of
    // them are released within the interval.
    for (int step = 1; step <= kMoves; ++step)
        mouse(QEvent::MouseMove, pixelOf({0.2 + 0.02 * step, 0.2 + 0.02 * step}, false));
    QCOMPARE(overlayFrames().size(), sent);
    // The last one held back follows once the interval is over, while the button is still down.
    QTRY_VERIFY_WITH_TIMEOUT(overlayFrames().size() == sent + 1 &&
                                 QLineF(growingTo(overlayFrames().last()), {0.6, 0.6}).length() < slack,
                             kProcessWaitMs + OpenVideo::OverlayThrottle::kMinOverlayIntervalMs);
    // A move and the release at once: the release's description goes without waiting.
    mouse(QEvent::MouseMove, pixelOf({0.7, 0.7}, false));
    mouse(QEvent::MouseButtonRelease, pixelOf({0.7, 0.7}, false));
    // The release was sent without running the event loop, so the newest description at (0.7, 0.7)
    // was sent without waiting for the interval.
    QVERIFY(overlayFrames().size() > sent + 1);
    QVERIFY(QLineF(growingTo(overlayFrames().last()), {0.7, 0.7}).length() < slack);
    QCOMPARE(eventsOf(VC_EVENT_DRAW_END, "finished").size(), 1);
}

void TestVideoLibDraw::processGetsDescriptionAfterPlayAndOnChange()
{
    // The fake media process is expected next to the test binary and writes the commands it
    // receives to the log named below.
    const QString fake = QCoreApplication::applicationDirPath() + QStringLiteral("/videolib_fake_media");
    QVERIFY(QFileInfo::exists(fake));
    const QString log = m_dir.filePath(QStringLiteral("process.log"));
    qputenv("LOCALSERVICE_MEDIA_PROCESS", fake.toLocal8Bit());
    qputenv("LOCALSERVICE_FAKE_MEDIA_LOG", log.toLocal8Bit());
    // Reads the log afresh on each call. A missing file gives an empty list so the QTRY loops
    // simply keep waiting.
    const auto lines = [&log] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    QCOMPARE(
        errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", QJsonArray{rect(0.1, 0.1, 0.3, 0.3)}}})),
        0);
    QCOMPARE(errorCode(call(VC_Play, m_widget.get(), {{"url", "rtsp://192.0.2.1/stream"}, {"wndIndex", 0}})),
             0);
    // The run starts without overlays: the description follows its Play.
    QTRY_VERIFY_WITH_TIMEOUT(lines().size() >= 2, kProcessWaitMs);
    QVERIFY(lines().at(0).startsWith(QStringLiteral("Play 0 ")));
    QVERIFY(lines().at(1).startsWith(QStringLiteral("Overlay 0 0 ")));
    // section from the fourth space-separated field to the end keeps the whole JSON, even if it
    // contains spaces.
    const QJsonObject sent =
        QJsonDocument::fromJson(lines().at(1).section(QLatin1Char(' '), 3).toUtf8()).object();
    QCOMPARE(sent.value("shapes").toArray().first().toObject().value("points"),
             QJsonValue(QJsonArray{point(0.1, 0.1), point(0.3, 0.3)}));

    QCOMPARE(errorCode(call(VC_ClearShapeByType, m_widget.get(), {{"type", "rect"}})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lines().size() >= 3, kProcessWaitMs);
    // Clearing the only rectangle sends the empty description to the process, too.
    QCOMPARE(lines().at(2), QStringLiteral("Overlay 0 0 {}"));
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    // The process path is unset so later tests do not start the fake process.
    qunsetenv("LOCALSERVICE_MEDIA_PROCESS");
}

void TestVideoLibDraw::pageGetsAnalyticsOnlyWhileOn()
{
    const QString fake = QCoreApplication::applicationDirPath() + QStringLiteral("/videolib_fake_media");
    qputenv("LOCALSERVICE_MEDIA_PROCESS", fake.toLocal8Bit());
    // More than a page is handed.
    qputenv("LOCALSERVICE_FAKE_MEDIA_ANALYTICS", "70");
    const auto analyticsFrames = [] {
        QVector<OverlayFrame> found;
        for (const OverlayFrame& frame : overlayFrames()) {
            // Only frames whose analytics member is an object count. The "analytics": true flag
            // seen in pageGetsEachChangedDescription does not.
            if (frame.body.contains("analytics") && frame.body.value("analytics").isObject())
                found.append(frame);
        }
        return found;
    };
    // Exactly one log line for an answer's timestamp. The test expects answer n to carry n * 1000
    // microseconds.
    const auto answered = [](qint64 timestampUs) {
        return processLog().filter(QStringLiteral("answered %1").arg(timestampUs)).size() == 1;
    };
    QCOMPARE(
        errorCode(call(VC_SetRectInfo, m_widget.get(), {{"shapes", QJsonArray{rect(0.1, 0.1, 0.3, 0.3)}}})),
        0);
    QCOMPARE(errorCode(call(VC_SetPageOutput, m_widget.get(), {{"enable", true}})), 0);
    // Answers 1 and 2: the Play and the description after it, with analytics off.
    QCOMPARE(errorCode(call(VC_Play, m_widget.get(), {{"url", "rtsp://192.0.2.1/a"}, {"wndIndex", 0}})), 0);
    // Answer 2 comes after the description that follows Play. With analytics off, no analytics
    // reached the page by then.
    QTRY_VERIFY_WITH_TIMEOUT(answered(2000), kProcessWaitMs);
    QVERIFY(analyticsFrames().isEmpty());

    // Answer 3: to the description that turned them on.
    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(), {{"enable", true}})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(answered(3000), kProcessWaitMs);
    QCOMPARE(analyticsFrames().size(), 1);
    const OverlayFrame frame = analyticsFrames().first();
    QCOMPARE(frame.cell, 0);
    // The frame's timestamp and the analytics' own timestamp both match the answer they came from.
    QCOMPARE(frame.timestampUs, qint64(3000));
    const QJsonObject analytics = frame.body.value("analytics").toObject();
    QCOMPARE(analytics.value("timestampUs").toDouble(), 3000.0);
    QCOMPARE(analytics.value("objects").toArray().size(), 64);
    QCOMPARE(analytics.value("objects").toArray().first().toObject().value("label").toString(),
             QStringLiteral("Human"));
    // Only analytics: the page keeps its shapes.
    QCOMPARE(frame.body.keys(), QStringList{"analytics"});

    // Answer 4: off again.
    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(), {{"enable", false}})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(answered(4000), kProcessWaitMs);
    // After answer 4, sent with analytics off, still only the one frame.
    QCOMPARE(analyticsFrames().size(), 1);
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    qunsetenv("LOCALSERVICE_FAKE_MEDIA_ANALYTICS");
    qunsetenv("LOCALSERVICE_MEDIA_PROCESS");
}

void TestVideoLibDraw::pictureComesOnlyFromPageFolders()
{
    // A 2:1 picture filled with a half-transparent colour, so both scaling and alpha handling show
    // in what the page receives.
    QImage wide(1000, 500, QImage::Format_RGBA8888);
    wide.fill(QColor(10, 200, 30, 128));
    // Inside the pictures folder set as capturePath in initTestCase. The other copy is in a
    // temporary folder outside it.
    const QString inside = m_dir.filePath(QStringLiteral("pictures/logo.png"));
    QVERIFY(wide.save(inside));
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("logo.png"));
    QVERIFY(wide.save(outside));

    const QJsonObject refused = call(VC_SetPicInfoToPlayer, m_widget.get(),
                                     {{"pictures", QJsonArray{QJsonObject{{"path", outside}}}}});
    QCOMPARE(errorCode(refused), -1);
    // The message begins with the function's name.
    QVERIFY(refused.value("errorModule").toString().startsWith("VC_SetPicInfoToPlayer: "));
    // A link inside the folder to a file outside it is outside too.
    QVERIFY(QFile::link(outside, m_dir.filePath(QStringLiteral("pictures/link.png"))));
    QCOMPARE(errorCode(call(
                 VC_SetPicInfoToPlayer, m_widget.get(),
                 {{"pictures", QJsonArray{QJsonObject{{"path", m_dir.filePath("pictures/link.png")}}}}})),
             -1);

    // Page output is needed so the accepted picture shows up in an overlay frame.
    QCOMPARE(errorCode(call(VC_SetPageOutput, m_widget.get(), {{"enable", true}})), 0);
    const QJsonObject shown =
        call(VC_SetPicInfoToPlayer, m_widget.get(),
             {{"pictures", QJsonArray{QJsonObject{{"path", inside}, {"x", 0.8}, {"opacity", 0.7}}}}});
    QCOMPARE(errorCode(shown), 0);
    const QJsonObject sent = overlayFrames().last().body.value("pictures").toArray().first().toObject();
    const int width = sent.value("pixelWidth").toInt();
    const int height = sent.value("pixelHeight").toInt();
    // The picture sent is scaled to at most 65536 pixels while keeping its 2:1 shape within 1%.
    QVERIFY(width * height <= 65536);
    QVERIFY(qAbs(double(width) / height - 2.0) < 0.02);
    // Pixels travel as base64 RGBA, four bytes each, and the next check reads the first pixel's
    // bytes.
    const QByteArray rgba = QByteArray::fromBase64(sent.value("rgba").toString().toLatin1());
    QCOMPARE(rgba.size(), width * height * 4);
    // Not premultiplied.
    QCOMPARE(QByteArray(rgba.constData(), 4), QByteArray("\x0a\xc8\x1e\x80", 4));
    // Only pixels go to the page, never the file path.
    QVERIFY(!sent.contains("path"));

    // Eight at most; the ninth changes nothing.
    QJsonArray nine;
    for (int index = 0; index < 9; ++index)
        nine.append(QJsonObject{{"path", inside}});
    // Nine pictures are refused as a whole. Eight, the same list less one, are accepted and all
    // eight are sent.
    QCOMPARE(errorCode(call(VC_SetPicInfoToPlayer, m_widget.get(), {{"pictures", nine}})), -1);
    nine.removeLast();
    QCOMPARE(errorCode(call(VC_SetPicInfoToPlayer, m_widget.get(), {{"pictures", nine}})), 0);
    QCOMPARE(overlayFrames().last().body.value("pictures").toArray().size(), 8);
}

// Creates the QApplication that the widgets and sendEvent calls need, then runs every slot.
QTEST_MAIN(TestVideoLibDraw)
#include "tst_videolib_draw.moc"
