// Page output of the stand-in library: what the service's page route gets without GStreamer.
#include "video/VideoControl.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace
{

// Timeout in milliseconds for every QTRY wait in this file.
constexpr int kWaitMs = 2000;

// Copy of one delivered media packet. Holding a copy lets the test check it after the callback
// returns.
struct Packet {
    QWidget* widget;
    int cell;
    VC_MediaKind kind;
    VC_MediaFormat format;
    bool keyFrame;
    QByteArray data;

    // Parses the payload as JSON; a picture payload is not JSON and gives an empty object.
    QJsonObject json() const { return QJsonDocument::fromJson(data).object(); }
};

// Guards packets, which collect appends to and the test reads.
QMutex packetMutex;
QList<Packet> packets;

// Media callback installed in initTestCase. QByteArray(data, size) makes a deep copy of the
// payload bytes.
void collect(QWidget* widget, const VC_MediaPacket* packet)
{
    QMutexLocker lock(&packetMutex);
    packets.append({widget, packet->cell, packet->kind, packet->format, packet->keyFrame,
                    QByteArray(packet->data, int(packet->size))});
}

// Returns a copy taken under the lock, so callers can iterate without holding packetMutex.
QList<Packet> received()
{
    QMutexLocker lock(&packetMutex);
    return packets;
}

// A cell of -1 matches packets of any cell.
QList<Packet> ofKind(VC_MediaKind kind, int cell = -1)
{
    QList<Packet> matching;
    for (const Packet& packet : received()) {
        if (packet.kind == kind && (cell < 0 || packet.cell == cell))
            matching.append(packet);
    }
    return matching;
}

// Sends params to a VC_* function as an array or object document. A null reply is turned into
// {"errorCode": 0}, so every caller can read errorCode the same way. The reply is released only
// after its object has been copied out.
QJsonObject call(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                 const QJsonValue& params)
{
    // A value that is not an array goes through toObject, which gives an empty object for anything
    // that is not an object.
    const QJsonDocument request =
        params.isArray() ? QJsonDocument(params.toArray()) : QJsonDocument(params.toObject());
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject{{"errorCode", 0}};
    VC_Release(reply);
    return result;
}

QJsonObject enable(QWidget* widget, bool on = true)
{
    return call(VC_SetPageOutput, widget, QJsonObject{{"enable", on}});
}

} // namespace

class StandInPageOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryNamesJpegOnly();
    void refusesBadParams_data();
    void refusesBadParams();
    void playGivesConfigThenPicturesOfTheCellsColourUntilStop_data();
    void playGivesConfigThenPicturesOfTheCellsColourUntilStop();
    void layoutIsSentOnEnableAndOnEveryChange();
    void hidingOrDisablingEndsPlayingCells();
    void withoutPageOutputNothingIsSent();
    void destroyedWidgetIsNeverNamed();

private:
    // A new widget is made for each case in init; unique_ptr lets destroyedWidgetIsNeverNamed
    // destroy it mid-case.
    std::unique_ptr<QWidget> m_widget;
};

void StandInPageOutputTest::initTestCase()
{
    VC_InstallMediaCallback(collect);
    // Installing the same callback a second time must return the previous one, which is collect
    // itself.
    QVERIFY(VC_InstallMediaCallback(collect) == &collect);
}

void StandInPageOutputTest::init()
{
    m_widget = std::make_unique<QWidget>();
    m_widget->resize(320, 240);
    // The widget is initialised before packets is cleared, so anything emitted during
    // initialisation is discarded before the case starts.
    VC_Release(VC_Initialize(m_widget.get()));
    QMutexLocker lock(&packetMutex);
    packets.clear();
}

void StandInPageOutputTest::cleanup()
{
    m_widget.reset();
}

void StandInPageOutputTest::queryNamesJpegOnly()
{
    // A query needs no widget; the reply offers only JPEG delivery and no video or audio codecs.
    const QJsonObject reply = call(VC_SetPageOutput, nullptr, QJsonObject{{"query", true}});
    QCOMPARE(reply, (QJsonObject{{"errorCode", 0},
                                 {"delivery", QJsonArray{"jpeg"}},
                                 {"video", QJsonArray()},
                                 {"audio", QJsonArray()}}));
}

void StandInPageOutputTest::refusesBadParams_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("withWidget");
    // Rows cover a missing or non-boolean enable, an unknown delivery, ill-typed codec lists and a
    // null widget.
    QTest::newRow("no enable") << QJsonObject{{"delivery", "mse"}} << true;
    QTest::newRow("enable as text") << QJsonObject{{"enable", "true"}} << true;
    QTest::newRow("unknown delivery") << QJsonObject{{"enable", true}, {"delivery", "rtp"}} << true;
    QTest::newRow("video not a list") << QJsonObject{{"enable", true}, {"video", "h264"}} << true;
    QTest::newRow("audio list of numbers") << QJsonObject{{"enable", true}, {"audio", QJsonArray{1}}} << true;
    QTest::newRow("no widget") << QJsonObject{{"enable", true}} << false;
}

