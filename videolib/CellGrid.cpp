#include "videolib/CellGrid.h"

#include "videolib/CellView.h"
#include "videolib/EventSink.h"
#include "videolib/LibraryContext.h"
#include "videolib/StreamPlayer.h"
#include "videoshared/LayoutMessage.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace OpenVideo
{

CellGrid::CellGrid(QWidget* videoWidget, LibraryContext& context)
    : QWidget(videoWidget)
    , m_videoWidget(videoWidget)
    , m_context(context)
    , m_policy(context.reconnectPolicy())
{
    setGeometry(videoWidget->rect());
    videoWidget->installEventFilter(this);
    rebuildCells();
    show();
}

CellGrid::~CellGrid()
{
    // The video widget is being destroyed around us: the media handler must not hear of it any more.
    for (StreamPlayer* player : qAsConst(m_players)) {
        if (player)
            player->leavePage();
    }
    // Streams write into the views: they go first.
    stopAll();
}

bool CellGrid::setRows(const QJsonArray& rows)
{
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
    placeCells();
}

void CellGrid::select(int index)
{
    m_layout.select(index);
    update();
    sendLayout(false);
}

int CellGrid::resolve(const QJsonObject& params) const
{
    const QJsonValue index = params.value(QStringLiteral("wndIndex"));
    const int cell = index.isDouble() ? index.toInt(-1) : m_layout.selected();
    return m_layout.contains(cell) ? cell : -1;
}

StreamPlayer* CellGrid::player(int index) const
{
    return m_players.value(index, nullptr);
}

CellView* CellGrid::view(int index) const
{
    return m_views.value(index, nullptr);
}

bool CellGrid::play(int index, const PlayRequest& request, QString* error)
{
    stop(index);
    const StreamPlayer::Target target{&m_views.at(index)->frames(), &m_context.events(), &m_context.media(),
                                      m_videoWidget, index};
    auto* player = new StreamPlayer(
        request, target, m_policy, [this] { return m_context.audioOutput(); }, this);
    player->setPageOutput(m_pageOutput);
    player->setCellSize(m_views.at(index)->size());
    player->setPageVisible(!m_layout.isHidden(index));
    if (!player->start(error)) {
        delete player;
        return false;
    }
    m_players[index] = player;
    return true;
}

void CellGrid::stop(int index)
{
    if (!m_layout.contains(index) || !m_players.at(index))
        return;
    m_context.forgetSound(this, index);
    delete m_players.at(index);
    m_players[index] = nullptr;
}

void CellGrid::stopAll()
{
    for (int index = 0; index < m_players.size(); ++index)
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
    m_pageOutput = settings;
    for (StreamPlayer* player : qAsConst(m_players)) {
        if (player)
            player->setPageOutput(settings);
    }
    if (settings.enabled())
        sendLayout(true);
}

void CellGrid::sendLayout(bool always)
{
    if (!m_pageOutput.enabled())
        return;
    const CellColors colors = m_context.colors();
    const QJsonObject layout = VideoShared::LayoutMessage::describe(
        m_layout, {colors.background, colors.subBackground, colors.border, colors.selectedBorder}, kBorder);
    if (!always && layout == m_sentLayout)
        return;
    m_sentLayout = layout;
    m_context.media().deliverJson(m_videoWidget, VC_LAYOUT_CELL, VC_MEDIA_LAYOUT, layout);
}

void CellGrid::setReconnectPolicy(const ReconnectPolicy& policy)
{
    m_policy = policy;
    for (StreamPlayer* player : qAsConst(m_players)) {
        if (player)
            player->setReconnectPolicy(policy);
    }
}

bool CellGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_videoWidget && event->type() == QEvent::Resize)
        setGeometry(m_videoWidget->rect());
    return false;
}

void CellGrid::paintEvent(QPaintEvent*)
{
    const CellColors colors = m_context.colors();
    QPainter painter(this);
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
    reportClick(event->pos(), VC_EVENT_WINDOW_SELECTED);
}

void CellGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    reportClick(event->pos(), VC_EVENT_WINDOW_DOUBLE_CLICKED);
}

void CellGrid::rebuildCells()
{
    stopAll();
    qDeleteAll(m_views);
    m_views.clear();
    for (int index = 0; index < m_layout.count(); ++index)
        m_views.append(new CellView(this));
    m_players = QVector<StreamPlayer*>(m_layout.count(), nullptr);
    applyColors();
    placeCells();
}

void CellGrid::placeCells()
{
    const QVector<QRect> cells = m_layout.cellRects(size());
    for (int index = 0; index < m_views.size(); ++index) {
        const QRect inner = cells.value(index).adjusted(kBorder, kBorder, -kBorder, -kBorder);
        m_views.at(index)->setGeometry(inner);
        m_views.at(index)->setVisible(!inner.isEmpty());
        if (StreamPlayer* player = m_players.value(index, nullptr)) {
            player->setCellSize(inner.size());
            player->setPageVisible(!m_layout.isHidden(index));
        }
    }
    update();
    sendLayout(false);
}

void CellGrid::reportClick(const QPoint& position, int eventType)
{
    const int index = m_layout.cellAt(size(), position);
    if (index < 0)
        return;
    if (eventType == VC_EVENT_WINDOW_SELECTED)
        select(index);
    m_context.events().deliver(VC_EventType(eventType), m_videoWidget, {{QStringLiteral("wndIndex"), index}});
}

} // namespace OpenVideo
