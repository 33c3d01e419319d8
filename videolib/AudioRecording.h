#pragma once

#include "mediaipc/UniqueFd.h"
#include "videolib/Microphone.h"
#include "videolib/WavFile.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

class QWidget;

namespace OpenVideo
{

class LibraryContext;

// The microphone recorded into a new WAV file, at most maxMs long (never more than
// kMaxAudioRecordMs): at the bound, or when the microphone or the disk fails, the file is finished
// with what it holds and the page hears why (an event of the window the request named). Main thread.
class AudioRecording : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxAudioRecordMs = qint64(60) * 60 * 1000;

    AudioRecording(LibraryContext& context, int id, const QString& path, qint64 maxMs,
                   QObject* parent = nullptr);
    ~AudioRecording() override;
    AudioRecording(const AudioRecording&) = delete;
    AudioRecording& operator=(const AudioRecording&) = delete;

    // file: the new file at path, opened for writing.
    bool start(MediaIpc::UniqueFd file, QString* error);
    // Finishes the file; nothing when it has ended already.
    void stop();
    void setEventWidget(QWidget* widget) { m_eventWidget = widget; }

    int id() const { return m_id; }
    QString path() const { return m_path; }
    bool isActive() const { return m_microphone.isActive(); }
    qint64 durationMs() const;
    // recordId, filepath, state (recording, finished, failed), duration (ms), reason.
    QJsonObject status() const;

private:
    void onPcm(const QByteArray& samples);
    void end(const QString& state, const QString& reason);

    LibraryContext& m_context;
    const int m_id;
    const QString m_path;
    const qint64 m_maxBytes;
    Microphone m_microphone;
    WavFile m_file;
    QPointer<QWidget> m_eventWidget;
    QString m_state = QStringLiteral("recording");
    QString m_reason;
};

} // namespace OpenVideo
