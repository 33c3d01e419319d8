/*
 * Carries out the library's audio commands, and each command method answers with a reply document
 * built by Replies. Playing commands check the source with readSource, take the widget's CellGrid
 * and create a SoundFilePlayer that the grid owns. Plain players are kept by id in m_players. A
 * synchronised sound's player is wrapped in a SoundSync child of the grid and is found again by
 * cell through sync(). Commands that name no widget pick a plain player by audioId, else the
 * newest one of the window named by uuid, else the newest of all. A recording gets a path from
 * recordingPath, a new file from NewFile and an AudioRecording kept in m_recordings, which prune
 * bounds before each start.
 */
#include "videolib/SoundFiles.h"

#include "videolib/AudioRecording.h"
#include "videolib/CellGrid.h"
#include "videolib/LibraryContext.h"
#include "videolib/NewFile.h"
#include "videolib/PageFolders.h"
#include "videolib/PlayRequest.h"
#include "videolib/Replies.h"
#include "videolib/SoundFilePlayer.h"
#include "videolib/SoundSync.h"
#include "videolib/VideoLibLog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QWidget>

#include <iterator>

namespace OpenVideo
{

namespace
{

const QString kAudioId = QStringLiteral("audioId");
const QString kRecordId = QStringLiteral("recordId");
const QString kFilePath = QStringLiteral("filepath");
const QString kUuid = QStringLiteral("uuid");
const QString kWndIndex = QStringLiteral("wndIndex");

// The volume a request gives, 0..kMaxVolume, as 0..1; false when it is missing or out of range.
bool readVolume(const QJsonValue& value, double* volume)
{
    // Only JSON numbers pass, so a string such as "50" fails. The number 50 gives 0.5 and 100
    // gives 1.0.
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > SoundFiles::kMaxVolume)
        return false;
    *volume = value.toDouble() / SoundFiles::kMaxVolume;
    return true;
}

QString volumeError()
{
    return QStringLiteral("volume must be a number from 0 to %1").arg(SoundFiles::kMaxVolume);
}

} // namespace

