#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QWidget>

namespace OpenVideo
{

class VideoSurface;

// One cell: its background, and where native windows are wanted a native child window around the
// picture (its aspect kept or stretched to fill, or a part of it when zoomed) that the media process
// draws into. Mouse input goes through to the grid beneath.
class CellView : public QWidget
{
    Q_OBJECT

public:
    explicit CellView(QWidget* parent);

    void setBackground(const QColor& colour);
    void setFill(bool fill);
    bool fills() const { return m_fill; }
    // A part of the picture in fractions of its size; an empty rectangle shows it whole.
    void setZoom(const QRectF& part);
    QRectF zoom() const { return m_zoom; }
    // The size of the pictures the media process decodes; empty while there are none.
    void setPicture(const QSize& picture);

    // Cells get native windows on X11 only, and not while their video goes to the page.
    static bool nativeWindowsAvailable();
    // The X window to draw into, made on first use; 0 where there is none.
    quint64 videoWindow();
    // The size the media process draws at.
    QSize videoSize() const;
    bool showsVideo() const;
    // Where the picture (or its zoomed part) is drawn in the cell.
    QRect pictureRect() const;
    void dropVideoWindow();

    // Words over the cell while its stream is lost: the last picture stays, dimmed, under them. An
    // empty text clears them and shows the video window again.
    void setNotice(const QString& text);
    QString notice() const { return m_notice; }

signals:
    // The drawing area moved, resized, zoomed or changed between fill and keep.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSurface();
    QRect target(const QSize& picture) const;
    void paintNotice(QPainter& painter);

    QColor m_background;
    bool m_fill = false;
    QRectF m_zoom;
    QSize m_picture;
    VideoSurface* m_surface = nullptr;
    QString m_notice;
    // The picture the video window showed when the notice came, taken from the screen: the media
    // process that drew it may be gone.
    QPixmap m_lastPicture;
    QRect m_lastPictureRect;
};

} // namespace OpenVideo