void StandInPageOutputTest::refusesBadParams()
{
    QFETCH(QJsonObject, params);
    QFETCH(bool, withWidget);
    const QJsonObject reply = call(VC_SetPageOutput, withWidget ? m_widget.get() : nullptr, params);
    // Refusals carry errorCode -1 and an errorModule naming the function, and emit no packet.
    QCOMPARE(reply.value("errorCode").toInt(), -1);
    QVERIFY(reply.value("errorModule").toString().startsWith("VC_SetPageOutput: "));
    QVERIFY(received().isEmpty());
}

void StandInPageOutputTest::playGivesConfigThenPicturesOfTheCellsColourUntilStop_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("cell 0 red") << 0 << QColor(Qt::red);
    QTest::newRow("cell 3 white") << 3 << QColor(Qt::white);
}

void StandInPageOutputTest::playGivesConfigThenPicturesOfTheCellsColourUntilStop()
{
    QFETCH(int, cell);
    QFETCH(QColor, colour);
    // A 2 x 2 layout of cells 0 to 3 on the 320 x 240 widget.
    call(VC_SetLayout, m_widget.get(),
         QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    QCOMPARE(enable(m_widget.get()).value("errorCode").toInt(), 0);
    QCOMPARE(call(VC_Play, m_widget.get(), QJsonObject{{"wndIndex", cell}}).value("wndIndex").toInt(), cell);
    // Waits for at least three pictures from the playing cell.
    QTRY_VERIFY_WITH_TIMEOUT(ofKind(VC_MEDIA_VIDEO, cell).size() >= 3, kWaitMs);

    QList<Packet> cellPackets;
    for (const Packet& packet : received()) {
        if (packet.cell == cell)
            cellPackets.append(packet);
    }
    QCOMPARE(cellPackets.first().kind, VC_MEDIA_CONFIG);
    const QJsonObject config = cellPackets.first().json();
    QCOMPARE(
        config,
        (QJsonObject{{"track", "video"}, {"format", 5}, {"codec", "jpeg"}, {"width", 160}, {"height", 120}}));
    // The configuration is announced only once for the cell however many pictures follow.
    QCOMPARE(ofKind(VC_MEDIA_CONFIG, cell).size(), 1);
    // 1 - cell % 2 gives cell 1 for both rows (0 → 1, 3 → 0 ... 1 - 1 = 0 for cell 3), a cell that
    // was never played and must get no pictures.
    QVERIFY(ofKind(VC_MEDIA_VIDEO, 1 - cell % 2).isEmpty());
    const Packet picture = ofKind(VC_MEDIA_VIDEO, cell).last();
    QCOMPARE(picture.format, VC_FORMAT_JPEG);
    QVERIFY(picture.keyFrame);
    QCOMPARE(picture.widget, m_widget.get());
    const QImage image = QImage::fromData(picture.data, "JPEG");
    QCOMPARE(image.size(), QSize(160, 120));
    // Centre pixel (80, 60) of the 160 x 120 picture; a tolerance of 16 per channel allows for
    // JPEG loss.
    const QColor centre = image.pixelColor(80, 60);
    QVERIFY2(qAbs(centre.red() - colour.red()) < 16 && qAbs(centre.green() - colour.green()) < 16 &&
                 qAbs(centre.blue() - colour.blue()) < 16,
             qPrintable(centre.name()));

    call(VC_Stop, m_widget.get(), QJsonObject{{"wndIndex", cell}});
    // The end packet is already present right after VC_Stop returns.
    QCOMPARE(received().last().kind, VC_MEDIA_END);
    QCOMPARE(received().last().cell, cell);
    const int afterStop = received().size();
    // Waits 120 ms and expects no packet after the end packet.
    QTest::qWait(3 * 40);
    QCOMPARE(received().size(), afterStop);
}

void StandInPageOutputTest::layoutIsSentOnEnableAndOnEveryChange()
{
    enable(m_widget.get());
    // Enabling alone sends one layout packet, tagged cell 255, describing the single default cell.
    QCOMPARE(ofKind(VC_MEDIA_LAYOUT).size(), 1);
    QCOMPARE(ofKind(VC_MEDIA_LAYOUT).first().cell, 255);
    QCOMPARE(ofKind(VC_MEDIA_LAYOUT).first().json().value("cells").toArray().size(), 1);

    call(VC_SetLayout, m_widget.get(),
         QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    call(VC_SelectPlayWindow, m_widget.get(), QJsonObject{{"wndIndex", 2}});
    const QList<Packet> layouts = ofKind(VC_MEDIA_LAYOUT);
    // Three layout packets: one from enabling, one from VC_SetLayout and one from the selection
    // change.
    QCOMPARE(layouts.size(), 3);
    const QJsonObject layout = layouts.last().json();
    QCOMPARE(layout.value("selected").toInt(), 2);
    QCOMPARE(layout.value("fullScreenCell").toInt(), -1);
    const QJsonArray cells = layout.value("cells").toArray();
    QCOMPARE(cells.size(), 4);
    // Cell 3 is the lower right quarter, with position and size given as fractions of the widget:
    // 0.5 each.
    QCOMPARE(cells.at(3).toObject(), (QJsonObject{{"index", 3},
                                                  {"x", 0.5},
                                                  {"y", 0.5},
                                                  {"width", 0.5},
                                                  {"height", 0.5},
                                                  {"hidden", false},
                                                  {"fill", false}}));
    QVERIFY(layout.value("colors").toObject().value("selectedBorder").toString().startsWith('#'));

    VC_SetWndColor("#000000", "#101010", "#404040", "#00ff00");
    // The colour change reaches the page asynchronously, hence the wait for the fourth layout
    // packet.
    QTRY_COMPARE_WITH_TIMEOUT(ofKind(VC_MEDIA_LAYOUT).size(), 4, kWaitMs);
    QCOMPARE(ofKind(VC_MEDIA_LAYOUT).last().json().value("colors").toObject().value("selectedBorder"),
             QJsonValue("#00ff00"));
    // VC_SetWndColor takes no widget, so these colours stay in effect for the cases that follow.
    VC_SetWndColor("#101010", "#202020", "#505050", "#ffcc00");
}

void StandInPageOutputTest::hidingOrDisablingEndsPlayingCells()
{
    call(VC_SetLayout, m_widget.get(), QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}});
    enable(m_widget.get());
    call(VC_Play, m_widget.get(), QJsonObject{{"wndIndex", 0}});
    call(VC_Play, m_widget.get(), QJsonObject{{"wndIndex", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(!ofKind(VC_MEDIA_VIDEO, 1).isEmpty(), kWaitMs);

    VC_HideWindow(m_widget.get(), 1);
    // Hiding a playing cell ends it at once and marks it hidden in the next layout packet.
    QCOMPARE(ofKind(VC_MEDIA_END, 1).size(), 1);
    QVERIFY(ofKind(VC_MEDIA_LAYOUT)
                .last()
                .json()
                .value("cells")
                .toArray()
                .at(1)
                .toObject()
                .value("hidden")
                .toBool());
    // The remaining cell takes the whole widget: a new size, so a new announcement.
    QTRY_COMPARE_WITH_TIMEOUT(ofKind(VC_MEDIA_CONFIG, 0).size(), 2, kWaitMs);
    // With cell 1 hidden, cell 0 is announced again at the full widget width of 320.
    QCOMPARE(ofKind(VC_MEDIA_CONFIG, 0).last().json().value("width").toInt(), 320);

    enable(m_widget.get(), false);
    // Turning page output off ends the cell still playing; nothing is sent in the 120 ms that
    // follow.
    QCOMPARE(ofKind(VC_MEDIA_END, 0).size(), 1);
    const int afterDisable = received().size();
    QTest::qWait(3 * 40);
    QCOMPARE(received().size(), afterDisable);
}

void StandInPageOutputTest::withoutPageOutputNothingIsSent()
{
    // Page output was never enabled, so playing must send nothing at all.
    call(VC_Play, m_widget.get(), QJsonObject{{"wndIndex", 0}});
    QTest::qWait(3 * 40);
    QVERIFY(received().isEmpty());
}

void StandInPageOutputTest::destroyedWidgetIsNeverNamed()
{
    enable(m_widget.get());
    call(VC_Play, m_widget.get(), QJsonObject{{"wndIndex", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(!ofKind(VC_MEDIA_VIDEO, 0).isEmpty(), kWaitMs);
    const int before = received().size();
    // After the widget is destroyed no further packet arrives, so none can name the dead widget.
    m_widget.reset();
    QTest::qWait(3 * 40);
    QCOMPARE(received().size(), before);
}

// QTEST_MAIN creates a QApplication, which the QWidget objects need.
QTEST_MAIN(StandInPageOutputTest)
#include "tst_standinpageoutput.moc"
