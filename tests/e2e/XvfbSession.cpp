/*
 * Starts a private Xvfb server and, on request, openbox on it, and returns only once each is
 * usable or has failed. The constructor launches Xvfb with -displayfd and reads the display number
 * from its standard output. startWindowManager launches openbox with DISPLAY set, then polls two
 * checks, each over a fresh connection: the root's supporting-WM property lists exactly one
 * window, and a mapped probe window gets a parent other than the root. Failures leave a message in
 * m_error, and m_display is set only after a number parses, which is what isRunning tests.
 */
#include "XvfbSession.h"

#include "native/X11Atoms.h"
#include "native/X11PropertyReader.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>

namespace
{

// kStartTimeoutMs bounds both the server start and the whole window-manager start; kPollMs is the
// pause between polls.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kPollMs = 20;

// Returns false if the display can't be opened; a property list of any length other than one
// counts as not running.
bool windowManagerRunning(const QString& display)
{
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection) {
        return false;
    }
    const X11Atoms atoms(connection);
    const bool running = X11PropertyReader(connection, atoms)
                             .windowList(DefaultRootWindow(connection), atoms.netSupportingWmCheck)
                             .size() == 1;
    XCloseDisplay(connection);
    return running;
}

// A window mapped now is taken into a frame once the window manager is really at work.
bool windowManagerManages(const QString& display, const QDeadlineTimer& deadline)
{
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection) {
        return false;
    }
    const Window root = DefaultRootWindow(connection);
    const Window probe = XCreateSimpleWindow(connection, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(connection, probe);
    XSync(connection, False);
    bool managed = false;
    while (!managed && !deadline.hasExpired()) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(connection, probe, &rootReturn, &parent, &children, &count)) {
            // A parent other than the root means the window manager has put the probe into a
            // frame.
            managed = parent != root;
        }
        if (children) {
            XFree(children);
        }
        if (!managed) {
            // A map request that reached the window manager while it was still starting may be lost.
            QThread::msleep(kPollMs);
            XMapWindow(connection, probe);
            XSync(connection, False);
        }
    }
    XDestroyWindow(connection, probe);
    XCloseDisplay(connection);
    return managed;
}

} // namespace

XvfbSession::XvfbSession(int width, int height)
{
    if (!isInstalled()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd: the server picks a free display number and writes it once it accepts clients.
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray output;
    // Stops at the first newline, when Xvfb exits, or at the deadline, so a dead server doesn't
    // cost the full 20 s.
    while (!deadline.hasExpired() && !output.contains('\n')) {
        if (m_server->state() == QProcess::NotRunning) {
            break;
        }
        m_server->waitForReadyRead(kPollMs);
        output += m_server->readAllStandardOutput();
    }
    bool ok = false;
    // For output "99\n" the number is 99 and the display ":99"; empty or partial output fails
    // toInt, and the constructor returns with m_display empty.
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        m_error =
            QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_server->readAllStandardError());
        stop(m_server.get());
        return;
    }
    m_display = QStringLiteral(":%1").arg(number);
}

XvfbSession::~XvfbSession()
{
    // The window manager is a client of the server, so it ends first.
    stopWindowManager();
    stop(m_server.get());
}

bool XvfbSession::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XvfbSession::windowManagerInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

bool XvfbSession::startWindowManager()
{
    if (!isRunning() || !windowManagerInstalled()) {
        return false;
    }
    // An openbox that is already running is reported as started without checking it again.
    if (m_windowManager && m_windowManager->state() == QProcess::Running) {
        return true;
    }
    m_windowManager = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager->setProcessEnvironment(environment);
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->setStandardOutputFile(QProcess::nullDevice());
    m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The loop also ends if openbox exits early, which leads to the error below.
    while (!deadline.hasExpired() && m_windowManager->state() != QProcess::NotRunning) {
        // Both checks share this deadline, so the probe's remap loop cannot run past the start
        // timeout.
        if (windowManagerRunning(m_display) && windowManagerManages(m_display, deadline)) {
            return true;
        }
        QThread::msleep(kPollMs);
    }
    m_error = QStringLiteral("openbox did not start");
    return false;
}

void XvfbSession::stopWindowManager()
{
    stop(m_windowManager.get());
    m_windowManager.reset();
}

void XvfbSession::stop(QProcess* process)
{
    // Null or finished processes are skipped, so the destructor can call this after a failed start
    // or a second time.
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    process->terminate();
    // Terminate first, then kill if it is still running after 5 s; the second wait is bounded too.
    if (!process->waitForFinished(kStopTimeoutMs)) {
        process->kill();
        process->waitForFinished(kStopTimeoutMs);
    }
}
