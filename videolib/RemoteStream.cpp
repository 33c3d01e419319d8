/*
 * Runs one cell's stream in a media process and relays what comes back. play sends a Play message
 * under a fresh tag, and onMessage passes on only messages that carry the current tag. State
 * messages and events drive the position, the picture and the state (Connecting, Playing, Paused,
 * Reconnecting, Ended, Failed), which are reported to the page as net-stream events. Media packets
 * go to the page's media handler, or to the sound output when page output is off. A loss ends page
 * output, stops the run and arms a single-shot retry timer as the reconnect policy allows.
 * Recordings and snapshots are separate requests with their own tags.
 */
#include "videolib/RemoteStream.h"

#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"
#include "videolib/CellGrid.h"
#include "videolib/CellNotice.h"
#include "videolib/CellView.h"
#include "videolib/EventSink.h"
#include "videolib/MediaSink.h"
#include "videolib/VideoLibLog.h"

#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <utility>

namespace OpenVideo
{

namespace
{

using MediaIpc::Fields;
using MediaIpc::MessageType;

// Lets a rate that reaches kMaxRate or kMinRate through repeated multiplication pass despite
// rounding error.
constexpr double kRateTolerance = 1e-6;

QString text(const Fields& fields, const char* key)
{
    return QString::fromStdString(fields.text(key));
}

std::string utf8(const QString& value)
{
    return value.toStdString();
}

QString codecLabel(const QString& codec)
{
    // An unknown codec is shown as its caps name unchanged, and an empty one stays empty.
    if (codec == QLatin1String("video/x-h264"))
        return QStringLiteral("H.264");
    if (codec == QLatin1String("video/x-h265"))
        return QStringLiteral("H.265");
    if (codec == QLatin1String("image/jpeg"))
        return QStringLiteral("MJPEG");
    return codec;
}

// The page's codecs as the media process reads them: what passes undecoded the chosen way.
std::string pageVideo(const VideoShared::PageOutputSettings& settings)
{
    // For example, with only h264 passing undecoded the process reads "h264"; with none it reads
    // the empty string.
    QStringList codecs;
    for (const QString& codec : {QStringLiteral("h264"), QStringLiteral("h265")}) {
        if (settings.passesVideo(codec))
            codecs.append(codec);
    }
    return utf8(codecs.join(QLatin1Char(',')));
}

std::string pageAudio(const VideoShared::PageOutputSettings& settings)
{
    // The same as pageVideo, for the audio codecs the page takes: aac, opus and pcm.
    QStringList codecs;
    for (const QString& codec : {QStringLiteral("aac"), QStringLiteral("opus"), QStringLiteral("pcm")}) {
        if (settings.takesAudio(codec))
            codecs.append(codec);
    }
    return utf8(codecs.join(QLatin1Char(',')));
}

} // namespace

RemoteStream::RemoteStream(const PlayRequest& request, const Target& target, const ReconnectPolicy& policy,
                           QObject* parent)
    : QObject(parent)
    , m_request(request)
    , m_target(target)
    , m_widget(target.widget)
    , m_sound(target.sound)
    , m_policy(policy)
{
    // Each loss arms at most one retry; whether another follows is decided when that retry fails
    // in reportLoss or when a new loss arrives.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RemoteStream::retry);
}

RemoteStream::~RemoteStream()
{
    // END reaches the page before the process is told to stop the run.
    endPage();
    stopRun();
}

QString RemoteStream::pageMessage(const QString& reason)
{
    // Turns a reason given by the process or by the process death handling into a message a page
    // can show. Any other reason, "failed" included, gets the general text.
    static const QHash<QString, QString> texts{
        {QStringLiteral("unreachable"), QStringLiteral("the stream could not be reached")},
        {QStringLiteral("unauthorized"), QStringLiteral("the user name or password was refused")},
        {QStringLiteral("notFound"), QStringLiteral("the stream was not found")},
        {QStringLiteral("unsupportedCodec"), QStringLiteral("the stream's codec is not supported")},
        {QStringLiteral("tooLarge"), QStringLiteral("the stream's pictures are larger than allowed")},
        {QStringLiteral("ended"), QStringLiteral("the stream ended")},
        {QStringLiteral("crashed"), QStringLiteral("the media process ended unexpectedly")},
        {QStringLiteral("hung"), QStringLiteral("the media process stopped answering")},
        {QStringLiteral("tooMuchMemory"), QStringLiteral("the media process used more memory than allowed")},
    };
    return texts.value(reason, QStringLiteral("the stream failed"));
}

bool RemoteStream::start(QString* error)
{
    qCInfo(lcVideoLib).noquote() << "cell" << m_target.cell << "plays" << m_request.displayUrl();
    return play(error);
}

bool RemoteStream::play(QString* error)
{
    MediaIpc::UniqueFd file;
    if (m_request.isFile()) {
        // The file is opened here and its descriptor goes with the Play message, with the file
        // field set. An open failure is reported before any process is asked for.
        file.reset(
            ::open(QFile::encodeName(m_request.url().toLocalFile()).constData(), O_RDONLY | O_CLOEXEC));
        if (!file.isValid()) {
            *error = QStringLiteral("the file could not be opened");
            return false;
        }
    }
    m_process = m_target.grid->mediaProcess(error);
    // mediaProcess fills in error itself when it returns no process.
    if (!m_process)
        return false;
    // Made before the run has its tag: placing the cell's new window sends nothing yet.
    Fields play = m_target.grid->viewFields(m_target.cell);
    // Every run gets a new tag. The resets below clear what the previous run left, so playInfo
    // shows nothing stale.
    m_tag = m_target.grid->nextTag();
    m_codec.clear();
    m_picture = QSize();
    m_frameRate = 0;
    // -1 stands for unknown position, duration and stream time.
    m_positionMs = m_durationMs = m_streamTimeMs = -1;
    m_frames = m_framesReceived = m_bytes = 0;
    m_seekable = false;
    m_live = m_request.isLive();
    m_runHasPicture = false;
    m_awaitConfig = false;
    m_sinceStart.start();
    m_sinceState.start();

    // The url sent is the display form, without credentials; the user and password travel as their
    // own fields.
    play.set("url", utf8(m_request.displayUrl()))
        .set("user", utf8(m_request.user()))
        .set("password", utf8(m_request.password()))
        .set("transport", PlayRequest::transportName(m_request.transport()))
        .set("latencyMs", m_request.jitterBufferMs())
        .set("file", file.isValid())
        .set("sound", m_soundOn)
        .set("volume", m_volume)
        .set("silenceMs", m_policy.silenceMs)
        .set("connectMs", kConnectTimeoutMs)
        .set("page", m_pageSettings.enabled())
        .set("delivery", m_pageSettings.delivery() == VideoShared::PageOutputSettings::Delivery::Mse
                             ? "mse"
                             : "webcodecs")
        .set("pageVideo", pageVideo(m_pageSettings))
        .set("pageAudio", pageAudio(m_pageSettings));
    // Left out for http(s): the process asks the server.
    if (!m_request.isHttp())
        play.set("live", m_request.isLive());
    if (!m_process->send(MessageType::Play, m_target.cell, m_tag, play, std::move(file))) {
        // With the tag back at 0, nothing more is sent to this run or accepted from it.
        m_tag = 0;
        *error = QStringLiteral("the media process does not answer");
        return false;
    }
    m_state = State::Connecting;
    m_target.grid->runStarted(m_target.cell, m_process);
    return true;
}

void RemoteStream::stopRun()
{
    // Stop goes only to a run that has a tag and a process; after a process death m_process is
    // null, so nothing is sent.
    if (m_tag != 0 && m_process)
        m_process->send(MessageType::Stop, m_target.cell, m_tag);
    m_tag = 0;
    // Releasing the sound output here means a stopped or lost run never keeps the cell's audio
    // open.
    if (m_sound)
        m_sound->release(m_target.cell);
    // The process still ends the recording and tells of it.
    m_recordPath.clear();
    m_retryTimer.stop();
}

void RemoteStream::onMessage(MediaIpc::Message& message)
{
    Fields fields;
    switch (message.type) {
    case MessageType::Media:
        // Media is taken only from the current run; Record messages are matched by the recording's
        // own request tag, so they arrive even after the run has stopped.
        if (message.tag == m_tag && m_tag != 0)
            onMedia(message);
        return;
    case MessageType::Record:
        if (m_recordFiles.contains(message.tag) && Fields::decode(message.payload, &fields))
            onRecord(message.tag, fields);
        return;
    default:
        break;
    }
    // Messages of an earlier run are dropped: an old pipeline never acts on a new one.
    if (message.tag != m_tag || m_tag == 0 || !Fields::decode(message.payload, &fields))
        return;
    if (message.type == MessageType::State)
        onState(fields);
    else if (message.type == MessageType::Event)
        onEvent(fields);
    else if (message.type == MessageType::Analytics && m_pageSettings.enabled() && !m_pageMuted)
        m_target.grid->analytics(m_target.cell, fields.integer("timestampUs", -1),
                                 QByteArray::fromStdString(fields.text("objects")));
}

void RemoteStream::onState(const Fields& fields)
{
    m_codec = text(fields, "codec");
    // A file's liveness never comes from the process; only a network stream's can change.
    if (fields.has("live") && !m_request.isFile())
        m_live = fields.flag("live");
    const QSize picture(int(fields.integer("width")), int(fields.integer("height")));
    m_frameRate = fields.real("frameRate");
    // A file's position is unknown for a moment while it seeks: the last one known stands.
    const qint64 position = fields.integer("positionMs", -1);
    // A live stream's -1 is taken as given, because it has no position to keep.
    if (position >= 0 || m_live)
        m_positionMs = position;
    m_durationMs = fields.integer("durationMs", -1);
    m_frames = fields.integer("frames");
    m_framesReceived = fields.integer("framesReceived");
    m_bytes = fields.integer("bytes");
    m_streamTimeMs = fields.integer("streamTimeMs", -1);
    // A live stream is never seekable, whatever the process reports.
    m_seekable = fields.flag("seekable") && !m_live;
    m_sinceState.start();
    // play reset m_picture, so the first State that carries a size always reports a change.
    if (picture != m_picture) {
        m_picture = picture;
        m_target.grid->pictureChanged(m_target.cell);
    }
}

void RemoteStream::onEvent(const Fields& fields)
{
    const QString event = text(fields, "event");
    if (event == QLatin1String("firstFrame")) {
        // After the rest of what the process sent with it, its State among them: a page told of the
        // first picture asks for its size at once.
        const quint32 run = m_tag;
        // Queued so that it runs after the rest of the batch has been handled. The captured tag
        // drops the callback if a new run has started in the meantime.
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run == m_tag)
                    onFirstFrame();
            },
            Qt::QueuedConnection);
    } else if (event == QLatin1String("ended"))
        onEnd();
    else if (event == QLatin1String("lost"))
        // A local file that failed fails again; a server may come back.
        lose(text(fields, "reason"), text(fields, "message"), fields.flag("final") || m_request.isFile());
}

