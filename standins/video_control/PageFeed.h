#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QTimer>

class QWidget;

namespace VideoControlStandIn
{

// Page output of one video widget: while it exists, each playing cell hands out a picture of its
// own colour every frame interval instead of painting, and the page hears of every layout change.
// A child of the widget, on the widget's thread.
class PageFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 40;
    static constexpr int kJpegQuality = 90;

    static PageFeed* of(QWidget* widget);
    // Starts or ends the widget's page output; false off the widget's thread.
    static bool setEnabled(QWidget* widget, bool enabled);
    static QColor cellColor(int cell);

    explicit PageFeed(QWidget* widget);
    ~PageFeed() override;
    PageFeed(const PageFeed&) = delete;
    PageFeed& operator=(const PageFeed&) = delete;

    // Ends cells that stopped and tells the page of a changed layout.
    void sync();
    // Ends every cell that plays; the page output goes on.
    void endAll();

private:
    void tick();
    void sendLayout(bool always);
    void end(int cell);

    QWidget* m_widget;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // The picture size each cell last announced.
    QHash<int, QSize> m_configured;
    QJsonObject m_layout;
};

} // namespace VideoControlStandIn
