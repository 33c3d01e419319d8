/*
 * Paints a video widget's sub-window cells from the layout kept in LayoutRegistry and turns mouse
 * presses and double clicks into library events. The constructor installs an event filter on the
 * widget, so this object handles its Paint events, and sets up a frame timer that calls update.
 * refresh runs that timer only while a cell plays, so moving test pictures keep redrawing and idle
 * widgets do not. A click is mapped to a cell index, and the event goes at once through
 * EventScheduler.
 */
#include "standins/video_control/CellPainter.h"

#include "standins/video_control/EventScheduler.h"
#include "standins/video_control/LayoutRegistry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace VideoControlStandIn
{

namespace
{

// The bar colours are picked in a cycle, so bar -1 takes the last colour.
const int kBarCount = 7;
const QColor kBarColors[kBarCount] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                                      Qt::magenta, Qt::red,    Qt::blue};

} // namespace

CellPainter::CellPainter(QWidget* widget)
    : QObject(widget)
    , m_widget(widget)
{
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, m_widget, qOverload<>(&QWidget::update));
    m_widget->installEventFilter(this);
    // The first repaint shows the cells before any layout change arrives.
    m_widget->update();
}

void CellPainter::refresh()
{
    const bool playing = LayoutRegistry::instance().layout(m_widget).anyPlaying();
    // The timer is started only when it is inactive, because QTimer::start on a running timer
    // restarts it and would push back its next tick.
    if (playing && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!playing)
        m_frameTimer.stop();
    m_widget->update();
}

bool CellPainter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        paint();
        // Returning true consumes the paint event, so the widget's own paintEvent never draws over
        // the cells.
        return true;
    case QEvent::MouseButtonPress:
        reportClick(static_cast<QMouseEvent*>(event)->pos(), VC_EVENT_WINDOW_SELECTED);
        // Mouse events are passed on after reporting, so the widget still receives them.
        return false;
    case QEvent::MouseButtonDblClick:
        reportClick(static_cast<QMouseEvent*>(event)->pos(), VC_EVENT_WINDOW_DOUBLE_CLICKED);
        return false;
    default:
        return false;
    }
}

void CellPainter::paint()
{
    const WidgetLayout layout = LayoutRegistry::instance().layout(m_widget);
    const CellColors colors = LayoutRegistry::instance().colors();
    QPainter painter(m_widget);
    painter.fillRect(m_widget->rect(), colors.background);
    const QVector<QRect> cells = layout.cellRects(m_widget->size());
    for (int index = 0; index < cells.size(); ++index) {
        const QRect& cell = cells.at(index);
        if (cell.isEmpty())
            continue;
        painter.fillRect(cell, colors.subBackground);
        if (layout.isPlaying(index))
            paintTestPicture(painter, cell, index);
        painter.setPen(QPen(colors.border, 1));
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
    // QVector::value answers an empty QRect for an index out of range, such as -1, which skips the
    // highlight.
    const QRect selected = cells.value(layout.selected());
    if (!selected.isEmpty()) {
        painter.setPen(QPen(colors.selectedBorder, 2));
        // The 2-pixel pen is inset by one pixel, so the selection border stays inside the cell.
        painter.drawRect(selected.adjusted(1, 1, -1, -1));
    }
}

void CellPainter::paintTestPicture(QPainter& painter, const QRect& cell, int index) const
{
    // Colour bars that slide with time, so a playing cell visibly moves.
    const QTime now = QTime::currentTime();
    const int barWidth = qMax(1, cell.width() / kBarCount);
    // The offset advances one pixel every 10 ms and wraps after one set of bars. For example, a
    // 700-pixel cell gives a barWidth of 100, and the shift cycles through 0..699.
    const int shift = (now.msecsSinceStartOfDay() / 10) % (barWidth * kBarCount);
    painter.save();
    // The clip keeps bars that fall outside this cell from painting over its neighbours.
    painter.setClipRect(cell);
    for (int bar = -1; bar <= kBarCount; ++bar) {
        const QRect barRect(cell.left() + bar * barWidth + shift - barWidth * kBarCount / 2, cell.top(),
                            barWidth, cell.height());
        painter.fillRect(barRect, kBarColors[(bar + kBarCount) % kBarCount]);
    }
    painter.setPen(Qt::black);
    painter.drawText(cell, Qt::AlignCenter,
                     QStringLiteral("%1\n%2").arg(index).arg(now.toString(QStringLiteral("hh:mm:ss.zzz"))));
    painter.restore();
}

void CellPainter::reportClick(const QPoint& position, int eventType)
{
    const int index = LayoutRegistry::instance().layout(m_widget).cellAt(m_widget->size(), position);
    // A click outside every visible cell makes cellAt answer a negative index, and nothing is
    // sent.
    if (index < 0)
        return;
    // Only a single press changes the selection; a double click reports its cell without selecting
    // it.
    if (eventType == VC_EVENT_WINDOW_SELECTED)
        LayoutRegistry::instance().select(m_widget, index);
    const QJsonDocument event(QJsonObject{{QStringLiteral("wndIndex"), index}});
    EventScheduler::instance().deliverNow(eventType, m_widget, event);
}

} // namespace VideoControlStandIn
