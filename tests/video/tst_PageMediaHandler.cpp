/*
 * Checks PageMediaHandler::onMedia, the callback installed into the library with
 * VC_InstallMediaCallback. For each packet it encodes a frame into the target VideoWidget's
 * mediaQueue, and it emits mediaReady later on the event loop, once per batch and never inside the
 * library's call. Null or unframeable input and widgets that are not VideoWidgets are ignored.
 * Each widget is built on a SimulatedDesktop.
 */
#include "native/SimulatedDesktop.h"
#include "video/MediaFrame.h"
#include "video/PageMediaHandler.h"
#include "video/VideoWidget.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

class tst_PageMediaHandler : public QObject
{
    Q_OBJECT

private slots:
    void installsItselfAsTheLibrarysCallback();
    void queuesFramesAndTellsOncePerBatch();
    void tellsTheWidgetsThreadFromTheLibrarysThread();
    void ignoresWhatItCannotFrame();
    void widgetGoneBeforeTheNewsArrives();
};

namespace
{

VC_MediaPacket videoPacket(int cell, const QByteArray& payload)
{
    // The packet points into payload, which must outlive it.
    return VC_MediaPacket{cell, VC_MEDIA_VIDEO, VC_FORMAT_H264,      true,
                          0,    40000,          payload.constData(), payload.size()};
}

} // namespace

void tst_PageMediaHandler::installsItselfAsTheLibrarysCallback()
{
    // Installing null returns the current handler; restoring `before` afterwards returns the one
    // install set, which must be onMedia.
    const VC_MediaHandler before = VC_InstallMediaCallback(nullptr);
    PageMediaHandler::install();
    QVERIFY(VC_InstallMediaCallback(before) == &PageMediaHandler::onMedia);
}

void tst_PageMediaHandler::queuesFramesAndTellsOncePerBatch()
{
    SimulatedDesktop desktop;
    VideoWidget widget(desktop);
    QSignalSpy ready(&widget, &VideoWidget::mediaReady);
    const QByteArray payload("access unit");
    const VC_MediaPacket first = videoPacket(0, payload);
    const VC_MediaPacket second = videoPacket(1, payload);

    PageMediaHandler::onMedia(&widget, &first);
    PageMediaHandler::onMedia(&widget, &second);
    // Never inside the library's call, even on the widget's own thread.
    QCOMPARE(ready.count(), 0);
    // Two packets arrive as one notification, delivered once the event loop runs; the pause below
    // shows that no second one follows.
    QTRY_COMPARE(ready.count(), 1);
    QTest::qWait(10);
    QCOMPARE(ready.count(), 1);

    const QList<MediaFrame::Frame> frames = widget.mediaQueue().takeAll();
    QCOMPARE(frames.size(), 2);
    // Each frame is the header followed by the untouched payload.
    QCOMPARE(frames.at(0).bytes.mid(MediaFrame::kHeaderBytes), payload);
    QCOMPARE(frames.at(1).header.cell, 1);
    QCOMPARE(MediaFrame::decode(frames.at(1).bytes)->cell, 1);

    // The queue was emptied by takeAll, so a new packet starts a new batch and brings a second
    // notification.
    PageMediaHandler::onMedia(&widget, &first);
    QTRY_COMPARE(ready.count(), 2);
}

void tst_PageMediaHandler::tellsTheWidgetsThreadFromTheLibrarysThread()
{
    SimulatedDesktop desktop;
    VideoWidget widget(desktop);
    QThread* toldOn = nullptr;
    // Records the thread on which the slot ran.
    connect(&widget, &VideoWidget::mediaReady, this, [&toldOn] { toldOn = QThread::currentThread(); });
    const QByteArray payload(4096, 'v');

    std::thread library([&widget, &payload] {
        for (int cell = 0; cell < 4; ++cell) {
            const VC_MediaPacket packet = videoPacket(cell, payload);
            PageMediaHandler::onMedia(&widget, &packet);
        }
    });
    // Joining first means all four packets are queued before the event loop gets a chance to run.
    library.join();

    QTRY_VERIFY(toldOn);
    QCOMPARE(toldOn, QThread::currentThread());
    QCOMPARE(widget.mediaQueue().takeAll().size(), 4);
}

void tst_PageMediaHandler::ignoresWhatItCannotFrame()
{
    SimulatedDesktop desktop;
    VideoWidget widget(desktop);
    QWidget plain;
    QSignalSpy ready(&widget, &VideoWidget::mediaReady);
    const QByteArray payload("x");
    // A cell of 300 is one the handler cannot frame, so it must be refused.
    const VC_MediaPacket badCell = videoPacket(300, payload);
    const VC_MediaPacket good = videoPacket(0, payload);

    // A null packet, an unframeable cell, a null widget and a widget that is not a VideoWidget are
    // each ignored: no notification, and the queue stays empty.
    PageMediaHandler::onMedia(&widget, nullptr);
    PageMediaHandler::onMedia(&widget, &badCell);
    PageMediaHandler::onMedia(nullptr, &good);
    PageMediaHandler::onMedia(&plain, &good);
    QTest::qWait(10);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(widget.mediaQueue().bytes(), 0);
}

void tst_PageMediaHandler::widgetGoneBeforeTheNewsArrives()
{
    SimulatedDesktop desktop;
    auto* widget = new VideoWidget(desktop);
    const QByteArray payload("x");
    const VC_MediaPacket packet = videoPacket(0, payload);
    PageMediaHandler::onMedia(widget, &packet);
    // Deleting the widget while its notification is pending, then running the loop, must not touch
    // the freed widget.
    delete widget;
    // The queued news goes with its widget.
    QTest::qWait(10);
}

// A full application object is needed here because real widgets are created.
QTEST_MAIN(tst_PageMediaHandler)

#include "tst_PageMediaHandler.moc"
