#pragma once

#include <QObject>
#include <QTimer>

class QPainter;
class QRect;
class QWidget;

namespace VideoControlStandIn
{

// Draws a video widget's sub-windows and turns clicks on them into library events. Lives as a
// child of the widget and watches it through an event filter, so the widget stays the caller's.
class CellPainter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 40;

    explicit CellPainter(QWidget* widget);

    // Repaints and runs the frame timer while a cell is playing.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    void paintTestPicture(QPainter& painter, const QRect& cell, int index) const;
    void reportClick(const QPoint& position, int eventType);

    QWidget* m_widget;
    QTimer m_frameTimer;
};

} // namespace VideoControlStandIn
