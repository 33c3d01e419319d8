/*
 * Runs at most one voice talk per video window. Microphone samples go to the grid's media process,
 * which talks to the stream, and the process's talk messages come back to the page as voice
 * events. Each talk gets a fresh tag from the grid in m_run. Outgoing messages carry that tag, and
 * incoming ones with a different tag are ignored, so replies from an earlier talk cannot touch the
 * current one. end stops the microphone and the remote side and clears the tag, and both fail and
 * stop call it before telling the page.
 */
#include "videolib/TalkSession.h"

#include "mediaipc/Fields.h"
#include "videolib/CellGrid.h"
#include "videolib/LibraryContext.h"
#include "videolib/VideoLibLog.h"

#include <QHash>
#include <QJsonObject>

namespace OpenVideo
{

namespace
{

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// What the page is told for each reason; what the process or GStreamer said goes to the log only.
QString textFor(const QString& reason)
{
    // Any reason outside this table, including one the process reports, falls back to a general
    // text.
    static const QHash<QString, QString> texts{
        {QStringLiteral("noMicrophone"), QStringLiteral("no microphone could be opened")},
        {QStringLiteral("noBackchannel"), QStringLiteral("the stream offers no audio backchannel")},
        {QStringLiteral("unauthorized"), QStringLiteral("the user name or password was refused")},
        {QStringLiteral("unreachable"), QStringLiteral("the stream could not be reached")},
        {QStringLiteral("unsupportedCodec"), QStringLiteral("the backchannel's codec is not supported")},
        {QStringLiteral("crashed"), QStringLiteral("the media process ended unexpectedly")},
        {QStringLiteral("hung"), QStringLiteral("the media process stopped answering")},
        {QStringLiteral("tooMuchMemory"), QStringLiteral("the media process used more memory than allowed")},
    };
    return texts.value(reason, QStringLiteral("the talk failed"));
}

} // namespace

TalkSession::TalkSession(CellGrid& grid, QWidget* videoWidget, LibraryContext& context)
    : QObject(&grid)
    , m_grid(grid)
    , m_videoWidget(videoWidget)
    , m_context(context)
    , m_microphone(context)
{
    connect(&m_microphone, &Microphone::pcm, this, &TalkSession::onPcm);
    connect(&m_microphone, &Microphone::failed, this, &TalkSession::onMicrophoneFailed);
}

TalkSession::~TalkSession()
{
    // The window goes: the talk ends with it, and there is no page left to tell.
    end();
}

// Returns true as soon as the talk is requested. Whether it actually starts is reported later as a
// started or failed voice event.
bool TalkSession::start(const Target& target, QString* error)
{
    if (isActive()) {
        *error = QStringLiteral("a talk is already on in this window; stop it first");
        return false;
    }
    MediaProcess* process = m_grid.mediaProcess(error);
    if (!process)
        return false;
    m_process = process;
    m_target = target;
    // Cleared so that a codec from an earlier talk does not appear in this talk's events.
    m_codec.clear();
    m_run = m_grid.nextTag();
    QString reason;
    if (!m_microphone.start(&reason)) {
        // The answer goes first; the page then hears why the talk did not start.
        const quint32 run = m_run;
        // The run is captured so that a queued failure is dropped if its talk was stopped, or
        // replaced by a newer one, before the queue ran.
        QMetaObject::invokeMethod(
            this,
            [this, run, reason] {
                if (m_run == run)
                    fail(QStringLiteral("noMicrophone"), reason);
            },
            Qt::QueuedConnection);
        return true;
    }
    const PlayRequest& request = target.request;
    MediaIpc::Fields fields;
    fields.set("url", utf8(request.displayUrl()))
        .set("user", utf8(request.user()))
        .set("password", utf8(request.password()))
        .set("transport", PlayRequest::transportName(request.transport()))
        .set("sampleRate", Microphone::kSampleRate);
    // kWholeProcess addresses the process itself rather than a cell's stream. The sample rate
    // matches the PCM that onPcm forwards afterwards.
    process->send(MediaIpc::MessageType::TalkStart, MediaIpc::kWholeProcess, m_run, fields);
    qCInfo(lcVideoLib) << "Talk to" << request.displayUrl() << "starting";
    return true;
}

bool TalkSession::stop(QString* error)
{
    if (!isActive()) {
        *error = QStringLiteral("no talk is on in this window");
        return false;
    }
    // end runs first, so the session is free again by the time the stopped event goes out.
    end();
    deliver(QStringLiteral("stopped"), QString(), QString());
    return true;
}

void TalkSession::onPcm(const QByteArray& samples)
{
    // Samples are forwarded as they are, tagged with the current run. When no talk is on, they are
    // dropped.
    if (isActive() && m_process)
        m_process->sendBytes(MediaIpc::MessageType::TalkAudio, MediaIpc::kWholeProcess, m_run, samples);
}

void TalkSession::onMicrophoneFailed(const QString& reason)
{
    if (isActive())
        fail(QStringLiteral("noMicrophone"), reason);
}

void TalkSession::onMessage(const MediaIpc::Message& message)
{
    MediaIpc::Fields fields;
    if (message.type != MediaIpc::MessageType::Talk || message.tag != m_run || !isActive() ||
        !MediaIpc::Fields::decode(message.payload, &fields))
        return;
    const QString state = QString::fromStdString(fields.text("state"));
    // The codec is taken from every accepted message, not only from started, and it then rides
    // along on each later event.
    m_codec = QString::fromStdString(fields.text("codec"));
    const QString text = QString::fromStdString(fields.text("message"));
    // Only started and failed are acted on. Any other state just updates the codec.
    if (state == QLatin1String("started")) {
        qCInfo(lcVideoLib) << "Talk to" << m_target.request.displayUrl() << "started," << m_codec;
        deliver(state, QString(), QString());
    } else if (state == QLatin1String("failed")) {
        fail(QString::fromStdString(fields.text("reason")), text);
    }
}

void TalkSession::processDied(MediaProcess::Death death)
{
    // MediaProcess::reason supplies the reason key, which textFor turns into the page's text.
    if (isActive())
        fail(MediaProcess::reason(death), QStringLiteral("the media process ended"));
}

void TalkSession::fail(const QString& reason, const QString& message)
{
    qCWarning(lcVideoLib) << "Talk to" << m_target.request.displayUrl() << "failed:" << reason << message;
    // The target and codec survive end, so the failed event still names the window, the cell and
    // the codec.
    end();
    deliver(QStringLiteral("failed"), reason, textFor(reason));
}

void TalkSession::end()
{
    // The guard makes a second end, such as the destructor's after a stop, send no second
    // TalkStop.
    if (!isActive())
        return;
    m_microphone.stop();
    if (m_process)
        m_process->send(MediaIpc::MessageType::TalkStop, MediaIpc::kWholeProcess, m_run);
    m_run = 0;
}

void TalkSession::deliver(const QString& state, const QString& reason, const QString& message)
{
    // The cell is -1 for a talk that was started from a url.
    QJsonObject event{{QStringLiteral("uuid"), m_target.uuid},
                      {QStringLiteral("wndIndex"), m_target.cell},
                      {QStringLiteral("state"), state}};
    if (!reason.isEmpty())
        event.insert(QStringLiteral("reason"), reason);
    if (!m_codec.isEmpty())
        event.insert(QStringLiteral("codec"), m_codec);
    if (!message.isEmpty())
        event.insert(QStringLiteral("message"), message);
    m_context.events().deliver(VC_EVENT_VOICE_INFO, m_videoWidget, event);
}

} // namespace OpenVideo
