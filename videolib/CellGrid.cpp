/*
 * Lays out and runs the cells of one video widget as a child covering it. It holds one CellView
 * per layout cell and at most one RemoteStream per cell. Messages from its own media process go to
 * sound-file players, the talk session or a cell's stream. A layout change rebuilds the views and
 * stops every stream, and resizes follow the video widget through an event filter. In page output
 * mode the cells drop their native windows, and the layout goes to the page as JSON unless it
 * matches the last one sent.
 */
#include "videolib/CellGrid.h"

#include "videolib/CellView.h"
#include "videolib/DrawingLayer.h"
#include "videolib/EventSink.h"
#include "videolib/FisheyeControl.h"
#include "videolib/LibraryContext.h"
#include "videolib/RemoteStream.h"
#include "videolib/SoundFilePlayer.h"
#include "videolib/TalkSession.h"
#include "videolib/VideoLibLog.h"
#include "videoshared/LayoutMessage.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace OpenVideo
{

CellGrid::CellGrid(QWidget* videoWidget, LibraryContext& context)
    : QWidget(videoWidget)
    , m_videoWidget(videoWidget)
    , m_context(context)
    , m_policy(context.reconnectPolicy())
    , m_sound(new SoundOutput(this))
    , m_drawing(std::make_unique<DrawingLayer>(*this, context, videoWidget))
{
    // The grid covers the whole video widget from the start, and the event filter keeps it so
    // after resizes.
    setGeometry(videoWidget->rect());
    videoWidget->installEventFilter(this);
    rebuildCells();
    show();
}

CellGrid::~CellGrid()
{
    // The video widget is being destroyed around us: the media handler must not hear of it any more.
    for (RemoteStream* stream : qAsConst(m_streams)) {
        if (stream)
            stream->leavePage();
    }
    stopAll();
    // The talk's end goes to the process before its Quit.
    delete m_talk;
    m_talk = nullptr;
    // Quit, and SIGKILL after the grace if it is still there.
    delete m_process;
}

bool CellGrid::setRows(const QJsonArray& rows)
{
    // A rejected layout changes nothing and streams keep playing. An accepted one stops every
    // stream, because rebuildCells does.
    if (!m_layout.setRows(rows, kMaxCells))
        return false;
    rebuildCells();
    return true;
}

bool CellGrid::setSquare(int cells)
{
    if (!m_layout.setSquare(cells))
        return false;
    rebuildCells();
    return true;
}

void CellGrid::setHidden(int index, bool hidden)
{
    m_layout.setHidden(index, hidden);
    // Hiding does not stop a stream. Through placeCells, it only tells the stream whether the page
    // shows it.
    placeCells();
}

void CellGrid::select(int index)
{
    m_layout.select(index);
    update();
    // The selected cell's border colour is part of the layout message, so the page learns of the
    // selection.
    sendLayout(false);
}

int CellGrid::resolve(const QJsonObject& params) const
{
    const QJsonValue index = params.value(QStringLiteral("wndIndex"));
    // A numeric wndIndex names the cell, and anything else means the selected cell. A cell the
    // layout does not contain gives -1.
    const int cell = index.isDouble() ? index.toInt(-1) : m_layout.selected();
    return m_layout.contains(cell) ? cell : -1;
}

RemoteStream* CellGrid::stream(int index) const
{
    // value() gives null both for an index outside the vector and for an idle cell.
    return m_streams.value(index, nullptr);
}

CellView* CellGrid::view(int index) const
{
    return m_views.value(index, nullptr);
}

int CellGrid::playingCount() const
{
    return int(
        std::count_if(m_streams.cbegin(), m_streams.cend(), [](RemoteStream* s) { return s != nullptr; }));
}

bool CellGrid::play(int index, const PlayRequest& request, QString* error)
{
    // The cell's old stream stops first, so replacing it does not count against the bound.
    // Example: with a bound of 4 and four cells playing, replaying one of them is allowed.
    stop(index);
    const int bound = m_context.mediaBounds().maxCellsPlaying;
    if (playingCount() >= bound) {
        *error = QStringLiteral("at most %1 cells of a window play at once (mediaProcess.maxCellsPlaying)")
                     .arg(bound);
        return false;
    }
    const RemoteStream::Target target{this,    &m_context.events(), &m_context.media(),
                                      m_sound, m_videoWidget,       index};
    auto* stream = new RemoteStream(request, target, m_policy, this);
    // The stream starts with the current page settings and the cell's hidden flag.
    stream->setPageOutput(m_pageOutput);
    stream->setPageVisible(!m_layout.isHidden(index));
    if (!stream->start(error)) {
        // A stream that fails to start is deleted and the cell stays idle.
        delete stream;
        return false;
    }
    m_streams[index] = stream;
    return true;
}

void CellGrid::stop(int index)
{
    // Out-of-range and idle cells are ignored, so stopAll can call this for every index.
    if (!m_layout.contains(index) || !m_streams.at(index))
        return;
    m_context.forgetSound(this, index);
    delete m_streams.at(index);
    m_streams[index] = nullptr;
    m_views.at(index)->setNotice(QString());
    m_views.at(index)->setPicture(QSize());
}

void CellGrid::stopAll()
{
    for (int index = 0; index < m_streams.size(); ++index)
        stop(index);
}

void CellGrid::applyColors()
{
    const CellColors colors = m_context.colors();
    for (CellView* view : qAsConst(m_views))
        view->setBackground(colors.subBackground);
    update();
    sendLayout(false);
}

void CellGrid::setPageOutput(const VideoShared::PageOutputSettings& settings)
{
    // Stored so streams that play starts later get the same settings.
    m_pageOutput = settings;
    // In the page the cells draw nowhere: their windows go.
    if (settings.enabled()) {
        for (CellView* view : qAsConst(m_views)) {
            // The page draws its own notices.
            view->setNotice(QString());
            view->dropVideoWindow();
        }
    }
    for (RemoteStream* stream : qAsConst(m_streams)) {
        if (stream)
            stream->setPageOutput(settings);
    }
    if (settings.enabled()) {
        sendLayout(true);
        m_drawing->publishToPage();
    }
}

void CellGrid::sendLayout(bool always)
{
    if (!m_pageOutput.enabled())
        return;
    const CellColors colors = m_context.colors();
    QVector<VideoShared::LayoutMessage::CellPicture> pictures;
    for (const CellView* view : qAsConst(m_views))
        pictures.append({view->fills(), view->zoom()});
    const QJsonObject layout = VideoShared::LayoutMessage::describe(
        m_layout, {colors.background, colors.subBackground, colors.border, colors.selectedBorder}, kBorder,
        -1, pictures);
    // Unless always, a layout equal to the last one sent is skipped. setPageOutput passes true, so
    // a newly enabled page always receives it.
    if (!always && layout == m_sentLayout)
        return;
    m_sentLayout = layout;
    m_context.media().deliverJson(m_videoWidget, VC_LAYOUT_CELL, VC_MEDIA_LAYOUT, layout);
}

void CellGrid::setReconnectPolicy(const ReconnectPolicy& policy)
{
    m_policy = policy;
    for (RemoteStream* stream : qAsConst(m_streams)) {
        if (stream)
            stream->setReconnectPolicy(policy);
    }
}

MediaProcess* CellGrid::mediaProcess(QString* error)
{
    // A live process is reused. A missing or dead one is replaced on demand.
    if (m_process && m_process->isAlive())
        return m_process;
    auto* process = new MediaProcess(
        m_context.mediaBounds(), m_context.reaper(),
        [this](MediaIpc::Message& message) { onProcessMessage(message); }, this);
    if (!process->start(error)) {
        delete process;
        return nullptr;
    }
    // died is connected only after a successful start. Messages from the process reach
    // onProcessMessage.
    connect(process, &MediaProcess::died, this, &CellGrid::onProcessDied);
    m_process = process;
    return process;
}

TalkSession* CellGrid::talk()
{
    // The talk session is created on first use. endTalk only stops it; the destructor deletes it.
    if (!m_talk)
        m_talk = new TalkSession(*this, m_videoWidget, m_context);
    return m_talk;
}

void CellGrid::endTalk()
{
    QString noTalk;
    if (m_talk)
        m_talk->stop(&noTalk);
}

quint32 CellGrid::nextTag()
{
    // Tags wrap at the top of quint32 and skip 0: after 4294967295 the next tag is 1.
    ++m_lastTag;
    if (m_lastTag == 0)
        ++m_lastTag;
    return m_lastTag;
}

MediaIpc::Fields CellGrid::viewFields(int index)
{
    CellView* cell = view(index);
    MediaIpc::Fields fields;
    const quint64 window = m_pageOutput.enabled() ? 0 : cell->videoWindow();
    const QSize size = cell->videoSize();
    const QRectF zoom = cell->zoom();
    // In page mode the window id is 0 and goes out as an empty field. An empty zoom is also sent
    // empty, otherwise as "x,y,width,height". A cell is visible only when the layout does not hide
    // it and its view has a non-empty size.
    fields.set("window", window ? std::to_string(window) : std::string())
        .set("width", size.width())
        .set("height", size.height())
        .set("fill", cell->fills())
        .set("zoom", zoom.isEmpty() ? std::string()
                                    : QStringLiteral("%1,%2,%3,%4")
                                          .arg(zoom.x())
                                          .arg(zoom.y())
                                          .arg(zoom.width())
                                          .arg(zoom.height())
                                          .toStdString())
        .set("visible", !m_layout.isHidden(index) && !cell->size().isEmpty());
    FisheyeControl::appendFields(this, index, &fields);
    return fields;
}

void CellGrid::pictureChanged(int index)
{
    // Only a playing cell updates its view's picture size.
    if (RemoteStream* playing = stream(index))
        view(index)->setPicture(playing->pictureSize());
}

PicturePlacement CellGrid::placement(int index) const
{
    const CellView* cell = view(index);
    if (!cell)
        return PicturePlacement();
    // The picture rectangle is moved from view to grid coordinates by the view's position.
    return PicturePlacement(QRectF(cell->pictureRect().translated(cell->pos())), cell->zoom());
}

void CellGrid::runStarted(int index, MediaProcess* process)
{
    if (process)
        m_drawing->runStarted(index, process);
}

void CellGrid::analytics(int index, qint64 timestampUs, const QByteArray& objects)
{
    m_drawing->analytics(index, timestampUs, objects);
}

void CellGrid::onProcessMessage(MediaIpc::Message& message)
{
    // A sound-file player that claims a message gets it first, and unclaimed audio messages are
    // dropped. Talk messages go to the talk session if there is one, and the rest go to the stream
    // of message.cell.
    const QList<SoundFilePlayer*> soundFiles =
        findChildren<SoundFilePlayer*>(QString(), Qt::FindDirectChildrenOnly);
    for (SoundFilePlayer* player : soundFiles) {
        if (player->takes(message))
            return player->onMessage(message);
    }
    if (message.type == MediaIpc::MessageType::AudioState ||
        message.type == MediaIpc::MessageType::AudioMedia)
        return;
    if (message.type == MediaIpc::MessageType::Talk) {
        if (m_talk)
            m_talk->onMessage(message);
        return;
    }
    // stream() gives null for an idle or out-of-range cell, so such messages are dropped.
    if (RemoteStream* playing = stream(message.cell))
        playing->onMessage(message);
}

void CellGrid::onProcessDied(MediaProcess::Death death)
{
    // deleteLater is used rather than delete because the process is still emitting this signal.
    auto* process = qobject_cast<MediaProcess*>(sender());
    if (process)
        process->deleteLater();
    // A process that is not the current one is deleted without clearing m_process.
    if (process == m_process)
        m_process = nullptr;
    // Only this widget's cells and sound files played in it.
    for (RemoteStream* playing : qAsConst(m_streams)) {
        if (playing)
            playing->onProcessDied(death);
    }
    const QList<SoundFilePlayer*> soundFiles =
        findChildren<SoundFilePlayer*>(QString(), Qt::FindDirectChildrenOnly);
    for (SoundFilePlayer* player : soundFiles)
        player->onProcessDied(death);
    if (m_talk)
        m_talk->processDied(death);
}

bool CellGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The filter never consumes an event.
    if (watched == m_videoWidget && event->type() == QEvent::Resize)
        setGeometry(m_videoWidget->rect());
    return false;
}