void RemoteStream::onMedia(const MediaIpc::Message& message)
{
    MediaIpc::MediaPacketHeader header;
    const char* body = nullptr;
    std::size_t size = 0;
    // A packet whose header does not decode is dropped silently.
    if (!MediaIpc::MediaPacketHeader::decode(message.payload, &header, &body, &size))
        return;
    // With page output off, packets only feed the local sound output.
    if (!m_pageSettings.enabled())
        return playSound(header.kind, body, size);
    if (m_pageMuted || !m_widget)
        return;
    // After the cell was hidden, everything up to the next CONFIG is dropped, so a shown cell
    // starts again from a CONFIG.
    if (m_awaitConfig && header.kind != VC_MEDIA_CONFIG)
        return;
    m_awaitConfig = false;
    // Records whether the page is owed an END: true after any packet except an END itself.
    m_pageBegun = header.kind != VC_MEDIA_END;
    m_target.media->deliver(m_widget, {m_target.cell, VC_MediaKind(header.kind),
                                       VC_MediaFormat(header.format), header.keyFrame, header.timestampUs,
                                       header.durationUs, body, qint64(size), header.decodeOnly});
}

void RemoteStream::playSound(int kind, const char* body, std::size_t size)
{
    if (!m_sound)
        return;
    if (kind == VC_MEDIA_CONFIG) {
        // Invalid JSON gives an empty object, so the sample rate and channels are configured as 0.
        const QJsonObject config = QJsonDocument::fromJson(QByteArray(body, int(size))).object();
        m_sound->configure(m_target.cell, config.value(QLatin1String("sampleRate")).toInt(),
                           config.value(QLatin1String("channels")).toInt());
    } else if (kind == VC_MEDIA_AUDIO) {
        m_sound->write(m_target.cell, body, qint64(size));
    } else if (kind == VC_MEDIA_END) {
        m_sound->release(m_target.cell);
    }
}

