/*
 * Turns stop requests from the operating system into QCoreApplication::quit() on the main thread,
 * so that exec() returns and the normal teardown runs. On Windows, a console control handler and a
 * hidden top-level window receive the requests. On POSIX, the signal handler writes a byte into
 * one end of a socket pair, and a QSocketNotifier in the event loop wakes onSignalled(), which
 * reads the byte and quits. The constructor installs all of this and the destructor removes it.
 * The socket pair lives at file scope because the static handler has no object to reach.
 */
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

const wchar_t kSessionWindowClass[] = L"LocalServiceSession";

// Runs on a thread of the system's: only queues the quit for the main thread.
BOOL WINAPI handleConsoleControl(DWORD)
{
    // Returning TRUE tells Windows the event is handled, so the default handler, which ends the
    // process at once, does not run.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return TRUE;
}

LRESULT CALLBACK sessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Returning TRUE agrees to the session ending. WM_ENDSESSION then quits only when wParam is
    // nonzero, because zero means the session end was cancelled.
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            QCoreApplication::quit();
        return 0;
    case WM_CLOSE:
        // The window itself is not destroyed here; the destructor does that.
        QCoreApplication::quit();
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    SetConsoleCtrlHandler(handleConsoleControl, TRUE);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSessionWindowClass;
    RegisterClassW(&windowClass);
    // Top-level and never shown: message-only windows are not told when the session ends.
    m_sessionWindow = reinterpret_cast<quintptr>(
        CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"LocalService", WS_POPUP, 0, 0, 0, 0, nullptr,
                        nullptr, GetModuleHandleW(nullptr), nullptr));
}

TerminationSignals::~TerminationSignals()
{
    if (m_sessionWindow)
        DestroyWindow(reinterpret_cast<HWND>(m_sessionWindow));
    // The class is unregistered only after its window is destroyed, since a class still in use
    // cannot be removed.
    UnregisterClassW(kSessionWindowClass, GetModuleHandleW(nullptr));
    SetConsoleCtrlHandler(handleConsoleControl, FALSE);
}

// These two members exist on both platforms but do nothing on Windows.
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
    // If this fails, m_notifier stays null, no handler is installed and the signals keep their
    // default action; the destructor checks m_notifier for this case.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    // The handler writes to socket 0 and the notifier watches socket 1; a stream socket pair
    // carries the byte from one end to the other.
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);

    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    // The handlers were restored to the defaults first, so no handler can write to the descriptors
    // once they are closed.
    g_signalSockets[0] = g_signalSockets[1] = -1;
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
    // Each activation reads one byte. Bytes left by repeated signals make the notifier fire again,
    // and each firing calls quit().
    [[maybe_unused]] const auto read = ::read(g_signalSockets[1], &byte, sizeof byte);
    QCoreApplication::quit();
}

#endif