void CellGrid::paintEvent(QPaintEvent*)
{
    const CellColors colors = m_context.colors();
    QPainter painter(this);
    // The background is painted first, then each non-empty cell rectangle in the border colour.
    // The views, inset by kBorder, cover the middle and leave a frame.
    painter.fillRect(rect(), colors.background);
    const QVector<QRect> cells = m_layout.cellRects(size());
    for (int index = 0; index < cells.size(); ++index) {
        if (!cells.at(index).isEmpty())
            painter.fillRect(cells.at(index),
                             index == m_layout.selected() ? colors.selectedBorder : colors.border);
    }
}

void CellGrid::resizeEvent(QResizeEvent*)
{
    placeCells();
}

void CellGrid::mousePressEvent(QMouseEvent* event)
{
    // Every press reports a selection, whatever the button. Only a left press can start a drawing
    // edit.
    reportClick(event->pos(), VC_EVENT_WINDOW_SELECTED);
    // The Delete key then reaches the grid.
    if (event->button() == Qt::LeftButton &&
        m_drawing->press(m_layout.cellAt(size(), event->pos()), event->pos()))
        setFocus(Qt::MouseFocusReason);
}

void CellGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // While drawing, a double click closes a polygon rather than toggling full screen.
    if (event->button() == Qt::LeftButton &&
        m_drawing->doubleClick(m_layout.cellAt(size(), event->pos()), event->pos()))
        return;
    reportClick(event->pos(), VC_EVENT_WINDOW_DOUBLE_CLICKED);
}