void RemoteStream::onRecord(quint32 request, const Fields& fields)
{
    const QString state = text(fields, "state");
    // "started" only confirms the request; any other state ends it and removes it from
    // m_recordFiles.
    if (state == QLatin1String("started"))
        return;
    const QString path = m_recordFiles.take(request);
    // The current path is cleared only when the answer belongs to the current recording, because
    // an older request's answer can arrive after a new recording has started.
    if (request == m_recordRequest)
        m_recordPath.clear();
    if (state == QLatin1String("failed")) {
        // The live view goes on.
        const QString reason = fields.has("reason") ? text(fields, "reason") : QStringLiteral("writeError");
        return reportRecordFailed(path, reason, text(fields, "message"));
    }
    report(QStringLiteral("recordFinished"),
           {{QStringLiteral("filepath"), path}, {QStringLiteral("whole"), fields.flag("whole")}});
}

void RemoteStream::reportRecordFailed(const QString& path, const QString& reason, const QString& detail)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("refused"), QStringLiteral("the recording could not start")},
        {QStringLiteral("diskFull"), QStringLiteral("the disk is full")},
        {QStringLiteral("writeError"), QStringLiteral("the file could not be written")},
        {QStringLiteral("crashed"), QStringLiteral("the media process ended unexpectedly")},
        {QStringLiteral("hung"), QStringLiteral("the media process stopped answering")},
        {QStringLiteral("tooMuchMemory"), QStringLiteral("the media process used more memory than allowed")},
    };
    qCWarning(lcVideoLib).noquote() << "cell" << m_target.cell << "recording" << path << "failed:" << detail;
    report(QStringLiteral("recordFailed"),
           {{QStringLiteral("filepath"), path},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("message"), texts.value(reason, QStringLiteral("the recording failed"))}});
}

