/*
 * Plays one sound file or stream in the grid's separate media process. start opens a local file
 * itself, takes a fresh tag and sends AudioPlay for this slot. The process then answers with
 * AudioState and AudioMedia messages, which reach onMessage once takes() accepts them. Media
 * packets configure and feed the grid's SoundOutput and advance the played time and position,
 * while state messages move the player through opening, playing, paused, ended and failed. The tag
 * ties messages, sends and the output to the current run: clearing it to 0 silences send and makes
 * takes() refuse later messages. finish reports every end but a stop to the event sink and emits
 * finished.
 */
#include "videolib/SoundFilePlayer.h"

#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"
#include "video/VideoControl.h"
#include "videolib/CellGrid.h"
#include "videolib/EventSink.h"
#include "videolib/RemoteStream.h"
#include "videolib/SoundOutput.h"
#include "videolib/VideoLibLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <fcntl.h>

namespace OpenVideo
{

using MediaIpc::Fields;
using MediaIpc::MessageType;

SoundFilePlayer::SoundFilePlayer(CellGrid& grid, const EventSink& events, QWidget* eventWidget, int slot,
                                 int id, QObject* parent)
    : QObject(parent)
    , m_grid(&grid)
    , m_events(events)
    , m_eventWidget(eventWidget)
    , m_slot(slot)
    , m_id(id)
{
}

SoundFilePlayer::~SoundFilePlayer()
{
    // Quietly: whoever deletes a player knows it ends.
    send(MessageType::AudioStop);
    // The output is released only while a run still holds its tag; stop, failure or a dead process
    // has released it already.
    if (m_output && m_tag != 0)
        m_output->release(outputCell());
}

QString SoundFilePlayer::stateName() const
{
    switch (m_state) {
    case State::Opening:
        return QStringLiteral("opening");
    case State::Playing:
        return QStringLiteral("playing");
    case State::Paused:
        return QStringLiteral("paused");
    case State::Ended:
        return QStringLiteral("ended");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Interrupted:
        // To the page it is opening again.
        return QStringLiteral("opening");
    }
    return QString();
}

bool SoundFilePlayer::start(const PlayRequest& request, qint64 positionMs, double rate, bool paused,
                            QString* error)
{
    if (!m_grid) {
        *error = QStringLiteral("no video widget");
        return false;
    }
    m_request = request;
    MediaIpc::UniqueFd file;
    if (request.isFile()) {
        // The file is opened here and its descriptor sent with the message, with an empty url and
        // "file" true; O_CLOEXEC keeps the descriptor out of child processes started here.
        file.reset(::open(QFile::encodeName(request.url().toLocalFile()).constData(), O_RDONLY | O_CLOEXEC));
        if (!file.isValid()) {
            *error = QStringLiteral("the sound file could not be opened");
            return false;
        }
    }
    m_process = m_grid->mediaProcess(error);
    if (!m_process)
        return false;
    m_output = m_grid->soundOutput();
    // A new tag for every start, so messages still arriving from an earlier run no longer match
    // takes().
    m_tag = m_grid->nextTag();
    m_rate = rate;
    // The position is kept in microseconds, and m_sincePosition times how long ago it was set.
    m_positionUs = positionMs * 1000;
    m_sincePosition.start();
    Fields play;
    play.set("url", request.isFile() ? std::string() : request.url().toString().toStdString())
        .set("user", request.user().toStdString())
        .set("password", request.password().toStdString())
        .set("file", file.isValid())
        .set("positionMs", std::int64_t(positionMs))
        .set("rate", rate)
        .set("paused", paused);
    // The descriptor moves into the message, and the state becomes Opening only once the send
    // succeeds.
    if (!m_process->send(MessageType::AudioPlay, m_slot, m_tag, play, std::move(file))) {
        *error = QStringLiteral("the media process is gone");
        return false;
    }
    m_state = State::Opening;
    // A volume set before start is applied to the new run's output here.
    if (m_output)
        m_output->setVolume(outputCell(), m_volume);
    qCInfo(lcVideoLib).noquote() << "sound file" << m_id << "plays" << displayUrl();
    return true;
}

bool SoundFilePlayer::pause(QString* error)
{
    if (!isActive()) {
        *error = QStringLiteral("the sound file is %1").arg(stateName());
        return false;
    }
    send(MessageType::AudioPause);
    // The pause is sent in any active state, but the state changes here only from Playing; while
    // Opening, onState decides it.
    if (m_state == State::Playing)
        m_state = State::Paused;
    return true;
}

bool SoundFilePlayer::resume(QString* error)
{
    if (!isActive()) {
        *error = QStringLiteral("the sound file is %1").arg(stateName());
        return false;
    }
    send(MessageType::AudioResume);
    if (m_state == State::Paused)
        m_state = State::Playing;
    return true;
}

bool SoundFilePlayer::seek(qint64 positionMs, double rate, QString* error)
{
    if (!isActive()) {
        *error = QStringLiteral("the sound file is %1").arg(stateName());
        return false;
    }
    Fields fields;
    fields.set("rate", rate);
    // A negative position changes only the rate: seek(-1, 2.0) sends just the rate and keeps the
    // position.
    if (positionMs >= 0) {
        fields.set("positionMs", std::int64_t(positionMs));
        m_positionUs = positionMs * 1000;
        m_sincePosition.start();
    }
    m_rate = rate;
    send(MessageType::AudioSeek, fields);
    return true;
}

void SoundFilePlayer::stop()
{
    // An interrupted player has no tag or output left, so it only needs finishing.
    if (m_state == State::Interrupted)
        return finish(State::Stopped, QString());
    if (m_tag == 0)
        return;
    send(MessageType::AudioStop);
    if (m_output)
        m_output->release(outputCell());
    // Clearing the tag makes takes() refuse late messages and keeps a pending releaseWhenPlayed
    // timer from releasing again.
    m_tag = 0;
    if (isActive())
        finish(State::Stopped, QString());
}

void SoundFilePlayer::setVolume(double volume)
{
    // Clamped into 0 to 1: 1.5 becomes 1.0. status reports it as a percentage, so 0.456 shows as
    // 46.
    m_volume = qBound(0.0, volume, 1.0);
    if (m_output)
        m_output->setVolume(outputCell(), m_volume);
}

qint64 SoundFilePlayer::playedMs() const
{
    return m_playedUs / 1000;
}

qint64 SoundFilePlayer::positionMs() const
{
    // Any negative position reads as -1.
    return m_positionUs < 0 ? -1 : m_positionUs / 1000;
}

QJsonObject SoundFilePlayer::status() const
{
    return {{QStringLiteral("audioId"), m_id},
            {QStringLiteral("state"), stateName()},
            {QStringLiteral("url"), displayUrl()},
            {QStringLiteral("playedTime"), double(playedMs())},
            {QStringLiteral("position"), double(positionMs())},
            {QStringLiteral("duration"), double(m_durationMs)},
            {QStringLiteral("rate"), m_rate},
            {QStringLiteral("volume"), qRound(m_volume * 100)}};
}

bool SoundFilePlayer::takes(const MediaIpc::Message& message) const
{
    // A message belongs here only if it carries this run's tag and slot and is one of the two
    // audio types.
    return m_tag != 0 && message.tag == m_tag && message.cell == m_slot &&
           (message.type == MessageType::AudioState || message.type == MessageType::AudioMedia);
}

void SoundFilePlayer::onMessage(MediaIpc::Message& message)
{
    if (message.type == MessageType::AudioMedia)
        return onMedia(message);
    Fields fields;
    // A payload that does not decode is dropped.
    if (Fields::decode(message.payload, &fields))
        onState(fields);
}

void SoundFilePlayer::onState(const Fields& fields)
{
    const QString state = QString::fromStdString(fields.text("state"));
    // A message without durationMs gives -1 and keeps the duration known so far.
    const qint64 duration = fields.integer("durationMs", -1);
    if (duration >= 0)
        m_durationMs = duration;
    if (state == QLatin1String("ended")) {
        // What is still queued for the device plays out: the output is left to drain.
        return finish(State::Ended, QStringLiteral("ended"));
    }
    if (state == QLatin1String("failed")) {
        qCWarning(lcVideoLib).noquote()
            << "sound file" << m_id << "failed:" << QString::fromStdString(fields.text("message"));
        // On failure the output is released at once instead of being left to drain.
        if (m_output)
            m_output->release(outputCell());
        return finish(State::Failed, QString::fromStdString(fields.text("reason")));
    }
    // Pause and resume answer at once; a late State of the other kind does not undo them.
    if (state == QLatin1String("playing") && m_state == State::Opening)
        m_state = State::Playing;
    else if (state == QLatin1String("paused") && m_state == State::Opening)
        m_state = State::Paused;
}

void SoundFilePlayer::onMedia(const MediaIpc::Message& message)
{
    MediaIpc::MediaPacketHeader header;
    const char* body = nullptr;
    std::size_t size = 0;
    if (!MediaIpc::MediaPacketHeader::decode(message.payload, &header, &body, &size) || !m_output)
        return;
    if (header.kind == VC_MEDIA_CONFIG) {
        const QJsonObject config = QJsonDocument::fromJson(QByteArray(body, int(size))).object();
        const int rate = config.value(QLatin1String("sampleRate")).toInt();
        const int channels = config.value(QLatin1String("channels")).toInt();
        // A config packet's body is JSON with sampleRate and channels. The byte rate is rate times
        // channels times kBytesPerSample, and it becomes 0 when configure fails, which stops audio
        // packets from being written.
        m_bytesPerSecond = m_output->configure(outputCell(), rate, channels)
                               ? rate * channels * SoundOutput::kBytesPerSample
                               : 0;
        m_output->setVolume(outputCell(), m_volume);
    } else if (header.kind == VC_MEDIA_AUDIO && m_bytesPerSecond > 0) {
        m_output->write(outputCell(), body, qint64(size));
        const qint64 durationUs =
            header.durationUs >= 0 ? header.durationUs : qint64(size) * 1000000 / m_bytesPerSecond;
        m_playedUs += durationUs;
        if (header.timestampUs >= 0) {
            // The position is the packet's timestamp plus its duration scaled by the rate, so at
            // rate 2 a 100 ms packet ends 200 ms past its timestamp.
            m_positionUs = header.timestampUs + qint64(double(durationUs) * m_rate);
            m_sincePosition.start();
        }
    } else if (header.kind == VC_MEDIA_END) {
        releaseWhenPlayed();
    }
}

void SoundFilePlayer::releaseWhenPlayed()
{
    // What still waits for the device is the file's last sound: it plays out before the output goes.
    const qint64 queuedMs = m_bytesPerSecond > 0 ? m_output->queuedBytes() * 1000 / m_bytesPerSecond : 0;
    const quint32 tag = m_tag;
    // The captured tag keeps a timer from an earlier run from releasing an output that a new start
    // or a stop now governs; with this as context, the timer does not fire after the player is
    // deleted.
    QTimer::singleShot(queuedMs + SoundOutput::kFeedIntervalMs, this, [this, tag] {
        if (m_output && m_tag == tag)
            m_output->release(outputCell());
    });
}

void SoundFilePlayer::onProcessDied(MediaProcess::Death death)
{
    if (m_tag == 0 || !isActive())
        return;
    m_tag = 0;
    if (m_output)
        m_output->release(outputCell());
    // Instead of failing, the player holds in Interrupted and keeps the reason for giveUp.
    if (m_waitsForNewProcess) {
        m_state = State::Interrupted;
        m_interruption = MediaProcess::reason(death);
        qCInfo(lcVideoLib) << "sound file" << m_id << "waits for a new media process";
        return;
    }
    finish(State::Failed, MediaProcess::reason(death));
}

void SoundFilePlayer::giveUp()
{
    if (m_state == State::Interrupted)
        finish(State::Failed, m_interruption);
}

void SoundFilePlayer::finish(State state, const QString& reason)
{
    // Runs once per run: later calls, such as stop after an end, return here unless the player is
    // active or interrupted.
    if (!isActive() && m_state != State::Interrupted)
        return;
    m_state = state;
    // The pipeline has nothing more to give: it goes.
    if (state != State::Stopped && m_tag != 0)
        send(MessageType::AudioStop);
    // A stop raises no event, since the caller asked for it.
    if (state != State::Stopped) {
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("audioPlay")},
                          {QStringLiteral("state"), stateName()},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("audioId"), m_id},
                          {QStringLiteral("playedTime"), double(playedMs())}};
        // The widget's object name, when set, goes out as uuid so the page can tell which widget
        // played.
        if (m_eventWidget && !m_eventWidget->objectName().isEmpty())
            event.insert(QStringLiteral("uuid"), m_eventWidget->objectName());
        m_events.deliver(VC_EVENT_AUDIO_INFO, m_eventWidget, event);
    }
    emit finished();
}

void SoundFilePlayer::send(MessageType type, const Fields& fields)
{
    // Without a process or with tag 0, nothing is sent.
    if (m_process && m_tag != 0)
        m_process->send(type, m_slot, m_tag, fields);
}

} // namespace OpenVideo