void CellGrid::mouseMoveEvent(QMouseEvent* event)
{
    // Synthesized moves from a page may name no buttons: an edit under way is what counts.
    m_drawing->move(event->pos());
}

void CellGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button ends a drawing edit.
    if (event->button() == Qt::LeftButton)
        m_drawing->release(event->pos());
}

void CellGrid::keyPressEvent(QKeyEvent* event)
{
    // Delete goes first to the drawing layer for the selected cell. If that removes nothing, the
    // base class handles the key.
    if (event->key() == Qt::Key_Delete && m_drawing->deleteSelected(m_layout.selected()))
        return;
    QWidget::keyPressEvent(event);
}

void CellGrid::rebuildCells()
{
    // Streams stop before the views are deleted, because stop clears the cell's view.
    stopAll();
    qDeleteAll(m_views);
    m_views.clear();
    for (int index = 0; index < m_layout.count(); ++index) {
        auto* view = new CellView(this);
        // index is captured by value. A rebuild deletes these views along with their connections.
        connect(view, &CellView::viewChanged, this, [this, index] {
            if (RemoteStream* playing = stream(index))
                playing->updateView();
            // The page places the picture itself: a new fill or zoom goes to it.
            sendLayout(false);
        });
        m_views.append(view);
    }
    // One null entry per cell, so no cell plays after a rebuild.
    m_streams = QVector<RemoteStream*>(m_layout.count(), nullptr);
    m_drawing->resize(m_layout.count());
    // applyColors sends the layout, and placeCells sends it again only if it changed.
    applyColors();
    placeCells();
}