void RemoteStream::onFirstFrame()
{
    // Lets mayRecord accept the run before any State has named the codec.
    m_runHasPicture = true;
    showNotice(QString(), 0);
    if (m_state == State::Connecting)
        m_state = State::Playing;
    // After a reconnect the page hears "reconnected" with the count instead of "firstFrame". The
    // count is reset so that the next loss starts again from the first wait.
    if (m_attempt > 0) {
        report(QStringLiteral("reconnected"), {{QStringLiteral("attempt"), m_attempt}});
        m_attempt = 0;
        m_firstFrameReported = true;
        return;
    }
    // A stream restarted for a change of page output has had its first picture already.
    if (!m_firstFrameReported)
        report(QStringLiteral("firstFrame"));
    m_firstFrameReported = true;
}

void RemoteStream::onEnd()
{
    // A file or other non-live stream that ends stays ended, with no retry. A live stream's end is
    // a loss that is not final.
    if (!m_live) {
        m_state = State::Ended;
        showNotice(QStringLiteral("ended"), 0);
        report(QStringLiteral("ended"));
        return;
    }
    lose(QStringLiteral("ended"), QStringLiteral("the stream ended"), false);
}

void RemoteStream::lose(const QString& reason, const QString& detail, bool final)
{
    // A loss reported for a run that has already stopped is ignored, so one loss never arms two
    // retries.
    if (m_tag == 0)
        return;
    // Taken before stopRun clears it, so the error event can name the recording that was cut.
    const QString recording = m_recordPath;
    endPage();
    stopRun();
    reportLoss(reason, detail, final, recording);
}

