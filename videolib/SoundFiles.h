#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>

class QJsonDocument;
class QWidget;

namespace OpenVideo
{

class AudioRecording;
class CellGrid;
class LibraryContext;
class PlayRequest;
class SoundFilePlayer;
class SoundSync;

// The sound files of the library: what each audio command does. A video widget plays one sound file
// at a time (audioPlay), and one synchronised sound per cell; the commands without a widget name a
// sound file by "audioId", else the newest of the page window named by "uuid", else the newest of
// all. Microphone recordings go into new files in the page's folders. Lives on the library's thread;
// ended with the application.
class SoundFiles : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxVolume = 100;
    // The media process's slot of a widget's sound file; a cell's synchronised sound takes the slot
    // after it plus the cell's index.
    static constexpr int kPlainSlot = 0;
    static constexpr int kFirstSyncSlot = 1;
    // Recordings at once, and ended ones kept for stopAudioSave's answer; past the second bound the
    // oldest ended one is forgotten.
    static constexpr int kMaxRecordings = 4;
    static constexpr int kMaxEndedRecordings = 16;

    explicit SoundFiles(LibraryContext& context, QObject* parent = nullptr);
    ~SoundFiles() override;
    SoundFiles(const SoundFiles&) = delete;
    SoundFiles& operator=(const SoundFiles&) = delete;

    QJsonDocument* play(const char* function, QWidget* widget, const QJsonObject& params);
    QJsonDocument* stop(const char* function, const QJsonObject& params);
    QJsonDocument* pause(const char* function, const QJsonObject& params);
    QJsonDocument* resume(const char* function, const QJsonObject& params);
    QJsonDocument* playedTime(const char* function, const QJsonObject& params);
    QJsonDocument* setVolume(const char* function, const QJsonObject& params);
    QJsonDocument* setPlayStatus(const char* function, const QJsonObject& params);
    QJsonDocument* setPlayWindow(const char* function, QWidget* widget, const QJsonObject& params);

    QJsonDocument* startRecord(const char* function, const QJsonObject& params);
    QJsonDocument* stopRecord(const char* function, const QJsonObject& params);

    // widget null: the one the request's "uuid" names.
    QJsonDocument* startSync(const char* function, QWidget* widget, const QJsonObject& params);
    QJsonDocument* stopSync(const char* function, QWidget* widget, const QJsonObject& params);
    QJsonDocument* syncStatus(const char* function, QWidget* widget, const QJsonObject& params);

    // Test seam: the synchronised sound of a widget's cell, null when there is none.
    SoundSync* sync(QWidget* widget, int cell) const;

private:
    // The request's sound: an http(s) URL, or a local file the page may read.
    bool readSource(const QJsonObject& params, PlayRequest* request, QString* error) const;
    SoundFilePlayer* find(const QJsonObject& params, QString* error) const;
    QWidget* windowOf(QWidget* widget, const QJsonObject& params) const;
    QString recordingPath(const QJsonObject& params, QString* error) const;
    AudioRecording* findRecording(const QJsonObject& params, QString* error) const;
    // Forgets players and recordings that are gone, and the oldest ended recordings past the bound;
    // answers how many recordings are active.
    int prune();

    LibraryContext& m_context;
    QMap<int, QPointer<SoundFilePlayer>> m_players;
    QMap<int, QPointer<AudioRecording>> m_recordings;
    int m_lastId = 0;
};

} // namespace OpenVideo