void CellGrid::placeCells()
{
    const QVector<QRect> cells = m_layout.cellRects(size());
    for (int index = 0; index < m_views.size(); ++index) {
        // An index with no rectangle gets an empty one, and its view is hidden. Example: a 100x60
        // cell with a border of 2 gives a 96x56 view; a cell narrower than twice the border
        // becomes empty.
        const QRect inner = cells.value(index).adjusted(kBorder, kBorder, -kBorder, -kBorder);
        // A resize reaches the stream through the view; a move needs nothing: the cell's window
        // moves with it.
        m_views.at(index)->setGeometry(inner);
        m_views.at(index)->setVisible(!inner.isEmpty());
        if (RemoteStream* playing = m_streams.value(index, nullptr))
            playing->setPageVisible(!m_layout.isHidden(index));
    }
    update();
    sendLayout(false);
}

void CellGrid::reportClick(const QPoint& position, int eventType)
{
    // A click outside every cell sends nothing. A selection click selects the cell, and so sends
    // the layout, before the event goes out.
    const int index = m_layout.cellAt(size(), position);
    if (index < 0)
        return;
    if (eventType == VC_EVENT_WINDOW_SELECTED)
        select(index);
    // The event payload holds only wndIndex.
    m_context.events().deliver(VC_EventType(eventType), m_videoWidget, {{QStringLiteral("wndIndex"), index}});
}

} // namespace OpenVideo