void RemoteStream::reportLoss(const QString& reason, const QString& detail, bool final,
                              const QString& recording)
{
    qCWarning(lcVideoLib).noquote() << "cell" << m_target.cell << m_request.displayUrl()
                                    << "error:" << detail;
    QJsonObject members{{QStringLiteral("reason"), reason}, {QStringLiteral("message"), pageMessage(reason)}};
    if (!recording.isEmpty())
        members.insert(QStringLiteral("recording"), recording);
    report(QStringLiteral("error"), members);
    // With the default policy and m_attempt 0, nextWait returns waitBefore(1) = 1000 and the count
    // becomes 1; the next loss waits 2000. With maxTries 2 and m_attempt 2, allows(3) fails and
    // the cell gives up.
    const int wait = m_policy.nextWait(m_attempt, final);
    if (wait == ReconnectPolicy::kGiveUp) {
        m_state = State::Failed;
        showNotice(reason, 0);
        return;
    }
    ++m_attempt;
    m_state = State::Reconnecting;
    // A live stream's end says nothing more than that it is being tried again.
    showNotice(reason == QLatin1String("ended") ? QString() : reason, m_attempt);
    report(QStringLiteral("reconnecting"),
           {{QStringLiteral("attempt"), m_attempt}, {QStringLiteral("waitMs"), wait}});
    m_retryTimer.start(wait);
}

void RemoteStream::onProcessDied(MediaProcess::Death death)
{
    // Their files hold what reached them; no end will be written.
    const QHash<quint32, QString> files = std::exchange(m_recordFiles, {});
    for (const QString& path : files)
        reportRecordFailed(path, MediaProcess::reason(death), QStringLiteral("its media process ended"));
    if (m_tag == 0)
        return;
    // Cleared before lose so that stopRun sends no Stop to the dead process and the retry asks the
    // grid for a process again.
    m_process = nullptr;
    // Trying again in a new process can help whatever the source: the process was the fault.
    lose(MediaProcess::reason(death), QStringLiteral("its media process ended"), false);
}

void RemoteStream::retry()
{
    QString error;
    if (play(&error))
        return;
    // A failed start is reported as a loss that is not final, so the policy arms the next try and
    // the count advances. reportLoss is called directly because lose would return at tag 0.
    reportLoss(QStringLiteral("failed"), error, false, QString());
}

void RemoteStream::endPage()
{
    // END is owed only after a packet other than END reached the page, and only while the cell is
    // still heard and has a widget.
    if (m_pageBegun && !m_pageMuted && m_widget)
        m_target.media->deliverJson(m_widget, m_target.cell, VC_MEDIA_END, QJsonObject());
    m_pageBegun = false;
}

bool RemoteStream::pause(QString* error)
{
    if (m_tag == 0 || m_state == State::Ended) {
        *error = QStringLiteral("nothing is playing");
        return false;
    }
    sendToRun(MessageType::Pause);
    // The extrapolated position is frozen before the state leaves Playing, since positionMs stops
    // advancing in any other state.
    m_positionMs = positionMs();
    m_sinceState.start();
    m_state = State::Paused;
    return true;
}

