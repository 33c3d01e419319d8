#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The test RTSP server in a child process: started with its options, it answers its address once it
// accepts connections; stopping it drops every client, as a camera that goes away would.
class RtspServerProcess
{
public:
    static constexpr int kStartTimeoutMs = 10000;

    RtspServerProcess() = default;
    ~RtspServerProcess();
    RtspServerProcess(const RtspServerProcess&) = delete;
    RtspServerProcess& operator=(const RtspServerProcess&) = delete;

    static QString program();
    // A port of 0 keeps the port of the last start, or takes any free one.
    bool start(const QStringList& arguments = QStringList());
    void stop();
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    // rtsp://127.0.0.1:PORT/<mount>
    QString url(const QString& mount = QStringLiteral("test")) const;
    int port() const { return m_port; }
    // 0 when not running; a test may stop and continue the process to make a server that stalls.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};
