#pragma once

#include "mediaipc/Fields.h"
#include "mediaipc/Message.h"
#include "videolib/MediaProcess.h"
#include "videolib/PicturePlacement.h"
#include "videolib/ReconnectPolicy.h"
#include "videolib/SoundOutput.h"
#include "videoshared/GridLayout.h"
#include "videoshared/PageOutputSettings.h"

#include <QJsonObject>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <memory>

class CellGridInspector;

namespace OpenVideo
{

class CellView;
class DrawingLayer;
class LibraryContext;
class PlayRequest;
class RemoteStream;
class TalkSession;

// The cells of one video widget: a child that covers the widget, paints borders and the selection,
// turns clicks into events and owns each cell's view and stream, and the widget's media process.
class CellGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBorder = 2;
    static constexpr int kMaxCells = 64;

    CellGrid(QWidget* videoWidget, LibraryContext& context);
    ~CellGrid() override;

    bool setRows(const QJsonArray& rows);
    bool setSquare(int cells);
    int count() const { return m_layout.count(); }
    bool isHidden(int index) const { return m_layout.isHidden(index); }
    void setHidden(int index, bool hidden);
    bool isPlaying(int index) const { return stream(index) != nullptr; }
    void select(int index);
    int selected() const { return m_layout.selected(); }
    // The cell a request names by "wndIndex", else the selected one; -1 for a cell that does not exist.
    int resolve(const QJsonObject& params) const;

    RemoteStream* stream(int index) const;
    CellView* view(int index) const;
    bool play(int index, const PlayRequest& request, QString* error);
    void stop(int index);
    void stopAll();
    void applyColors();

    // Page output on: the cells hand their media to the media handler, and the page hears of every
    // change of the layout, the selection and the colours.
    void setPageOutput(const VideoShared::PageOutputSettings& settings);
    bool inPageOutput() const { return m_pageOutput.enabled(); }

    const ReconnectPolicy& reconnectPolicy() const { return m_policy; }
    void setReconnectPolicy(const ReconnectPolicy& policy);

    // For the cells' streams: the widget's media process, started when none runs.
    MediaProcess* mediaProcess(QString* error);
    // The window-mode sound of the cells and of the widget's sound files.
    SoundOutput* soundOutput() const { return m_sound; }
    // The widget's talk, made on first use.
    TalkSession* talk();
    // The page leaves the window: its talk, if one is on, stops.
    void endTalk();
    // A number no run or request of this widget had before.
    quint32 nextTag();
    // Where and how a cell's picture is drawn: window, width, height, fill, zoom, visible.
    MediaIpc::Fields viewFields(int index);
    void pictureChanged(int index);

    // What is drawn over the cells and the mouse drawing there.
    DrawingLayer& drawing() { return *m_drawing; }
    // Where a cell's picture lies in this widget's pixels.
    PicturePlacement placement(int index) const;
    // For the cells' streams: a new run in the process, and analytics objects it sent.
    void runStarted(int index, MediaProcess* process);
    void analytics(int index, qint64 timestampUs, const QByteArray& objects);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Test seam: reads which media process runs.
    friend class ::CellGridInspector;

    void rebuildCells();
    void placeCells();
    void reportClick(const QPoint& position, int eventType);
    void sendLayout(bool always);
    void onProcessMessage(MediaIpc::Message& message);
    void onProcessDied(MediaProcess::Death death);
    int playingCount() const;

    QWidget* m_videoWidget;
    LibraryContext& m_context;
    VideoShared::GridLayout m_layout;
    QVector<CellView*> m_views;
    QVector<RemoteStream*> m_streams;
    ReconnectPolicy m_policy;
    VideoShared::PageOutputSettings m_pageOutput;
    QJsonObject m_sentLayout;
    QPointer<MediaProcess> m_process;
    // The window-mode sound of the cells (owned, a child).
    SoundOutput* m_sound;
    // The widget's talk (a child), once asked for.
    TalkSession* m_talk = nullptr;
    quint32 m_lastTag = 0;
    std::unique_ptr<DrawingLayer> m_drawing;
};

} // namespace OpenVideo