SoundFiles::SoundFiles(LibraryContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

SoundFiles::~SoundFiles() = default;

bool SoundFiles::readSource(const QJsonObject& params, PlayRequest* request, QString* error) const
{
    // When both keys are set, "url" wins over "filepath".
    QString source = params.value(QStringLiteral("url")).toString();
    if (source.isEmpty())
        source = params.value(kFilePath).toString();
    if (source.isEmpty()) {
        *error = QStringLiteral("url or filepath names no sound file");
        return false;
    }
    // Only url, user and password reach PlayRequest::fromParams, so no other param can shape the
    // request.
    QJsonObject asked{{QStringLiteral("url"), source}};
    for (const QString& key : {QStringLiteral("user"), QStringLiteral("password")}) {
        if (params.contains(key))
            asked.insert(key, params.value(key));
    }
    *request = PlayRequest::fromParams(asked, error);
    // On an invalid request the error is whatever fromParams left in it.
    if (!request->isValid())
        return false;
    // The scheme is lowered so that HTTP or Https also count.
    const QString scheme = request->url().scheme().toLower();
    if (!request->isFile() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        *error = QStringLiteral("a sound file is a local file or an http(s) url");
        return false;
    }
    // Local files must also pass PageFolders::mayRead; http(s) urls skip this check.
    if (request->isFile() && !PageFolders(m_context).mayRead(request->url().toLocalFile())) {
        *error = QStringLiteral(
            "this file may not be played: pick it in the file chooser or keep it in a configured folder");
        return false;
    }
    return true;
}

QWidget* SoundFiles::windowOf(QWidget* widget, const QJsonObject& params) const
{
    if (widget)
        return widget;
    // Pages name their window by uuid, the object name the service gives its video widget.
    const QString uuid = params.value(kUuid).toString();
    // QApplication::allWidgets needs a QApplication, so under a plain core application a uuid
    // finds no window.
    if (uuid.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QWidgetList widgets = QApplication::allWidgets();
    // The first widget whose object name equals the uuid wins.
    for (QWidget* candidate : widgets) {
        if (candidate->objectName() == uuid)
            return candidate;
    }
    return nullptr;
}

QJsonDocument* SoundFiles::play(const char* function, QWidget* widget, const QJsonObject& params)
{
    CellGrid* grid = m_context.grid(widget);
    // Fails before the source is read when the widget has no grid.
    if (!grid)
        return Replies::failure(function, QStringLiteral("no video widget"));
    PlayRequest request;
    QString error;
    if (!readSource(params, &request, &error))
        return Replies::failure(function, error);
    // The volume is optional here and defaults to full.
    double volume = 1.0;
    if (params.contains(QStringLiteral("volume")) &&
        !readVolume(params.value(QStringLiteral("volume")), &volume))
        return Replies::failure(function, volumeError());
    // One sound file per widget: a new one replaces the one before.
    for (auto it = m_players.begin(); it != m_players.end();) {
        // Deletes the widget's earlier sound file (any player whose parent is this grid) and drops
        // dead pointers. It runs before the new start, so a failed start leaves the widget with no
        // sound file.
        if (!it.value() || it.value()->parent() == grid) {
            delete it.value();
            it = m_players.erase(it);
        } else {
            ++it;
        }
    }
    // Players and recordings share the counter m_lastId, so a player and a recording do not get
    // the same id. The grid is the parent, so the grid's destruction deletes the player and its
    // QPointer in m_players turns null.
    auto* player = new SoundFilePlayer(*grid, m_context.events(), widget, kPlainSlot, ++m_lastId, grid);
    player->setVolume(volume);
    // Starts at position 0 ms, rate 1.0 and not paused. A failed player is deleted and never
    // entered in m_players.
    if (!player->start(request, 0, 1.0, false, &error)) {
        delete player;
        return Replies::failure(function, error);
    }
    m_players.insert(player->id(), player);
    QJsonObject reply{{kAudioId, player->id()}, {QStringLiteral("url"), player->displayUrl()}};
    // uuid is added to the reply only when the widget has an object name.
    if (!widget->objectName().isEmpty())
        reply.insert(kUuid, widget->objectName());
    return Replies::object(reply);
}

SoundFilePlayer* SoundFiles::find(const QJsonObject& params, QString* error) const
{
    const QJsonValue id = params.value(kAudioId);
    // A given audioId decides alone. A non-number, an unknown id or a deleted player yields the
    // error and null.
    if (!id.isUndefined()) {
        SoundFilePlayer* player = id.isDouble() ? m_players.value(id.toInt()).data() : nullptr;
        if (!player)
            *error = QStringLiteral("no sound file %1").arg(id.toVariant().toString());
        return player;
    }
    const QString uuid = params.value(kUuid).toString();
    // Walks from the highest id down, and ids only grow, so the newest live player is tried first.
    // An empty uuid takes the newest of any window.
    for (auto it = m_players.constEnd(); it != m_players.constBegin();) {
        --it;
        SoundFilePlayer* player = it.value();
        if (!player)
            continue;
        const auto* grid = qobject_cast<CellGrid*>(player->parent());
        // The window is the grid's parent widget, whose object name pages use as uuid.
        const QWidget* window = grid ? grid->parentWidget() : nullptr;
        if (uuid.isEmpty() || (window && window->objectName() == uuid))
            return player;
    }
    *error = QStringLiteral("no sound file was played");
    return nullptr;
}

QJsonDocument* SoundFiles::stop(const char* function, const QJsonObject& params)
{
    QString error;
    SoundFilePlayer* player = find(params, &error);
    if (!player)
        return Replies::failure(function, error);
    const int id = player->id();
    // The entry leaves the map before the player is deleted, and the reply echoes the freed id.
    m_players.remove(id);
    delete player;
    return Replies::object({{kAudioId, id}});
}

QJsonDocument* SoundFiles::pause(const char* function, const QJsonObject& params)
{
    QString error;
    SoundFilePlayer* player = find(params, &error);
    // When pause fails, the error is what the player's pause wrote.
    if (!player || !player->pause(&error))
        return Replies::failure(function, error);
    return Replies::object(player->status());
}

QJsonDocument* SoundFiles::resume(const char* function, const QJsonObject& params)
{
    QString error;
    SoundFilePlayer* player = find(params, &error);
    if (!player || !player->resume(&error))
        return Replies::failure(function, error);
    return Replies::object(player->status());
}

QJsonDocument* SoundFiles::playedTime(const char* function, const QJsonObject& params)
{
    QString error;
    SoundFilePlayer* player = find(params, &error);
    if (!player)
        return Replies::failure(function, error);
    return Replies::object(player->status());
}

QJsonDocument* SoundFiles::setVolume(const char* function, const QJsonObject& params)
{
    double volume = 0;
    // The volume is checked before the lookup and is required here, so a bad or missing volume
    // fails even when no player exists.
    if (!readVolume(params.value(QStringLiteral("volume")), &volume))
        return Replies::failure(function, volumeError());
    QString error;
    SoundFilePlayer* player = find(params, &error);
    if (!player)
        return Replies::failure(function, error);
    player->setVolume(volume);
    return Replies::object(player->status());
}

QJsonDocument* SoundFiles::setPlayStatus(const char* function, const QJsonObject& params)
{
    const QJsonValue status = params.value(QStringLiteral("status"));
    // Numbers become their integer text: 0 gives "0" and pauses, 1 resumes, and 2 fails. Strings
    // are lowered, so "PLAY" resumes; stop has no number.
    const QString word = status.isDouble() ? QString::number(status.toInt()) : status.toString().toLower();
    if (word == QLatin1String("pause") || word == QLatin1String("0"))
        return pause(function, params);
    if (word == QLatin1String("play") || word == QLatin1String("resume") || word == QLatin1String("1"))
        return resume(function, params);
    if (word == QLatin1String("stop"))
        return stop(function, params);
    return Replies::failure(function, QStringLiteral("status must be play (1), pause (0) or stop"));
}

QJsonDocument* SoundFiles::setPlayWindow(const char* function, QWidget* widget, const QJsonObject& params)
{
    if (!m_context.grid(widget))
        return Replies::failure(function, QStringLiteral("no video widget"));
    QString error;
    SoundFilePlayer* player = find(params, &error);
    if (!player)
        return Replies::failure(function, error);
    // The sound plays on; its events go to this window's page.
    player->setEventWidget(widget);
    QJsonObject reply = player->status();
    if (!widget->objectName().isEmpty())
        reply.insert(kUuid, widget->objectName());
    return Replies::object(reply);
}

SoundSync* SoundFiles::sync(QWidget* widget, int cell) const
{
    CellGrid* grid = m_context.grid(widget);
    if (!grid)
        return nullptr;
    // Only direct children of the grid are searched, and the first with the cell wins.
    const QList<SoundSync*> syncs = grid->findChildren<SoundSync*>(QString(), Qt::FindDirectChildrenOnly);
    for (SoundSync* sync : syncs) {
        if (sync->cell() == cell)
            return sync;
    }
    return nullptr;
}

QJsonDocument* SoundFiles::startSync(const char* function, QWidget* widget, const QJsonObject& params)
{
    // With no widget, the window comes from the request's uuid.
    widget = windowOf(widget, params);
    CellGrid* grid = m_context.grid(widget);
    if (!grid)
        return Replies::failure(function, QStringLiteral("no video widget"));
    const int cell = grid->resolve(params);
    // A negative cell from resolve means the params name no window of this grid.
    if (cell < 0)
        return Replies::failure(function, QStringLiteral("no such window"));
    // Something must already play in the cell for its sound to be synchronised.
    if (!grid->stream(cell))
        return Replies::failure(function, QStringLiteral("nothing plays in window %1").arg(cell));
    PlayRequest request;
    QString error;
    if (!readSource(params, &request, &error))
        return Replies::failure(function, error);
    double volume = 1.0;
    if (params.contains(QStringLiteral("volume")) &&
        !readVolume(params.value(QStringLiteral("volume")), &volume))
        return Replies::failure(function, volumeError());
    // Any earlier synchronised sound of this cell goes first; deleting null does nothing.
    delete sync(widget, cell);
    // The slot is kFirstSyncSlot plus the cell, so cell 2 gets slot 3, and slot 0 stays with the
    // plain sound file. The player is not entered in m_players, so audioId commands do not reach
    // it.
    auto* player =
        new SoundFilePlayer(*grid, m_context.events(), widget, kFirstSyncSlot + cell, ++m_lastId, grid);
    player->setVolume(volume);
    auto* synced = new SoundSync(*grid, cell, player, grid);
    if (!synced->start(request, &error)) {
        delete synced;
        return Replies::failure(function, error);
    }
    return Replies::object(synced->status());
}

QJsonDocument* SoundFiles::stopSync(const char* function, QWidget* widget, const QJsonObject& params)
{
    widget = windowOf(widget, params);
    CellGrid* grid = m_context.grid(widget);
    if (!grid)
        return Replies::failure(function, QStringLiteral("no video widget"));
    // No check of a negative cell here: the sync lookup decides whether anything matches.
    const int cell = grid->resolve(params);
    SoundSync* synced = sync(widget, cell);
    if (!synced)
        return Replies::failure(function, QStringLiteral("no synchronised sound in window %1").arg(cell));
    delete synced;
    return Replies::object({{kWndIndex, cell}});
}

QJsonDocument* SoundFiles::syncStatus(const char* function, QWidget* widget, const QJsonObject& params)
{
    widget = windowOf(widget, params);
    CellGrid* grid = m_context.grid(widget);
    if (!grid)
        return Replies::failure(function, QStringLiteral("no video widget"));
    const int cell = grid->resolve(params);
    SoundSync* synced = sync(widget, cell);
    // A cell without a synchronised sound reports state stopped instead of failing.
    if (!synced)
        return Replies::object({{kWndIndex, cell}, {QStringLiteral("state"), QStringLiteral("stopped")}});
    return Replies::object(synced->status());
}

QString SoundFiles::recordingPath(const QJsonObject& params, QString* error) const
{
    const PageFolders folders(m_context);
    const QString named = params.value(kFilePath).toString();
    if (!named.isEmpty()) {
        const QFileInfo info(named);
        // A relative filepath gives no folder and fails. The result joins usableFolder's form of
        // the folder with the file name.
        const QString folder = info.isAbsolute() ? folders.usableFolder(info.absolutePath()) : QString();
        if (folder.isEmpty() || info.fileName().isEmpty()) {
            *error = QStringLiteral(
                "filepath must name a file in a configured folder or one picked in the file chooser");
            return QString();
        }
        return folder + QLatin1Char('/') + info.fileName();
    }
    const QString configured = m_context.config().folder(QStringLiteral("audioRecordPath"));
    // mkpath creates the configured folder before it is checked as usable.
    if (configured.isEmpty() || !QDir().mkpath(configured) || folders.usableFolder(configured).isEmpty()) {
        *error = QStringLiteral("no usable audioRecordPath folder configured");
        return QString();
    }
    // Timestamps carry milliseconds, so recordings started in quick succession get different
    // names.
    const QString name =
        QStringLiteral("audio_%1.wav")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz")));
    return folders.usableFolder(configured) + QLatin1Char('/') + name;
}

QJsonDocument* SoundFiles::startRecord(const char* function, const QJsonObject& params)
{
    qint64 maxMs = AudioRecording::kMaxAudioRecordMs;
    const QJsonValue asked = params.value(QStringLiteral("maxDuration"));
    if (!asked.isUndefined()) {
        // Zero, negatives and values above kMaxAudioRecordMs fail. Fractions are truncated, so
        // 1500.9 gives 1500 ms.
        if (!asked.isDouble() || asked.toDouble() <= 0 ||
            asked.toDouble() > AudioRecording::kMaxAudioRecordMs)
            return Replies::failure(
                function, QStringLiteral("maxDuration must be a number of milliseconds from 1 to %1")
                              .arg(AudioRecording::kMaxAudioRecordMs));
        maxMs = qint64(asked.toDouble());
    }
    // prune runs first so that gone or ended recordings do not count. With kMaxRecordings at 4, a
    // fifth active one fails.
    if (prune() >= kMaxRecordings)
        return Replies::failure(function,
                                QStringLiteral("at most %1 recordings run at once").arg(kMaxRecordings));
    QString error;
    const QString wanted = recordingPath(params, &error);
    if (wanted.isEmpty())
        return Replies::failure(function, error);
    QString path;
    // NewFile::create reports the path it really made in path, and that path is the one the reply
    // and cleanup use.
    MediaIpc::UniqueFd file = NewFile::create(wanted, &path, &error);
    if (!file.isValid())
        return Replies::failure(function, error);
    auto* recording = new AudioRecording(m_context, ++m_lastId, path, maxMs, this);
    // Events go to the uuid's window, or to null when none is named or found.
    recording->setEventWidget(windowOf(nullptr, params));
    if (!recording->start(std::move(file), &error)) {
        delete recording;
        // The new file is removed so that a failed start leaves no empty file behind.
        QFile::remove(path);
        return Replies::failure(function, error);
    }
    m_recordings.insert(recording->id(), recording);
    return Replies::object({{kRecordId, recording->id()}, {kFilePath, path}});
}

int SoundFiles::prune()
{
    for (auto it = m_players.begin(); it != m_players.end();)
        it = it.value() ? std::next(it) : m_players.erase(it);
    int active = 0;
    int ended = 0;
    for (const QPointer<AudioRecording>& recording : qAsConst(m_recordings)) {
        // Deleted recordings count as ended, so their entries are pruned as well.
        if (recording && recording->isActive())
            ++active;
        else
            ++ended;
    }
    // Removes ended entries from the lowest id, the oldest, until kMaxEndedRecordings remain. For
    // example, 18 ended entries lose the two oldest; active ones are skipped.
    for (auto it = m_recordings.begin(); it != m_recordings.end() && ended > kMaxEndedRecordings;) {
        if (it.value() && it.value()->isActive()) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_recordings.erase(it);
        --ended;
    }
    return active;
}

AudioRecording* SoundFiles::findRecording(const QJsonObject& params, QString* error) const
{
    const QJsonValue id = params.value(kRecordId);
    if (!id.isUndefined()) {
        AudioRecording* recording = id.isDouble() ? m_recordings.value(id.toInt()).data() : nullptr;
        if (!recording)
            *error = QStringLiteral("no recording %1").arg(id.toVariant().toString());
        return recording;
    }
    // The newest live recording is taken, whether it is active or ended.
    for (auto it = m_recordings.constEnd(); it != m_recordings.constBegin();) {
        --it;
        if (it.value())
            return it.value();
    }
    *error = QStringLiteral("no recording was started");
    return nullptr;
}

QJsonDocument* SoundFiles::stopRecord(const char* function, const QJsonObject& params)
{
    QString error;
    AudioRecording* recording = findRecording(params, &error);
    if (!recording)
        return Replies::failure(function, error);
    recording->stop();
    // The status is read after stop and before the recording leaves the map. deleteLater keeps the
    // object alive until control returns to the event loop.
    const QJsonObject reply = recording->status();
    m_recordings.remove(recording->id());
    recording->deleteLater();
    return Replies::object(reply);
}

} // namespace OpenVideo
