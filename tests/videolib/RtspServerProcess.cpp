/*
 * Runs rtsp_test_server as a child process. It passes the kept port unless the caller names
 * --port, learns the real port from the first stdout line, and stops the server with terminate and
 * then kill.
 */
#include "tests/videolib/RtspServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrl>

namespace
{

constexpr int kStopTimeoutMs = 5000;
constexpr int kPollMs = 20;

} // namespace

RtspServerProcess::~RtspServerProcess()
{
    stop();
}

QString RtspServerProcess::program()
{
    // LOCALSERVICE_BIN_DIR, when set, takes the place of the test's own directory.
    const QString folder =
        qEnvironmentVariable("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath());
    return folder + QStringLiteral("/rtsp_test_server");
}

bool RtspServerProcess::start(const QStringList& arguments)
{
    // Stopping first means a restart never leaves two servers running.
    stop();
    m_process = std::make_unique<QProcess>();
    // stderr goes straight to the test's output; stdout is read below.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList all = arguments;
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QString::number(m_port);
    m_process->start(program(), all);
    QByteArray output;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!output.contains('\n') && !deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        m_process->waitForReadyRead(kPollMs);
        output += m_process->readAllStandardOutput();
    }
    const QUrl url(QString::fromUtf8(output.trimmed()));
    // Any other answer is kept in m_error together with the output, and the process is stopped.
    if (url.scheme() != QLatin1String("rtsp") || url.port() <= 0) {
        m_error = QStringLiteral("rtsp_test_server did not start: %1").arg(QString::fromUtf8(output));
        stop();
        return false;
    }
    m_port = url.port();
    return true;
}

void RtspServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate is tried first, and kill only after kStopTimeoutMs without an exit.
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }
    m_process.reset();
}

QString RtspServerProcess::url(const QString& mount) const
{
    return QStringLiteral("rtsp://127.0.0.1:%1/%2").arg(m_port).arg(mount);
}
