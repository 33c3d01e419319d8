#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

namespace
{

// Runs on a thread of the system's: only queues the quit for the main thread.
BOOL WINAPI handleConsoleControl(DWORD)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    SetConsoleCtrlHandler(handleConsoleControl, TRUE);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TerminationSignals::~TerminationSignals()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
    SetConsoleCtrlHandler(handleConsoleControl, FALSE);
}

bool TerminationSignals::nativeEventFilter(const QByteArray&, void* message, long*)
{
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_ENDSESSION && msg->wParam)
        QCoreApplication::quit();
    return false;
}

void TerminationSignals::handle(int) {}

void TerminationSignals::onSignalled() {}

#else

namespace
{
int g_signalSockets[2] = {-1, -1};
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    m_pNotifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);

    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_pNotifier)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    g_signalSockets[0] = g_signalSockets[1] = -1;
}

bool TerminationSignals::nativeEventFilter(const QByteArray&, void*, long*)
{
    return false;
}

void TerminationSignals::handle(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; a full pipe already carries a pending quit.
    [[maybe_unused]] const auto written = ::write(g_signalSockets[0], &byte, sizeof byte);
}

void TerminationSignals::onSignalled()
{
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(g_signalSockets[1], &byte, sizeof byte);
    QCoreApplication::quit();
}

#endif