bool RemoteStream::resume(QString* error)
{
    if (m_tag == 0 || m_state != State::Paused) {
        *error = QStringLiteral("the cell is not paused");
        return false;
    }
    sendToRun(MessageType::Resume);
    m_sinceState.start();
    m_state = State::Playing;
    return true;
}

bool RemoteStream::changeRate(double factor, QString* error)
{
    // The factor scales the magnitude, so a change of rate always plays forwards: at -2, a factor
    // of 2 gives 4.
    const double rate = qAbs(m_rate) * factor;
    if (rate > kMaxRate + kRateTolerance || rate < kMinRate - kRateTolerance) {
        *error = factor > 1 ? QStringLiteral("already at the fastest rate")
                            : QStringLiteral("already at the slowest rate");
        return false;
    }
    return sendSeek(rate, -1, false, error);
}

bool RemoteStream::playBackwards(QString* error)
{
    // Keeps the speed and reverses the direction; calling this twice stays backwards.
    return sendSeek(-qAbs(m_rate), -1, false, error);
}

bool RemoteStream::seek(qint64 positionMs, QString* error)
{
    if (positionMs < 0) {
        *error = QStringLiteral("the position must not be negative");
        return false;
    }
    // A seek keeps the current rate, including its direction.
    return sendSeek(m_rate, positionMs, false, error);
}

bool RemoteStream::stepFrame(QString* error)
{
    if (m_tag == 0 || m_state != State::Paused) {
        *error = QStringLiteral("pause the cell before stepping frames");
        return false;
    }
    if (m_frameRate <= 0 || m_streamTimeMs < 0 || !seekable()) {
        *error = QStringLiteral("this stream cannot step frames");
        return false;
    }
    // A step sends no position and leaves m_positionMs until the next State.
    return sendSeek(m_rate, -1, true, error);
}

bool RemoteStream::sendSeek(double rate, qint64 positionMs, bool step, QString* error)
{
    if (!seekable()) {
        *error = QStringLiteral("this stream cannot seek or change its rate");
        return false;
    }
    Fields seek;
    seek.set("rate", rate).set("step", step);
    // Left out: from the position now.
    if (positionMs >= 0)
        seek.set("positionMs", std::int64_t(positionMs));
    sendToRun(MessageType::Seek, seek);
    // A file seeked from its end plays again, as the process does.
    if (m_state == State::Ended) {
        m_state = State::Playing;
        showNotice(QString(), 0);
    }
    if (positionMs >= 0) {
        m_positionMs = positionMs;
        m_sinceState.start();
    } else if (!step) {
        // With no position given, the current extrapolated position becomes the new base, so
        // extrapolation goes on from here at the new rate.
        m_positionMs = this->positionMs();
        m_sinceState.start();
    }
    m_rate = rate;
    return true;
}

qint64 RemoteStream::positionMs() const
{
    if (m_positionMs < 0 || m_state != State::Playing)
        return m_positionMs;
    // Between two States the position moves on at the rate.
    qint64 position = m_positionMs + qint64(double(m_sinceState.elapsed()) * m_rate);
    if (m_durationMs >= 0)
        position = qMin(position, m_durationMs);
    return qMax<qint64>(position, 0);
}

QJsonObject RemoteStream::playInfo() const
{
    // Bytes times 8000 over milliseconds gives bits per second: 1250000 bytes in 10000 ms gives
    // 1000000.
    const qint64 running = m_tag != 0 ? m_sinceStart.elapsed() : 0;
    return {{QStringLiteral("state"), stateName()},
            {QStringLiteral("url"), m_request.displayUrl()},
            {QStringLiteral("rate"), m_rate},
            {QStringLiteral("recording"), !m_recordFiles.isEmpty()},
            {QStringLiteral("frames"), double(m_frames)},
            {QStringLiteral("framesReceived"), double(m_framesReceived)},
            {QStringLiteral("position"), double(positionMs())},
            // A live stream has no end to tell, whatever its container claims.
            {QStringLiteral("duration"), double(m_live ? -1 : m_durationMs)},
            {QStringLiteral("bitRate"), running > 0 ? double(m_bytes) * 8000.0 / double(running) : 0.0},
            {QStringLiteral("codec"), codecLabel(m_codec)},
            {QStringLiteral("width"), m_picture.width()},
            {QStringLiteral("height"), m_picture.height()},
            {QStringLiteral("frameRate"), m_frameRate}};
}

