/*
 * Feeds a widget's playing cells to the media handler as single-colour JPEG pictures, driven by a
 * timer every kFrameIntervalMs. Each tick first runs sync, which ends cells that stopped or were
 * hidden and sends the layout if it changed. Then each playing cell gets a configuration message
 * when its size is new, followed by a picture. m_configured remembers each cell's announced size
 * and so marks the cells that must be ended. setEnabled creates or deletes the feed as a child of
 * the widget.
 */
#include "standins/video_control/PageFeed.h"

#include "standins/video_control/LayoutRegistry.h"
#include "standins/video_control/MediaOutlet.h"
#include "videoshared/LayoutMessage.h"
#include "videoshared/MediaMessage.h"

#include <QBuffer>
#include <QImage>
#include <QThread>
#include <QWidget>

namespace VideoControlStandIn
{

namespace
{

constexpr int kBorderWidth = 1;

QByteArray jpeg(const QSize& size, const QColor& color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", PageFeed::kJpegQuality);
    return bytes;
}

} // namespace

PageFeed* PageFeed::of(QWidget* widget)
{
    // Only direct children are searched, so a feed belongs to the one widget it was made for.
    return widget ? widget->findChild<PageFeed*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool PageFeed::setEnabled(QWidget* widget, bool enabled)
{
    // A QObject child must be created or deleted on the widget's thread, so other threads get
    // false and nothing changes.
    if (!widget || widget->thread() != QThread::currentThread())
        return false;
    PageFeed* feed = of(widget);
    if (enabled && !feed)
        new PageFeed(widget);
    else if (enabled)
        feed->sendLayout(true);
    else if (feed) {
        // Cells are ended before deletion so the page hears of each one, since the destructor
        // sends nothing.
        feed->endAll();
        delete feed;
    }
    return true;
}

QColor PageFeed::cellColor(int cell)
{
    static const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    // Colours repeat every four cells; for example, cell 5 is green.
    return colors[cell % 4];
}

PageFeed::PageFeed(QWidget* widget)
    : QObject(widget)
    , m_widget(widget)
{
    m_clock.start();
    m_timer.setInterval(kFrameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PageFeed::tick);
    m_timer.start();
    sendLayout(true);
}

// Destroyed with its widget, it tells the media handler nothing: the widget is half gone.
PageFeed::~PageFeed() = default;

void PageFeed::endAll()
{
    const QList<int> cells = m_configured.keys();
    for (int cell : cells)
        end(cell);
}

void PageFeed::sync()
{
    const WidgetLayout layout = LayoutRegistry::instance().layout(m_widget);
    const QList<int> cells = m_configured.keys();
    for (int cell : cells) {
        if (!layout.isPlaying(cell) || layout.isHidden(cell))
            end(cell);
    }
    sendLayout(false);
}

void PageFeed::tick()
{
    sync();
    const WidgetLayout layout = LayoutRegistry::instance().layout(m_widget);
    const QVector<QRect> rects = layout.cellRects(m_widget->size());
    // Timestamps are microseconds since the feed was created.
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    for (int cell = 0; cell < rects.size(); ++cell) {
        const QSize size = rects.at(cell).size();
        if (!layout.isPlaying(cell) || size.isEmpty())
            continue;
        // An unannounced cell gives an invalid default QSize, which differs from any real size, so
        // its first picture is preceded by a configuration.
        if (m_configured.value(cell) != size) {
            MediaOutlet::instance().sendJson(
                m_widget, cell, VC_MEDIA_CONFIG,
                VideoShared::MediaMessage::videoConfig(VC_FORMAT_JPEG, QStringLiteral("jpeg"), size));
            m_configured.insert(cell, size);
        }
        // Each picture lasts one frame interval: 40 ms gives a duration of 40000 microseconds.
        MediaOutlet::instance().send(m_widget, cell, VC_MEDIA_VIDEO, VC_FORMAT_JPEG,
                                     jpeg(size, cellColor(cell)), now, qint64(kFrameIntervalMs) * 1000);
    }
}

void PageFeed::sendLayout(bool always)
{
    const CellColors colors = LayoutRegistry::instance().colors();
    const QJsonObject layout = VideoShared::LayoutMessage::describe(
        LayoutRegistry::instance().layout(m_widget),
        {colors.background, colors.subBackground, colors.border, colors.selectedBorder}, kBorderWidth);
    // Unless forced, an identical description is not sent again.
    if (!always && layout == m_layout)
        return;
    m_layout = layout;
    MediaOutlet::instance().sendJson(m_widget, VC_LAYOUT_CELL, VC_MEDIA_LAYOUT, layout);
}

void PageFeed::end(int cell)
{
    m_configured.remove(cell);
    MediaOutlet::instance().sendJson(m_widget, cell, VC_MEDIA_END, QJsonObject());
}

} // namespace VideoControlStandIn
