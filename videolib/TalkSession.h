#pragma once

#include "mediaipc/Message.h"
#include "videolib/MediaProcess.h"
#include "videolib/Microphone.h"
#include "videolib/PlayRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace OpenVideo
{

class CellGrid;
class LibraryContext;

// A video widget's talk: the microphone's PCM goes to the widget's media process, which sends it over
// the RTSP backchannel of the stream named. One talk at a time. The page hears how it goes through
// the voice event (state started, stopped or failed, with a reason). Main thread.
class TalkSession : public QObject
{
    Q_OBJECT

public:
    struct Target {
        PlayRequest request;
        QString uuid;
        // The cell whose stream is talked to, -1 for a URL of the request's own.
        int cell = -1;
    };

    TalkSession(CellGrid& grid, QWidget* videoWidget, LibraryContext& context);
    ~TalkSession() override;
    TalkSession(const TalkSession&) = delete;
    TalkSession& operator=(const TalkSession&) = delete;

    // False with an error when refused at once (a talk is on, no media process); how the talk goes
    // comes as events.
    bool start(const Target& target, QString* error);
    // False when no talk is on. The page hears "stopped".
    bool stop(QString* error);
    bool isActive() const { return m_run != 0; }
    Microphone& microphone() { return m_microphone; }

    // From the widget's media process.
    void onMessage(const MediaIpc::Message& message);
    void processDied(MediaProcess::Death death);

private:
    void onPcm(const QByteArray& samples);
    void onMicrophoneFailed(const QString& reason);
    void fail(const QString& reason, const QString& message);
    void end();
    void deliver(const QString& state, const QString& reason, const QString& message);

    CellGrid& m_grid;
    QWidget* m_videoWidget;
    LibraryContext& m_context;
    Microphone m_microphone;
    QPointer<MediaProcess> m_process;
    Target m_target;
    QString m_codec;
    // The current talk's tag, 0 for none.
    quint32 m_run = 0;
};

} // namespace OpenVideo