void RemoteStream::showNotice(const QString& reason, int attempt)
{
    CellView* view = m_target.grid->view(m_target.cell);
    // With page output on, no notice is set on the view.
    if (view && !m_pageSettings.enabled())
        view->setNotice(CellNotice::text(reason, attempt));
}

QString RemoteStream::stateName() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("connecting");
    case State::Playing:
        return QStringLiteral("playing");
    case State::Paused:
        return QStringLiteral("paused");
    case State::Reconnecting:
        return QStringLiteral("reconnecting");
    case State::Ended:
        return QStringLiteral("ended");
    case State::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

bool RemoteStream::mayRecord(QString* error) const
{
    // The first picture may come before the State that names the codec.
    if (m_tag == 0 || !m_process || (m_codec.isEmpty() && !m_runHasPicture)) {
        *error = QStringLiteral("no video to record yet");
        return false;
    }
    if (isRecording()) {
        *error = QStringLiteral("the cell is already recording");
        return false;
    }
    return true;
}

bool RemoteStream::startRecording(MediaIpc::UniqueFd file, const QString& path, bool mp4, QString* error)
{
    if (!mayRecord(error))
        return false;
    // A recording has its own tag from the grid. Its answers are matched through m_recordFiles,
    // not m_tag, so they outlive stopRun and any retries.
    m_recordRequest = m_target.grid->nextTag();
    Fields record;
    record.set("container", mp4 ? "mp4" : "mkv");
    if (!m_process->send(MessageType::RecordStart, m_target.cell, m_recordRequest, record, std::move(file))) {
        *error = QStringLiteral("the media process does not answer");
        return false;
    }
    // m_recordPath names the recording in progress; m_recordFiles keeps every request until its
    // answer comes.
    m_recordPath = path;
    m_recordFiles.insert(m_recordRequest, path);
    return true;
}

QString RemoteStream::stopRecording()
{
    QString path = m_recordPath;
    if (path.isEmpty())
        return path;
    m_recordPath.clear();
    // When RecordStop cannot be sent, no answer will come, so the request is dropped here;
    // otherwise it stays until its Record answer.
    if (!m_process || !m_process->send(MessageType::RecordStop, m_target.cell, m_recordRequest))
        m_recordFiles.remove(m_recordRequest);
    return path;
}

bool RemoteStream::snapshot(MediaIpc::UniqueFd file, bool png, bool overlays, QString* error)
{
    if (!m_process || !hasPicture()) {
        *error = QStringLiteral("no picture yet");
        return false;
    }
    const quint32 request = m_target.grid->nextTag();
    Fields format;
    format.set("format", png ? "png" : "jpeg").set("overlays", overlays);
    const QPointer<MediaProcess> process = m_process;
    process->send(MessageType::Snapshot, m_target.cell, request, format, std::move(file));
    Fields done;
    const int cell = m_target.cell;
    const int waitMs = inPageOutput() ? kPageSnapshotWaitMs : kSnapshotWaitMs;
    // Blocks the caller until a SnapshotDone for this cell and request arrives or the wait runs
    // out; page output gets its own wait.
    const bool answered = process->waitFor(
        [&done, cell, request](MediaIpc::Message& message) {
            return message.type == MessageType::SnapshotDone && message.cell == cell &&
                   message.tag == request && Fields::decode(message.payload, &done);
        },
        waitMs);
    if (!answered) {
        *error = QStringLiteral("the picture was not written within %1 ms").arg(waitMs);
        return false;
    }
    if (!done.flag("ok")) {
        qCWarning(lcVideoLib).noquote() << "cell" << cell << "snapshot failed:" << text(done, "message");
        *error = QStringLiteral("the picture could not be written");
        return false;
    }
    return true;
}

void RemoteStream::setSoundOn(bool on)
{
    m_soundOn = on;
    // Turning sound off releases the local output at once; the process hears of it only while a
    // run exists.
    if (!on && m_sound)
        m_sound->release(m_target.cell);
    Fields sound;
    sound.set("sound", on).set("volume", m_volume);
    sendToRun(MessageType::Sound, sound);
}

void RemoteStream::setVolume(double volume)
{
    m_volume = volume;
    if (m_sound)
        m_sound->setVolume(m_target.cell, volume);
    // Resends the sound message so the running process gets the new volume.
    setSoundOn(m_soundOn);
}

void RemoteStream::setPageOutput(const VideoShared::PageOutputSettings& settings)
{
    // Equal settings change nothing. Otherwise a running stream is restarted, because Play carries
    // the page settings.
    if (settings == m_pageSettings)
        return;
    m_pageSettings = settings;
    // A stream that is reconnecting takes the change at its next start; an ended one keeps its end.
    if (m_tag == 0 || m_state == State::Ended)
        return;
    endPage();
    stopRun();
    QString error;
    // m_firstFrameReported stays true, so the restarted run does not report "firstFrame" again.
    if (!play(&error)) {
        m_state = State::Failed;
        report(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("failed")},
                                         {QStringLiteral("message"), pageMessage(QStringLiteral("failed"))}});
        qCWarning(lcVideoLib).noquote() << "cell" << m_target.cell << "error:" << error;
    }
}

void RemoteStream::setPageVisible(bool visible)
{
    if (visible == m_pageVisible)
        return;
    m_pageVisible = visible;
    // Hiding a cell ends page output and drops media until the next CONFIG.
    if (!visible && m_pageSettings.enabled()) {
        endPage();
        m_awaitConfig = true;
    }
    // A hidden cell's window need not be drawn into, whichever way its video goes.
    updateView();
}

void RemoteStream::leavePage()
{
    // Nothing in this file sets this back to false.
    m_pageMuted = true;
    sendToRun(MessageType::LeavePage);
}

void RemoteStream::updateView()
{
    sendToRun(MessageType::View, m_target.grid->viewFields(m_target.cell));
}

void RemoteStream::sendOverlay(const std::string& overlay)
{
    // The overlay is sent under tag 0, not the run's tag.
    if (m_tag == 0 || !m_process)
        return;
    Fields fields;
    fields.set("overlay", overlay);
    m_process->send(MessageType::Overlay, m_target.cell, 0, fields);
}

void RemoteStream::sendFisheye(const MediaIpc::Fields& fields)
{
    sendToRun(MessageType::Fisheye, fields);
}

void RemoteStream::sendToRun(MediaIpc::MessageType type, const MediaIpc::Fields& fields)
{
    // Does nothing between runs, so a pause, sound, view or fisheye message sent while
    // reconnecting is dropped; the next Play carries sound and volume again.
    if (m_tag != 0 && m_process)
        m_process->send(type, m_target.cell, m_tag, fields);
}

void RemoteStream::report(const QString& kind, QJsonObject members)
{
    members.insert(QStringLiteral("event"), kind);
    members.insert(QStringLiteral("wndIndex"), m_target.cell);
    members.insert(QStringLiteral("url"), m_request.displayUrl());
    // firstFrame is reported to the page but not logged.
    if (kind != QLatin1String("firstFrame"))
        qCInfo(lcVideoLib).noquote() << "cell" << m_target.cell << kind
                                     << members.value(QStringLiteral("reason")).toString();
    m_target.events->deliver(VC_EVENT_NET_STREAM, m_widget, members);
}

} // namespace OpenVideo
